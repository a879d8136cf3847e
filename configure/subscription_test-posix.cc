#include "configure/subscription.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "remote/test_shell.h"
#include "util/base64.h"
#include "util/busybox_test_support.h"
#include "util/test_support.h"
#include "util/text.h"

namespace torlen {
namespace {

std::string decodeBase64(const std::string& b64) {
  std::string out;
  return base64Decode(b64, &out) ? out : "<bad base64>";
}

// BusyBox with the tools the configuration's typed lines use, the router's
// two body paths and the service's configuration moved into its folder (as
// opt-body.json, tmp-body.json and keenetic.json).
struct ConfigureBed : BusyBoxBed {
  ConfigureBed() : BusyBoxBed({"cat", "rm", "wc", "base64", "grep", "sed", "mv"}) {
    move("/opt/tmp/trx_import.json", file("opt-body.json"));
    move("/tmp/trx_import.json", file("tmp-body.json"));
    move("/opt/etc/torlen/keenetic.json", file("keenetic.json"));
  }
};

std::string fileMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%04o", st.st_mode & 07777);
  return text;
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
  // Body paths whose file the import command finds short (a full drive).
  std::vector<std::string> short_bodies;
  ImportBed() {
    router.answer = [this](const std::string& cmd) -> std::string {
      if (cmd.find("/api/import-uri") == std::string::npos) return "";
      for (const std::string& path : short_bodies) {
        if (cmd.find("3<" + path) != std::string::npos) return "SHORT_BODY 7\r\n";
      }
      return panel_answer;
    };
    useRouter();
  }
};

// The size of the body importBundle sends for link.
uint64_t bodySize(const std::string& link) { return importBody(link).size(); }

TEST(ImportBundle, PostsTheTrimmedLinkFromAPrivateFileAndRemovesIt) {
  ImportBed t;
  const std::string link = "torlen://import/x?a=\"q\"&b=\\";
  Error err = importBundle(*t.sh, t.token, " \t\u00a0" + link + "\r\n\u3000");
  ASSERT_TRUE(err.ok()) << err.text();
  ASSERT_EQ(t.router.upload_paths, std::vector<std::string>{"/opt/tmp/trx_import.json"});
  EXPECT_EQ(decodeBase64(t.router.uploads["/opt/tmp/trx_import.json"]), importBody(link));
  // A leftover body removed, then the import request, which checks the
  // body's size itself (what that does in a real shell is a case below).
  ASSERT_EQ(t.router.commands.size(), 2u);
  EXPECT_EQ(t.router.commands[1],
            importCommand(t.token, "/opt/tmp/trx_import.json", bodySize(link)));
  for (const auto& cmd : t.router.commands) {
    EXPECT_EQ(cmd.find("torlen://"), std::string::npos) << "link on a command line";
  }
  // The typed lines replayed on BusyBox: both leftovers go, and the body
  // lands private and whole.
  NEED_BUSYBOX();
  ConfigureBed bb;
  writeFile(bb.file("opt-body.json"), "old");
  writeFile(bb.file("tmp-body.json"), "old");
  bb.run(t.router.commands[0]);
  EXPECT_EQ(fileMode(bb.file("opt-body.json")), "missing");
  EXPECT_EQ(fileMode(bb.file("tmp-body.json")), "missing");
  bb.run(t.router.upload_commands[0], t.router.uploads["/opt/tmp/trx_import.json"]);
  EXPECT_EQ(fileMode(bb.file("opt-body.json")), "0600");
  EXPECT_EQ(commandOutput("cat " + bb.file("opt-body.json")), importBody(link));
}

TEST(ImportBundle, FallsBackToTmpAndReportsTheFirstUploadError) {
  struct Case {
    const char* name;
    int opt_status, tmp_status;
    std::vector<std::string> short_bodies;  // left short by a full drive
    std::string want_error;
    std::string body_path;  // of the last import command; "" when none runs
  };
  const std::string opt = "/opt/tmp/trx_import.json", tmp = "/tmp/trx_import.json";
  const std::string size = std::to_string(bodySize("torlen://x"));
  const Case cases[] = {
      {"first upload fails", 1, 0, {}, "", tmp},
      {"first body left short", 0, 0, {opt}, "", tmp},
      {"both fail", 1, 2, {}, "не удалось записать " + opt + " на роутере (код 1)", ""},
      {"both left short", 0, 0, {opt, tmp},
       "на роутере записано 7 байт из " + size + " — на USB-накопителе роутера нет места?", tmp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportBed t;
    t.router.upload_status = [&](const std::string& path) {
      return path.rfind("/opt/", 0) == 0 ? c.opt_status : c.tmp_status;
    };
    t.short_bodies = c.short_bodies;
    Error err = importBundle(*t.sh, t.token, "torlen://x");
    EXPECT_EQ(err.text(), c.want_error);
    if (c.body_path.empty()) {
      EXPECT_EQ(t.router.commands.back().find("import-uri"), std::string::npos);
    } else {
      EXPECT_EQ(t.router.commands.back(),
                importCommand(t.token, c.body_path, bodySize("torlen://x")));
    }
  }
}

TEST(ImportBundle, PanelAnswers) {
  using K = Error::Kind;
  struct Case {
    std::string answer;
    std::string want_error;
    K want_kind;
  };
  const Case cases[] = {
      {"200", "", K::kNone},
      {" 200\r\n", "", K::kNone},
      // A code among other characters is no code.
      {"x200\r\n", "панель вернула код x200", K::kBadAnswer},
      {"2001", "панель вернула код 2001", K::kBadAnswer},
      {"401", "панель вернула код 401", K::kRefused},
      {"204", "панель вернула код 204", K::kRefused},
      {" 500\r\n", "панель вернула код 500", K::kRefused},
      {"000", "панель вернула код 000", K::kFailed},
      {"", "панель вернула код ", K::kBadAnswer},
      // Router text in an error line: control sequences escaped, cut short.
      {"\x1b]0;pwned\x07\x1b[2J", "панель вернула код \\x1b]0;pwned\\a\\x1b[2J", K::kBadAnswer},
      {std::string(300, '5'), "панель вернула код " + std::string(200, '5') + " …(обрезано)",
       K::kBadAnswer},
      // The exchange times out: the shell is out of step, and nothing
      // more is typed into it.
      {FakeRouter::kNoAnswer, "таймаут ожидания ответа роутера", K::kTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ImportBed t;
    t.panel_answer = c.answer;
    const Error err = importBundle(*t.sh, t.token, "torlen://x");
    EXPECT_EQ(err.text(), c.want_error);
    EXPECT_EQ(err.kind(), c.want_kind);
    EXPECT_EQ(t.router.commands.back(),
              importCommand(t.token, "/opt/tmp/trx_import.json", bodySize("torlen://x")));
  }
}

TEST(ImportBundle, TheBodyIsGoneBeforeCurlRunsAndCurlStillReadsIt) {
  NEED_BUSYBOX();
  // The import command run by BusyBox's shell, with a curl stand-in that
  // reports whether the body file is still there and what it read from
  // the "-d @" path and from its standard input.  A body shorter than what
  // was sent (a full drive) goes too, and curl never runs.
  const std::string sent = "{\"uri\":\"torlen://x\"}";
  struct Case {
    const char* name;
    std::string stored;  // the body file as the upload left it
    std::string out;
  };
  const Case cases[] = {
      {"whole", sent, "200\n"},
      {"short", sent.substr(0, 7), "SHORT_BODY 7\n"},
      {"empty", "", "SHORT_BODY 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BusyBoxBed dir({"cat", "rm", "wc"});
    const std::string body = dir.file("trx_import.json");
    writeFile(body, c.stored);
    dir.standIn("curl",
                "cat > " + dir.file("config") + "\n"
                "while [ $# -gt 0 ]; do [ \"$1\" = -d ] && d=${2#@}; shift; done\n"
                "[ -e " + body + " ] && echo still-there\n"
                "cat \"$d\" > " + dir.file("posted") + " && echo 200\n");
    const std::string out = dir.run(importCommand(std::string(25, 'k'), body, sent.size()));
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(access(body.c_str(), F_OK), -1) << "the body file remains";
    if (c.stored == sent) {
      EXPECT_EQ(commandOutput("cat " + dir.file("posted")), sent);
      EXPECT_EQ(commandOutput("cat " + dir.file("config")),
                "header = \"X-Torlen-Token: " + std::string(25, 'k') + "\"\n");
    } else {
      EXPECT_EQ(access(dir.file("config").c_str(), F_OK), -1) << "curl ran";
    }
  }
}

TEST(EnableDefaultPresets, SendsBothRequestsWithTheTokenOutOfTheArguments) {
  TestShell t;
  t.router.answer = [](const std::string&) { return std::string("200"); };
  t.useRouter();
  const std::string token(25, 'k');
  EXPECT_TRUE(enableDefaultPresets(*t.sh, token).ok());
  ASSERT_EQ(t.router.commands.size(), 2u);
  NEED_BUSYBOX();
  // Each typed line run by BusyBox's shell with a curl stand-in that
  // prints its arguments, one a line, and keeps its configuration input.
  ConfigureBed dir;
  dir.standIn("curl", "cat > " + dir.file("config") + "\nprintf '%s\\n' \"$@\"\n");
  struct Request {
    std::string url, body;
  };
  const Request want[] = {
      {"http://127.0.0.1:8090/api/split-catalog/sync", "{}"},
      {"http://127.0.0.1:8090/api/split-policy",
       R"({"mode":"selective","default_action":"direct","custom_rules":[]})"},
  };
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(want[i].url);
    std::vector<std::string> args;
    const std::string out = dir.run(t.router.commands[i]);
    for (std::string_view line : terminalLines(out)) args.emplace_back(line);
    auto after = [&](const std::string& flag) {
      auto it = std::find(args.begin(), args.end(), flag);
      return it != args.end() && it + 1 != args.end() ? *(it + 1) : std::string("<none>");
    };
    EXPECT_EQ(after("-X"), "POST");
    EXPECT_EQ(after("-d"), want[i].body);
    EXPECT_EQ(after("-K"), "-");
    EXPECT_NE(std::find(args.begin(), args.end(), want[i].url), args.end()) << out;
    EXPECT_EQ(out.find(token), std::string::npos) << "the token among curl's arguments";
    EXPECT_EQ(commandOutput("cat " + dir.file("config")),
              "header = \"X-Torlen-Token: " + token + "\"\n");
  }
}

TEST(EnableDefaultPresets, AnAnswerOtherThan2xxFailsTheStepAndBothAreStillSent) {
  using K = Error::Kind;
  struct Case {
    std::string sync, policy, want_error;
    K want_kind;
  };
  const Case cases[] = {
      {"200", "204", "", K::kNone},
      {" 201\r\n", "299", "", K::kNone},
      {"000", "200", "синхронизация каталога: панель вернула код 000", K::kFailed},
      {"200", "500", "политика маршрутизации: панель вернула код 500", K::kRefused},
      {"401", "401", "синхронизация каталога: панель вернула код 401", K::kRefused},
      // Whatever the router prints is shown escaped, never trusted as a code.
      {"2000", "200", "синхронизация каталога: панель вернула код 2000", K::kBadAnswer},
      {"\x1b[2J200", "200", "синхронизация каталога: панель вернула код \\x1b[2J200",
       K::kBadAnswer},
      {"", "200", "синхронизация каталога: панель вернула код ", K::kBadAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sync + " / " + c.policy);
    TestShell t;
    t.router.answer = [&](const std::string& command) {
      return command.find("split-catalog") != std::string::npos ? c.sync : c.policy;
    };
    t.useRouter();
    const Error err = enableDefaultPresets(*t.sh, std::string(25, 'k'));
    EXPECT_EQ(err.text(), c.want_error);
    EXPECT_EQ(err.kind(), c.want_kind);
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

TEST(EnableAutostart, EditsThroughACheckedCopyAndSaysWhetherItIsOn) {
  NEED_BUSYBOX();
  struct Case {
    const char* name;
    const char* config;  // nullptr: no file
    const char* after;   // nullptr: no file
    bool on;
  };
  const Case cases[] = {
      {"switched on", R"({"a":1,"auto_start":false,"b":"x"})", R"({"a":1,"auto_start":true,"b":"x"})",
       true},
      {"already on", R"({"auto_start":true})", R"({"auto_start":true})", true},
      {"two lines, the first match of each",
       "{\"auto_start\":false,\"auto_start\":false\n\"auto_start\":false}\n",
       "{\"auto_start\":true,\"auto_start\":false\n\"auto_start\":true}\n", true},
      {"written with a blank: left alone", R"({"auto_start": false})", R"({"auto_start": false})",
       false},
      {"no such member", R"({"x":1})", R"({"x":1})", false},
      {"no file", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigureBed dir;
    if (c.config) writeFile(dir.file("keenetic.json"), c.config);
    const std::string out = dir.run(autostartCommand());
    EXPECT_EQ(hasLine(out, "AUTOSTART_ON"), c.on) << out;
    if (c.after) {
      EXPECT_EQ(commandOutput("cat " + dir.file("keenetic.json")), c.after);
    } else {
      EXPECT_EQ(fileMode(dir.file("keenetic.json")), "missing");
    }
    EXPECT_EQ(fileMode(dir.file("keenetic.json.tmp")), "missing") << "a temporary file is left";
  }
}

TEST(EnableAutostart, AFullDriveLeavesTheConfigurationWhole) {
  NEED_BUSYBOX();
  if (geteuid() != 0) GTEST_SKIP() << "a full drive is a small tmpfs, which needs root";
  BusyBoxBed dir({"cat", "rm", "wc", "base64", "grep", "sed", "mv"});
  const std::string mnt = dir.file("full");
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) {
    if (getenv("CI")) FAIL() << "mount tmpfs: " << strerror(errno);
    GTEST_SKIP() << "cannot mount a tmpfs: " << strerror(errno);
  }
  // The configuration, then a filler that takes every free block.
  const std::string config = std::string(R"({"subscription":")") + std::string(9000, 's') +
                             R"(","auto_start":false})";
  writeFile(mnt + "/keenetic.json", config);
  commandOutput("dd if=/dev/zero of='" + mnt + "/filler' bs=4096 2>/dev/null");
  dir.move("/opt/etc/torlen/keenetic.json", mnt + "/keenetic.json");
  const std::string out = dir.run(autostartCommand());
  const std::string after = commandOutput("cat '" + mnt + "/keenetic.json'");
  const bool tmp_left = access((mnt + "/keenetic.json.tmp").c_str(), F_OK) == 0;
  umount2(mnt.c_str(), MNT_DETACH);
  EXPECT_FALSE(hasLine(out, "AUTOSTART_ON")) << out;
  EXPECT_EQ(after, config) << "the configuration was damaged";
  EXPECT_FALSE(tmp_left);
}

TEST(EnableAutostart, NotOnAfterwardsIsAnErrorForTheWarning) {
  struct Case {
    std::string answer, want;
  };
  const Case cases[] = {
      {"AUTOSTART_ON\r\n", ""},
      {"", "в /opt/etc/torlen/keenetic.json нет \"auto_start\":true — конфигурация не изменена "
           "(нет места на накопителе или другой формат файла)"},
      {FakeRouter::kNoAnswer, "таймаут ожидания ответа роутера"},
  };
  for (const Case& c : cases) {
    TestShell t;
    t.router.answer = [&](const std::string&) { return c.answer; };
    t.useRouter();
    EXPECT_EQ(enableAutostart(*t.sh).text(), c.want);
  }
}

}  // namespace
}  // namespace torlen
