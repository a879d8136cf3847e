/*
 * Runs maskTokens over a table of texts and compares the whole result, so the text that must
 * survive, line ends included, is checked along with the masks.
 */
#include "remote/trace_mask.h"

#include <gtest/gtest.h>

namespace torlen {
namespace {

constexpr std::string_view kToken = "Ab3_x-Yz09Ab3_x-Yz09Q";  // 21 characters

struct MaskCase {
  std::string_view name;
  std::string_view text;
  std::string_view known;
  bool runs;
  std::string_view want;
};

TEST(MaskTokensTest, Table) {
  // The rows of 19 and 20 characters pin the shortest run that is masked. The 20-character text
  // becomes *** with `runs` set and comes back unchanged without it. Two known tokens side by side
  // give six asterisks, one mask for each.
  const MaskCase cases[] = {
      {"nothing to hide", "sh: ok\r\n", "", true, "sh: ok\r\n"},
      {"known token in a header",
       "curl -H 'X-Token: Ab3_x-Yz09Ab3_x-Yz09Q' http://127.0.0.1:8090/api", kToken, false,
       "curl -H 'X-Token: ***' http://127.0.0.1:8090/api"},
      {"known token twice, glued to text", "Ab3_x-Yz09Ab3_x-Yz09QAb3_x-Yz09Ab3_x-Yz09Q.", kToken,
       false, "******."},
      {"known token absent", "ready\n", kToken, false, "ready\n"},
      {"token file read: run of 20 hidden", "abcdefghij0123456789\r\n", "", true, "***\r\n"},
      {"run of 19 kept", "abcdefghij012345678\r\n", "", true, "abcdefghij012345678\r\n"},
      {"run of 19 kept without run masking", "abcdefghij0123456789", "", false,
       "abcdefghij0123456789"},
      {"runs split by other characters", "token=aaaaaaaaaaaaaaaaaaaaaaaa; path=/opt/etc/x", "",
       true, "token=***; path=/opt/etc/x"},
      {"whole text one run", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "", true, "***"},
      {"Cyrillic is not a token character", "ключ abc", "", true, "ключ abc"},
      {"both: known token and long runs", "Ab3_x-Yz09Ab3_x-Yz09Q zzzzzzzzzzzzzzzzzzzzz end", kToken,
       true, "*** *** end"},
  };
  for (const MaskCase& c : cases) {
    // Names the row in a failure message; EXPECT_EQ does not stop the loop, so later rows still
    // run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(maskTokens(c.text, c.known, c.runs), c.want);
  }
}

}  // namespace
}  // namespace torlen
