/*
 * Pins the exact bytes of the JSON output, so a change in spacing, member order or escaping fails
 * here. The first test feeds jsonString ordinary, control and malformed text. The second compares
 * whole result lines, one for a success and one for a failure, which between them show the
 * optional members both set and null.
 */
#include "cmd/torlen-keenetic-installer/result_json.h"

#include <gtest/gtest.h>

namespace torlen {
namespace {

TEST(ResultJson, StringsAreValidJsonWhateverTheyHeld) {
  // The NUL row passes its length, 3 + 1 + 3 = 7, because construction from a plain literal would
  // stop at the NUL. ED A0 80 gives three replacements: the sequence is refused as a whole, then
  // each leftover byte is refused alone.
  const struct {
    std::string in, want;
  } rows[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"\"q\" \\b", "\"\\\"q\\\" \\\\b\""},
      {"a\nb\r\x1b[2J\x7f", "\"a\\u000ab\\u000d\\u001b[2J\\u007f\""},
      {"русский ✅ 😀", "\"русский ✅ 😀\""},
      // Bytes that are not UTF-8: a lone continuation, a cut sequence, an
      // overlong form, a surrogate.
      {"x\x80y", "\"x\\ufffdy\""},
      {"\xd0", "\"\\ufffd\""},
      {"\xe2\x9c", "\"\\ufffd\\ufffd\""},
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {std::string("nul\0end", 7), "\"nul\\u0000end\""},
  };
  for (const auto& r : rows) EXPECT_EQ(jsonString(r.in), r.want) << r.in;
}

TEST(ResultJson, MembersInTheirOrder) {
  JsonResult ok;
  ok.status = "current";
  ok.router = "[fd00::1]";
  ok.panel = "http://[fd00::1]:8090/";
  ok.token = "Tok3n_Tok3n_Tok3n_Tok3n";
  ok.warnings = {"⚠ a", "⚠ b"};
  ok.service = {{"installed", true}, {"panel", false}};
  EXPECT_EQ(resultJson(ok),
            "{\"status\":\"current\",\"router\":\"[fd00::1]\",\"panel\":\"http://[fd00::1]:8090/\","
            "\"token\":\"Tok3n_Tok3n_Tok3n_Tok3n\",\"changed\":false,\"imported\":false,"
            "\"warnings\":[\"⚠ a\",\"⚠ b\"],\"service\":{\"installed\":true,\"panel\":false},"
            "\"purged\":null,\"error\":null}\n");
  // The status is left at its default, "failed".
  JsonResult failed;
  failed.router = "r";
  failed.changed = true;
  failed.purged = false;
  // The text holds a literal backslash followed by x1b, not an escape byte, so the expected JSON
  // doubles that backslash.
  failed.error = {{std::string(errorKindWord(Error::Kind::kBadAnswer)), "роутер ответил «\\x1b»"}};
  EXPECT_EQ(resultJson(failed),
            "{\"status\":\"failed\",\"router\":\"r\",\"panel\":null,\"token\":null,"
            "\"changed\":true,\"imported\":false,\"warnings\":[],\"service\":null,"
            "\"purged\":false,\"error\":{\"kind\":\"bad_answer\",\"text\":\"роутер ответил "
            "«\\\\x1b»\"}}\n");
}

}  // namespace
}  // namespace torlen
