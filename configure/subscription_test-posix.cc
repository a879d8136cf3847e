#include "configure/subscription.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>

#include "remote/test_shell.h"
#include "util/test_support.h"

namespace torlen {
namespace {

std::string decodeBase64(const std::string& b64) {
  std::string out(b64.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()),
                          static_cast<int>(b64.size()));
  if (n < 0) return "<bad base64>";
  size_t pad = b64.size() >= 2 ? (b64[b64.size() - 1] == '=') + (b64[b64.size() - 2] == '=') : 0;
  out.resize(n - pad);
  return out;
}

// The value of "uri" as Python's JSON parser reads the body, re-encoded as
// UTF-8; "<invalid>" when the body is not a one-member object.
std::string parsedUri(const std::string& body) {
  TempDir dir;
  writeFile(dir.file("body.json"), body);
  return commandOutput(
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
      "assert list(d)==[\"uri\"]; sys.stdout.buffer.write(d[\"uri\"].encode(\"utf-8\"))' '" +
      dir.file("body.json") + "' 2>/dev/null || printf '<invalid>'");
}

TEST(ImportBody, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string link;
    std::string body;
  };
  const Case cases[] = {
      {"torlen://import/abc", R"({"uri":"torlen://import/abc"})"},
      {"a\"b", R"({"uri":"a\"b"})"},
      {"a\\b", R"({"uri":"a\\b"})"},
      {"a\tb\nc\rd", R"({"uri":"a\tb\nc\rd"})"},
      {std::string("a\x01\x1f\0z", 5), R"({"uri":"a\u0001\u001f\u0000z"})"},
      {"ссылка/é?x=<&>", R"({"uri":"ссылка/é?x=<&>"})"},
      {"a\x7f" "b", "{\"uri\":\"a\x7f" "b\"}"},
      {"", R"({"uri":""})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(importBody(c.link), c.body);
    EXPECT_EQ(parsedUri(importBody(c.link)), c.link);
  }
}

struct ImportBed : TestShell {
  std::string token = std::string(32, 'T');
  std::string panel_answer = "200";
  ImportBed() {
    router.answer = [this](const std::string& cmd) {
      return cmd.find("/api/import-uri") != std::string::npos ? panel_answer : "";
    };
    useRouter();
  }
};

TEST(ImportBundle, PostsTheTrimmedLinkFromAFileAndRemovesIt) {
  ImportBed t;
  const std::string link = "torlen://import/x?a=\"q\"&b=\\";
  Error err = importBundle(*t.sh, t.token, " \t\u00a0" + link + "\r\n\u3000");
  ASSERT_TRUE(err.ok()) << err.text();
  ASSERT_EQ(t.router.upload_paths, std::vector<std::string>{"/opt/tmp/trx_import.json"});
  EXPECT_EQ(decodeBase64(t.router.uploads["/opt/tmp/trx_import.json"]), importBody(link));
  ASSERT_EQ(t.router.commands.size(), 2u);
  EXPECT_EQ(t.router.commands[0],
            "curl -s -o /dev/null -w '%{http_code}' --max-time 60 -X POST "
            "http://127.0.0.1:8090/api/import-uri -H \"X-Torlen-Token: " +
                t.token +
                "\" -H \"Content-Type: application/json\" -d @/opt/tmp/trx_import.json");
  EXPECT_EQ(t.router.commands[1], "rm -f /opt/tmp/trx_import.json");
  for (const auto& cmd : t.router.commands) {
    EXPECT_EQ(cmd.find("torlen://"), std::string::npos) << "link on a command line";
  }
}

TEST(ImportBundle, FallsBackToTmpAndReportsTheFirstUploadError) {
  struct Case {
    const char* name;
    int opt_status, tmp_status;
    std::string want_error;
    std::string body_path;  // "" when no import command runs
  };
  const Case cases[] = {
      {"first upload fails", 1, 0, "", "/tmp/trx_import.json"},
      {"both fail", 1, 2,
       "не удалось записать /opt/tmp/trx_import.json на роутере (код 1)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportBed t;
    t.router.upload_status = [&](const std::string& path) {
      return path.rfind("/opt/", 0) == 0 ? c.opt_status : c.tmp_status;
    };
    Error err = importBundle(*t.sh, t.token, "torlen://x");
    EXPECT_EQ(err.text(), c.want_error);
    if (c.body_path.empty()) {
      EXPECT_TRUE(t.router.commands.empty());
    } else {
      ASSERT_EQ(t.router.commands.size(), 2u);
      EXPECT_TRUE(t.router.commands[0].ends_with("-d @" + c.body_path)) << t.router.commands[0];
      EXPECT_EQ(t.router.commands[1], "rm -f " + c.body_path);
    }
  }
}

TEST(ImportBundle, PanelAnswers) {
  struct Case {
    std::string answer;
    std::string want_error;
  };
  const Case cases[] = {
      {"200", ""},
      {"x200\r\n", ""},
      {"401", "панель вернула код 401"},
      {" 500\r\n", "панель вернула код 500"},
      {"", "панель вернула код "},
      {FakeRouter::kNoAnswer, "панель вернула код "},  // the exchange times out
  };
  for (const Case& c : cases) {
    ImportBed t;
    t.panel_answer = c.answer;
    EXPECT_EQ(importBundle(*t.sh, t.token, "torlen://x").text(), c.want_error);
    EXPECT_EQ(t.router.commands.back(), "rm -f /opt/tmp/trx_import.json");
  }
}

TEST(EnableDefaultPresets, SendsBothRequestsWhateverTheirOutcome) {
  TestShell t;
  t.router.answer = [](const std::string&) { return std::string(FakeRouter::kNoAnswer); };
  t.useRouter();
  const std::string token(25, 'k');
  EXPECT_TRUE(enableDefaultPresets(*t.sh, token).ok());
  ASSERT_EQ(t.router.commands.size(), 2u);
  EXPECT_EQ(t.router.commands[0],
            "curl -s -o /dev/null --max-time 30 -X POST "
            "http://127.0.0.1:8090/api/split-catalog/sync -H \"X-Torlen-Token: " +
                token + "\" -H \"Content-Type: application/json\" -d \"{}\"");
  EXPECT_EQ(t.router.commands[1],
            "curl -s -o /dev/null --max-time 15 -X POST "
            "http://127.0.0.1:8090/api/split-policy -H \"X-Torlen-Token: " +
                token +
                "\" -H \"Content-Type: application/json\" -d "
                "'{\"mode\":\"selective\",\"default_action\":\"direct\",\"custom_rules\":[]}'");
}

}  // namespace
}  // namespace torlen
