#include "configure/subscription.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "remote/test_shell.h"
#include "util/base64.h"
#include "util/test_support.h"

namespace torlen {
namespace {

std::string decodeBase64(const std::string& b64) {
  std::string out;
  return base64Decode(b64, &out) ? out : "<bad base64>";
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

const std::string kCleanUp = "rm -f /opt/tmp/trx_import.json /tmp/trx_import.json";

// The file is opened on descriptor 3 and removed before curl runs; curl
// reads the body from the descriptor.
std::string wantImport(const std::string& token, const std::string& body_path) {
  return "{ rm -f " + body_path + "; echo 'header = \"X-Torlen-Token: " + token +
         "\"' | curl -K - -s -o /dev/null -w '%{http_code}' --max-time 60 -X POST "
         "http://127.0.0.1:8090/api/import-uri -H \"Content-Type: application/json\" "
         "-d @/proc/self/fd/3; } 3<" + body_path;
}

TEST(ImportBundle, PostsTheTrimmedLinkFromAPrivateFileAndRemovesIt) {
  ImportBed t;
  const std::string link = "torlen://import/x?a=\"q\"&b=\\";
  Error err = importBundle(*t.sh, t.token, " \t\u00a0" + link + "\r\n\u3000");
  ASSERT_TRUE(err.ok()) << err.text();
  ASSERT_EQ(t.router.upload_paths, std::vector<std::string>{"/opt/tmp/trx_import.json"});
  EXPECT_EQ(t.router.upload_commands[0],
            "(umask 077; base64 -d > /opt/tmp/trx_import.json) || { cat > /dev/null; false; }");
  EXPECT_EQ(decodeBase64(t.router.uploads["/opt/tmp/trx_import.json"]), importBody(link));
  // The router's input is the contract: a leftover body removed, the new
  // one's size checked, the token only in echo's arguments (the shell's
  // own, never a process's), the body removed as the request starts.
  EXPECT_EQ(t.router.commands,
            (std::vector<std::string>{
                kCleanUp,
                "wc -c < /opt/tmp/trx_import.json 2>/dev/null",
                wantImport(t.token, "/opt/tmp/trx_import.json"),
            }));
  for (const auto& cmd : t.router.commands) {
    EXPECT_EQ(cmd.find("torlen://"), std::string::npos) << "link on a command line";
  }
}

TEST(ImportBundle, FallsBackToTmpAndReportsTheFirstUploadError) {
  struct Case {
    const char* name;
    int opt_status, tmp_status;
    uint64_t opt_stored;  // bytes the first upload leaves (a full /opt)
    std::string want_error;
    std::string body_path;  // "" when no import command runs
  };
  const uint64_t all = UINT64_MAX;
  const Case cases[] = {
      {"first upload fails", 1, 0, all, "", "/tmp/trx_import.json"},
      {"first upload left short", 0, 0, 7, "", "/tmp/trx_import.json"},
      {"both fail", 1, 2, all,
       "не удалось записать /opt/tmp/trx_import.json на роутере (код 1)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportBed t;
    t.router.upload_status = [&](const std::string& path) {
      return path.rfind("/opt/", 0) == 0 ? c.opt_status : c.tmp_status;
    };
    t.router.stored_size = [&](const std::string& path, uint64_t n) {
      return path.rfind("/opt/", 0) == 0 ? std::min(n, c.opt_stored) : n;
    };
    Error err = importBundle(*t.sh, t.token, "torlen://x");
    EXPECT_EQ(err.text(), c.want_error);
    if (c.body_path.empty()) {
      EXPECT_EQ(t.router.commands.back().rfind("echo 'header", 0), std::string::npos);
    } else {
      EXPECT_EQ(t.router.commands.back(), wantImport(t.token, c.body_path));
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
      // Router text in an error line: control sequences escaped, cut short.
      {"\x1b]0;pwned\x07\x1b[2J", "панель вернула код \\x1b]0;pwned\\a\\x1b[2J"},
      {std::string(300, '5'), "панель вернула код " + std::string(200, '5') + " …(обрезано)"},
      // The exchange times out: the shell is out of step, and nothing
      // more is typed into it.
      {FakeRouter::kNoAnswer, "таймаут ожидания ответа роутера"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ImportBed t;
    t.panel_answer = c.answer;
    EXPECT_EQ(importBundle(*t.sh, t.token, "torlen://x").text(), c.want_error);
    EXPECT_EQ(t.router.commands.back(), wantImport(t.token, "/opt/tmp/trx_import.json"));
  }
}

TEST(ImportBundle, TheBodyIsGoneBeforeCurlRunsAndCurlStillReadsIt) {
  if (access("/bin/busybox", X_OK) != 0) GTEST_SKIP() << "no /bin/busybox";
  // The import command run by BusyBox's shell, with a curl stand-in that
  // reports whether the body file is still there and what it read from
  // the "-d @" path and from its standard input.
  TempDir dir;
  const std::string body = dir.file("trx_import.json");
  writeFile(body, "{\"uri\":\"torlen://x\"}");
  writeFile(dir.file("curl"),
            "#!/bin/busybox sh\n"
            "cat > " + dir.file("config") + "\n"
            "while [ $# -gt 0 ]; do [ \"$1\" = -d ] && d=${2#@}; shift; done\n"
            "[ -e " + body + " ] && echo still-there\n"
            "cat \"$d\" > " + dir.file("posted") + " && echo 200\n");
  ASSERT_EQ(chmod(dir.file("curl").c_str(), 0755), 0);
  for (const char* tool : {"cat", "rm"}) {
    ASSERT_EQ(symlink("/bin/busybox", dir.file(tool).c_str()), 0);
  }
  std::string q;
  for (char c : importCommand(std::string(25, 'k'), body)) {
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  const std::string out = commandOutput("PATH='" + dir.path().string() + "' /bin/busybox sh -c '" + q + "'");
  EXPECT_EQ(out, "200\n");
  EXPECT_EQ(access(body.c_str(), F_OK), -1) << "the body file remains";
  EXPECT_EQ(commandOutput("cat " + dir.file("posted")), "{\"uri\":\"torlen://x\"}");
  EXPECT_EQ(commandOutput("cat " + dir.file("config")),
            "header = \"X-Torlen-Token: " + std::string(25, 'k') + "\"\n");
}

TEST(EnableDefaultPresets, SendsBothRequestsWithTheTokenOutOfTheArguments) {
  TestShell t;
  t.router.answer = [](const std::string&) { return std::string("200"); };
  t.useRouter();
  const std::string token(25, 'k');
  EXPECT_TRUE(enableDefaultPresets(*t.sh, token).ok());
  const std::string header = "echo 'header = \"X-Torlen-Token: " + token + "\"' | curl -K - ";
  EXPECT_EQ(t.router.commands,
            (std::vector<std::string>{
                header + "-s -o /dev/null -w '%{http_code}' --max-time 30 -X POST "
                         "http://127.0.0.1:8090/api/split-catalog/sync "
                         "-H \"Content-Type: application/json\" -d \"{}\"",
                header + "-s -o /dev/null -w '%{http_code}' --max-time 15 -X POST "
                         "http://127.0.0.1:8090/api/split-policy "
                         "-H \"Content-Type: application/json\" -d "
                         "'{\"mode\":\"selective\",\"default_action\":\"direct\","
                         "\"custom_rules\":[]}'",
            }));
}

TEST(EnableDefaultPresets, AnAnswerOtherThan2xxFailsTheStepAndBothAreStillSent) {
  struct Case {
    std::string sync, policy, want_error;
  };
  const Case cases[] = {
      {"200", "204", ""},
      {"000", "200", "синхронизация каталога: панель вернула код 000"},
      {"200", "500", "политика маршрутизации: панель вернула код 500"},
      {"401", "401", "синхронизация каталога: панель вернула код 401"},
      // Whatever the router prints is shown escaped, never trusted as a code.
      {"2000", "200", "синхронизация каталога: панель вернула код 2000"},
      {"\x1b[2J200", "200", "синхронизация каталога: панель вернула код \\x1b[2J200"},
      {"", "200", "синхронизация каталога: панель вернула код "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sync + " / " + c.policy);
    TestShell t;
    t.router.answer = [&](const std::string& command) {
      return command.find("split-catalog") != std::string::npos ? c.sync : c.policy;
    };
    t.useRouter();
    EXPECT_EQ(enableDefaultPresets(*t.sh, std::string(25, 'k')).text(), c.want_error);
    EXPECT_EQ(t.router.commands.size(), 2u);
  }
}

TEST(EnableDefaultPresets, AnUnansweredSyncLeavesTheShellOutOfStepAndFailsTheStep) {
  TestShell t;
  t.router.answer = [](const std::string&) { return std::string(FakeRouter::kNoAnswer); };
  t.useRouter();
  EXPECT_EQ(enableDefaultPresets(*t.sh, std::string(25, 'k')).text(),
            "таймаут ожидания ответа роутера");
  EXPECT_EQ(t.router.commands.size(), 1u);
}

}  // namespace
}  // namespace torlen
