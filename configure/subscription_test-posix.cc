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
  ConfigureBed()
      : BusyBoxBed({"cat", "rm", "wc", "base64", "grep", "sed", "mv", "cp", "readlink"}) {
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

const std::string kOptBody = "/opt/tmp/trx_import.json", kTmpBody = "/tmp/trx_import.json";

struct ImportBed : TestShell {
  std::string token = std::string(32, 'T');
  std::string panel_answer = "200";
  // Body paths whose file cannot be made (a read-only or missing folder).
  std::vector<std::string> unopenable;
  // How many import commands, the first ones, find the body short (a full
  // drive).
  int short_imports = 0;
  ImportBed() {
    router.answer = [this](const std::string& cmd) -> std::string {
      for (const std::string& path : {kOptBody, kTmpBody}) {
        if (cmd != openBodyCommand(path)) continue;
        const bool refused =
            std::find(unopenable.begin(), unopenable.end(), path) != unopenable.end();
        return refused ? "" : "BODY_OPEN\r\n";
      }
      if (cmd.find("/api/import-uri") == std::string::npos) return "";
      if (short_imports > 0) {
        --short_imports;
        return "SHORT_BODY 7\r\n";
      }
      return panel_answer;
    };
    useRouter();
  }
};

// The size of the body importBundle sends for link.
uint64_t bodySize(const std::string& link) { return importBody(link).size(); }

TEST(ImportBundle, PostsTheTrimmedLinkThroughADescriptorAndNoCommandLine) {
  ImportBed t;
  const std::string link = "torlen://import/x?a=\"q\"&b=\\";
  Error err = importBundle(*t.sh, t.token, " \t\u00a0" + link + "\r\n\u3000");
  ASSERT_TRUE(err.ok()) << err.text();
  // The body file opened and its name removed, the body written through
  // the descriptor, then the import request, which checks the body's size
  // itself (what the typed lines do in a real shell is the case below).
  EXPECT_EQ(t.router.commands, (std::vector<std::string>{openBodyCommand(kOptBody),
                                                         importCommand(t.token, bodySize(link))}));
  ASSERT_EQ(t.router.upload_paths, std::vector<std::string>{std::string(kBodyDescriptor)});
  EXPECT_EQ(decodeBase64(t.router.uploads[std::string(kBodyDescriptor)]), importBody(link));
  for (const auto& cmd : t.router.commands) {
    EXPECT_EQ(cmd.find("torlen://"), std::string::npos) << "link on a command line";
  }
}

TEST(ImportBundle, TheTypedLinesOnBusyBoxLeaveTheBodyNoName) {
  NEED_BUSYBOX();
  // The lines importBundle types (the open, the upload's decoder, the
  // import), run as one script by BusyBox's shell, with stand-ins for the
  // tools that handle the body: each notes whether the body file still has
  // its name while it runs; curl notes the body's mode and what it read
  // from the "-d @" path, and keeps its configuration input.  A decoder
  // whose writes fail unnoticed (a full drive) leaves the body short: it
  // is never posted, and goes all the same.
  const std::string sent = importBody("torlen://x");
  struct Case {
    const char* name;
    std::string decoder;  // what base64 -d writes, as a shell pipeline's tail
    std::string out;
  };
  const Case cases[] = {
      {"whole", "cat", "200\n"},
      {"short", "head -c 7", "SHORT_BODY 7\n"},
      {"empty", "head -c 0", "SHORT_BODY 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportBed t;
    ASSERT_TRUE(importBundle(*t.sh, t.token, "torlen://x").ok());
    ASSERT_EQ(t.router.commands.size(), 2u);
    ASSERT_EQ(t.router.upload_commands.size(), 1u);

    ConfigureBed dir;
    dir.applet("head");
    dir.applet("stat");
    const std::string body = dir.file("opt-body.json"), notes = dir.file("notes");
    const std::string named =
        "{ [ -e " + body + " ] && echo \"$0: named\" || echo \"$0: gone\"; } >>" + notes + "\n";
    dir.standIn("base64", named + kBusyBox + " base64 -d | " + c.decoder + "\n");
    dir.standIn("wc", named + "exec " + kBusyBox + " wc \"$@\"\n");
    dir.standIn("curl", named + "cat > " + dir.file("config") + "\n" +
                            "while [ $# -gt 0 ]; do [ \"$1\" = -d ] && d=${2#@}; shift; done\n"
                            "stat -L -c '%a' \"$d\" >>" + notes + "\n"
                            "cat \"$d\" > " + dir.file("posted") + " && echo 200\n");
    const std::string script = t.router.commands[0] + "\n" + t.router.upload_commands[0] +
                               "\n" + t.router.commands[1] + "\n";
    const std::string out = dir.run(script, t.router.uploads[std::string(kBodyDescriptor)]);
    std::string seen;
    const std::string noted = commandOutput("cat " + notes);
    for (std::string_view line : terminalLines(noted)) {
      if (!line.empty()) seen += std::string(line.substr(line.rfind('/') + 1)) + "; ";
    }
    if (c.out == "200\n") {
      EXPECT_EQ(seen, "base64: gone; wc: gone; curl: gone; 600; ");
      EXPECT_EQ(commandOutput("cat " + dir.file("posted")), sent);
      EXPECT_EQ(commandOutput("cat " + dir.file("config")),
                "header = \"X-Torlen-Token: " + t.token + "\"\n");
    } else {
      EXPECT_EQ(seen, "base64: gone; wc: gone; ");
    }
    // The open's word, then what the import printed.
    EXPECT_EQ(out, "BODY_OPEN\n" + c.out);
    EXPECT_EQ(fileMode(body), "missing");
    EXPECT_EQ(fileMode(dir.file("tmp-body.json")), "missing");
  }
}

TEST(ImportBundle, TheOpenRemovesALeftoverAndFollowsNoPlantedLink) {
  NEED_BUSYBOX();
  // Bodies left by an earlier run, readable by all, go; the new file is
  // private, and only the shell's descriptor reaches it.
  ConfigureBed dir;
  dir.applet("stat");
  writeFile(dir.file("opt-body.json"), "old");
  writeFile(dir.file("tmp-body.json"), "old");
  ASSERT_EQ(chmod(dir.file("opt-body.json").c_str(), 0644), 0);
  // The shell's umask and options are its own again afterwards.
  const std::string shell_state = "umask; case $- in *C*) echo noclobber;; esac";
  const std::string before = dir.run(shell_state);
  std::string out = dir.run(openBodyCommand(kOptBody) +
                            "; stat -L -c %a /proc/$$/fd/3; readlink /proc/$$/fd/3; " +
                            shell_state);
  EXPECT_EQ(out, "BODY_OPEN\n600\n" + dir.file("opt-body.json") + " (deleted)\n" + before);
  EXPECT_EQ(fileMode(dir.file("opt-body.json")), "missing");
  EXPECT_EQ(fileMode(dir.file("tmp-body.json")), "missing");

  // Anyone may write in /tmp: what is planted under the body's name after
  // the leftovers went (a stand-in rm plants it) is never written through.
  const std::string target = dir.file("target");
  struct Case {
    const char* name;
    std::string link_to;
    bool target_exists;
  };
  const Case cases[] = {
      {"a link to a file", target, true},
      {"a link to where a file would be made", target, false},
      {"a link to a device", "/dev/null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(target.c_str());
    if (c.target_exists) writeFile(target, "keep");
    dir.standIn("rm", concat({kBusyBox, " rm \"$@\"; [ $# != 3 ] || ", kBusyBox, " ln -s ",
                              c.link_to, " ", dir.file("opt-body.json"), "\n"}));
    out = dir.run(openBodyCommand(kOptBody) + "; readlink /proc/$$/fd/3");
    EXPECT_FALSE(hasLine(out, "BODY_OPEN")) << out;
    EXPECT_EQ(c.target_exists ? commandOutput("cat " + target) : fileMode(target),
              c.target_exists ? "keep" : "missing");
    unlink(dir.file("opt-body.json").c_str());
  }
}

TEST(ImportBundle, FallsBackToTmpAndReportsTheFirstFolderError) {
  struct Case {
    const char* name;
    std::vector<std::string> unopenable;
    int short_imports;  // left short by a full drive
    int decoder_status;  // of the first upload
    std::string want_error;
    std::vector<std::string> opened;  // the folders' body files opened, in order
    int imports;                      // import commands typed
  };
  const std::string size = std::to_string(bodySize("torlen://x"));
  const Case cases[] = {
      {"/opt/tmp cannot take it", {kOptBody}, 0, 0, "", {kOptBody, kTmpBody}, 1},
      {"first body left short", {}, 1, 0, "", {kOptBody, kTmpBody}, 2},
      {"the first decoder fails", {}, 0, 1, "", {kOptBody, kTmpBody}, 1},
      {"neither folder takes it", {kOptBody, kTmpBody}, 0, 0,
       "не удалось записать " + kOptBody + " на роутере", {kOptBody, kTmpBody}, 0},
      {"a failed decoder is named by the file", {kTmpBody}, 0, 1,
       "не удалось записать " + kOptBody + " на роутере (код 1)", {kOptBody, kTmpBody}, 0},
      {"both left short", {}, 2, 0,
       "на роутере записано 7 байт из " + size + " — на USB-накопителе роутера нет места?",
       {kOptBody, kTmpBody}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportBed t;
    t.unopenable = c.unopenable;
    t.short_imports = c.short_imports;
    int uploads = 0;
    t.router.upload_status = [&](const std::string&) {
      return uploads++ == 0 ? c.decoder_status : 0;
    };
    Error err = importBundle(*t.sh, t.token, "torlen://x");
    EXPECT_EQ(err.text(), c.want_error);
    std::vector<std::string> opened;
    int imports = 0;
    for (const std::string& cmd : t.router.commands) {
      for (const std::string& path : {kOptBody, kTmpBody}) {
        if (cmd == openBodyCommand(path)) opened.push_back(path);
      }
      if (cmd == importCommand(t.token, bodySize("torlen://x"))) ++imports;
    }
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(imports, c.imports);
    if (c.want_error.empty()) {
      EXPECT_EQ(t.router.commands.back(), importCommand(t.token, bodySize("torlen://x")));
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
    EXPECT_EQ(t.router.commands.back(), importCommand(t.token, bodySize("torlen://x")));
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

// Mode, owner and group as "0640 1234:5678"; "missing" when there is no
// such file.
std::string fileMeta(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return fileMode(path) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
}

std::string linkTarget(const std::string& path) {
  char buf[256];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "not a link" : std::string(buf, static_cast<size_t>(n));
}

TEST(EnableAutostart, KeepsTheModeTheOwnerAndALinkOfTheConfiguration) {
  NEED_BUSYBOX();
  // Another owner needs root; without it the file stays the test's own.
  const bool root = geteuid() == 0;
  const std::string owner = root ? "1234:5678"
                                 : std::to_string(geteuid()) + ":" + std::to_string(getegid());
  const std::string off = R"({"a":1,"auto_start":false})", on = R"({"a":1,"auto_start":true})";
  struct Case {
    const char* name;
    mode_t mode;
    // The configuration's name is a link to this path (relative to the
    // folder), through a second link when `chained`; "" for a plain file.
    std::string link_to;
    bool chained;
  };
  const Case cases[] = {
      {"a plain file readable by all", 0644, "", false},
      {"a plain private file", 0600, "", false},
      {"a link into another folder", 0640, "store/real.json", false},
      {"a link to a link", 0644, "store/real.json", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigureBed dir;
    const std::string config = dir.file("keenetic.json");
    std::string real = config;
    if (!c.link_to.empty()) {
      ASSERT_EQ(mkdir(dir.file("store").c_str(), 0755), 0);
      real = dir.file(c.link_to);
      const std::string first = c.chained ? "store/hop.json" : c.link_to;
      ASSERT_EQ(symlink(first.c_str(), config.c_str()), 0);
      if (c.chained) {
        ASSERT_EQ(symlink("real.json", dir.file("store/hop.json").c_str()), 0);
      }
    }
    writeFile(real, off);
    ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
    if (root) {
      ASSERT_EQ(chown(real.c_str(), 1234, 5678), 0);
    }
    const std::string before = fileMeta(real);
    ASSERT_EQ(before.substr(5), owner);

    const std::string out = dir.run(autostartCommand());
    EXPECT_TRUE(hasLine(out, "AUTOSTART_ON")) << out;
    EXPECT_EQ(commandOutput("cat " + shellWord(real)), on);
    EXPECT_EQ(fileMeta(real), before);
    if (!c.link_to.empty()) {
      EXPECT_EQ(linkTarget(config), c.chained ? "store/hop.json" : c.link_to);
      if (c.chained) {
        EXPECT_EQ(linkTarget(dir.file("store/hop.json")), "real.json");
      }
    }
    EXPECT_EQ(commandOutput("find " + shellWord(dir.dir().path().string()) + " -name '*.tmp'"), "")
        << "a temporary file is left";
  }
}

TEST(EnableAutostart, ALinkToNothingIsLeftAlone) {
  NEED_BUSYBOX();
  ConfigureBed dir;
  ASSERT_EQ(symlink("gone.json", dir.file("keenetic.json").c_str()), 0);
  const std::string out = dir.run(autostartCommand());
  EXPECT_FALSE(hasLine(out, "AUTOSTART_ON")) << out;
  EXPECT_EQ(linkTarget(dir.file("keenetic.json")), "gone.json");
  EXPECT_EQ(fileMeta(dir.file("gone.json")), "missing");
  EXPECT_EQ(fileMeta(dir.file("gone.json.tmp")), "missing");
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
