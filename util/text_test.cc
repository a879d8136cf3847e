#include "util/text.h"

#include <gtest/gtest.h>

namespace torlen {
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

struct QuoteCase {
  std::string_view in;
  std::string_view want;
};

// Expected literals are what Go's strconv.Quote prints for the same bytes.
TEST(QuoteTest, GoLiteralForms) {
  using namespace std::string_view_literals;
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"echo hi", R"("echo hi")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"'single'", R"("'single'")"},
      {"a\a\b\f\n\r\t\vz", R"("a\a\b\f\n\r\t\vz")"},
      {"\x1b[0m\x01\x1f\x7f", R"("\x1b[0m\x01\x1f\x7f")"},
      {"nul\0end"sv, R"("nul\x00end")"},
      // Cyrillic and other printable runes stand as they are.
      {"Привет, роутер", R"("Привет, роутер")"},
      {"ё€😀中", R"("ё€😀中")"},
      {"\u00a1\u00ff", "\"\u00a1\u00ff\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a literal U+FFFD is printable
      // Non-printable runes.
      {"\u0085", R"("\u0085")"},
      {"\u00a0", R"("\u00a0")"},
      {"\u00ad", R"("\u00ad")"},
      {"\u200b\u200e", R"("\u200b\u200e")"},
      {"\u2028", R"("\u2028")"},
      {"\u3000", R"("\u3000")"},
      {"\ufeff", R"("\ufeff")"},
      {"\ue000", R"("\ue000")"},
      {"\xef\xbf\xbf", R"("\uffff")"},
      {"\U000E0041", R"("\U000e0041")"},
      {"\U0010FFFD", R"("\U0010fffd")"},
      {"\xf0\x9f\xbf\xbe", R"("\U0001fffe")"},
      // Bytes that are not valid UTF-8: one \x per bad byte, then resync.
      {"\xff", R"("\xff")"},
      {"a\x80"
       "b",
       R"("a\x80b")"},
      {"\xd0", R"("\xd0")"},                          // truncated two-byte sequence
      {"\xd0\xd0\xb0", R"("\xd0а")"},                 // truncated, then a valid 'а'
      {"\xe2\x82", R"("\xe2\x82")"},                  // truncated three-byte sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong '/'
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong '/'
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
      {"\xf5\x80", R"("\xf5\x80")"},
      {"\xe2\x28\xa1", R"("\xe2(\xa1")"},
  };
  for (const QuoteCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "want " << c.want);
    EXPECT_EQ(quote(c.in), c.want);
  }
}

}  // namespace
TEST(RouterTextTest, EscapedAndCut) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"401", "401"},
      {"Привет", "Привет"},
      // A title change and a screen clear arrive as text, never as codes.
      {"\x1b]0;x\a\x1b[2J", "\\x1b]0;x\\a\\x1b[2J"},
      {"a\xff\"b", "a\\xff\\\"b"},
      {std::string(201, 'x'), std::string(200, 'x') + " …(обрезано)"},
      // Cut on a character boundary: "ж" is two bytes at 199 and 200.
      {std::string(199, 'x') + "жж", std::string(199, 'x') + " …(обрезано)"},
  };
  for (const Case& c : cases) EXPECT_EQ(routerText(c.text), c.want) << quote(c.text);
}

TEST(ValidUtf8Test, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},           {"torlen://import/abc", true}, {"ссылка", true},
      {"\xff", false},      {"\xd0", false},               {"\xc0\xaf", false},  // overlong
      {"\xed\xa0\x80", false},  // a surrogate
      {"\xf0\x9f\x98\x80", true},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(validUtf8(text), want) << quote(text);
}

TEST(TerminalLinesTest, Table) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(terminalLines(""), V{""});
  EXPECT_EQ(terminalLines("OPT_OK\r\n"), (V{"OPT_OK", ""}));
  EXPECT_EQ(terminalLines("a\nb\r\nc"), (V{"a", "b", "c"}));
  EXPECT_EQ(terminalLines("x\r\ry\n"), (V{"x\r\ry", ""}));
}

TEST(JoinTest, SeparatorsAndTheLastOne) {
  using S = std::vector<std::string>;
  EXPECT_EQ(join(S{}, ", ", " и "), "");
  EXPECT_EQ(join(S{"a"}, ", ", " и "), "a");
  EXPECT_EQ(join(S{"a", "b"}, ", ", " и "), "a и b");
  EXPECT_EQ(join(S{"a", "b", "c"}, ", ", " и "), "a, b и c");
  EXPECT_EQ(join(std::vector<std::string_view>{"12", "", "7"}, ", "), "12, , 7");
}

TEST(RouterLinesTest, TrimmedEmptiesLeftOutEscapedAndCut) {
  using V = std::vector<std::string_view>;
  struct Case {
    V lines;
    size_t max;
    std::string want;
  };
  const Case cases[] = {
      {{}, 200, ""},
      {{"", " \t", "\r"}, 200, ""},
      {{" started "}, 200, "started"},
      {{"one\r", "", "  two", "three\t"}, 200, "one | two | three"},
      // Router text stays router text: escaped, and cut after the join.
      {{"\x1b[2Jx", "\"q\""}, 200, "\\x1b[2Jx | \\\"q\\\""},
      {{"abcdef", "ghij"}, 8, "abcdef | …(обрезано)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(routerLines(c.lines, c.max), c.want) << c.want;
  }
}

TEST(HasLineTest, AWholeLineTrimmedNotAPart) {
  EXPECT_TRUE(hasLine("torlen-keenetic failed\r\n", "torlen-keenetic failed"));
  EXPECT_TRUE(hasLine("x\n  NO_SERVICE \t\r\n", "NO_SERVICE"));
  EXPECT_FALSE(hasLine("torlen-keenetic failed to start\n", "torlen-keenetic failed"));
  EXPECT_FALSE(hasLine("echo NO_SERVICE\n", "NO_SERVICE"));
  EXPECT_FALSE(hasLine("", "NO_SERVICE"));
}

}  // namespace torlen
