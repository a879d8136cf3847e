#include "cmd/torlen-keenetic-installer/text.h"

#include <gtest/gtest.h>

namespace torlen::cli {
namespace {

TEST(QuoteTest, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"yes", R"("yes")"},
      {"a b", R"("a b")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
      {"нет", "\"нет\""},
      {"…→✗", "\"…→✗\""},
      {"😀", "\"😀\""},
      {"a\u00a0b", R"("a\u00a0b")"},          // spaces other than the blank
      {"\u2028\u3000", R"("\u2028\u3000")"},
      {"\u200b\ufeff\u00ad", R"("\u200b\ufeff\u00ad")"},  // format chars
      {"\u0085", R"("\u0085")"},              // C1 control
      {"\ue000", R"("\ue000")"},              // private use
      {"\U0010ffff", R"("\U0010ffff")"},      // unassigned, beyond the BMP
      {"\U000e0001", R"("\U000e0001")"},      // format char beyond the BMP
      {"\xff", R"("\xff")"},                   // not UTF-8 at all
      {"\xd0", R"("\xd0")"},                   // truncated sequence
      {"\xd0\xd0\xb0", "\"\\xd0а\""},          // truncated, then valid
      {"\xc0\xaf", R"("\xc0\xaf")"},           // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},   // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},    // a real U+FFFD prints
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote(c.in), c.want) << "input bytes: " << c.in;
  }
}

TEST(TrimSpaceTest, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"10.0.0.1\r\n", "10.0.0.1"},
      {"  pass word \n", "pass word"},
      {"\v\fx\v\f", "x"},
      {"\u00a0\u3000x\u2028\u0085", "x"},
      {"\u1680\u2000\u200a\u2029\u202f\u205fx\u2005", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not space
      {"\ufeffx", "\ufeffx"},
      {"x\xc2", "x\xc2"},                    // broken tail stays
      {"\xa0x", "\xa0x"},                    // lone continuation byte stays
      {"\xe2\x80\x80\xe2\x80", "\xe2\x80"},  // U+2000 then a broken sequence
      {"а б", "а б"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(trimSpace(c.in)), c.want) << "input: " << c.in;
  }
}

}  // namespace
}  // namespace torlen::cli
