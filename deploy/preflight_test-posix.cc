#include "deploy/preflight.h"

#include <gtest/gtest.h>

#include "remote/test_shell.h"
#include "util/test_support.h"

#include <unistd.h>

namespace torlen {
namespace {

// A df line as BusyBox prints it under "df -Pk /opt".
const std::string kDf = "DF /dev/sda1 7759872 1048576 6711296 14% /opt\r\n";
const std::string kNoOld = "OLD \r\n";

TEST(Prerequisites, AnswersParsedDefensively) {
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string_view> missing;
    int64_t free_kib;
    uint64_t installed;
  };
  const Case cases[] = {
      {"all there", kDf + kNoOld, {}, 6711296, 0},
      {"two missing, once each, in the table's order",
       "NO_TOOL sha256sum\r\nNO_TOOL curl\r\nNO_TOOL curl\r\n" + kDf + kNoOld,
       {"sha256sum", "curl"}, 6711296, 0},
      {"unknown names and odd lines ignored",
       "NO_TOOL rm -rf /\r\nNO_TOOL evil\r\nNO_TOOL\r\n" + kDf + kNoOld, {}, 6711296, 0},
      {"a file system name with blanks",
       "DF My Disk 100 50 40 56% /opt\r\n" + kNoOld, {}, 40, 0},
      {"no df answer", "DF \r\n" + kNoOld, {}, -1, 0},
      {"df says something else", "DF df: /opt: No such file or directory\r\n", {}, -1, 0},
      {"non-numeric available", "DF fs 100 50 lots 56% /opt\r\n", {}, -1, 0},
      {"an installed executable",
       kDf + "OLD -rwxr-xr-x 1 0 0 17694935 Jan 1 00:00 /opt/bin/torlen-keenetic\r\n", {},
       6711296, 17694935},
      {"a folder in its place is no executable",
       kDf + "OLD drwxr-xr-x 2 0 0 4096 Jan 1 00:00 x\r\n", {}, 6711296, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prerequisites p = parsePrerequisites(c.answer);
    EXPECT_EQ(p.missing, c.missing);
    EXPECT_EQ(p.free_kib, c.free_kib);
    EXPECT_EQ(p.installed_size, c.installed);
  }
}

TEST(Prerequisites, OneErrorLineNamesEverythingMissingWithItsRemedy) {
  struct Case {
    const char* name;
    std::string answer;
    uint64_t needed;
    std::string want;
  };
  const uint64_t mb = 1000 * 1000;
  const Case cases[] = {
      {"all there", kDf + kNoOld, 20 * mb, ""},
      {"tools missing",
       "NO_TOOL curl\r\nNO_TOOL sha256sum\r\n" + kDf + kNoOld, 20 * mb,
       "на роутере не хватает программ: curl, sha256sum. Установите их: opkg update && "
       "opkg install curl coreutils-sha256sum — и запустите установщик снова"},
      {"too little space", "DF fs 100 50 5000 56% /opt\r\n" + kNoOld, 19'700'001,
       "на USB-накопителе роутера мало места: нужно не меньше 20 МБ, свободно 5 МБ. "
       "Освободите место — и запустите установщик снова"},
      {"both",
       "NO_TOOL curl\r\nDF fs 100 50 5000 56% /opt\r\n" + kNoOld, 20 * mb,
       "на роутере не хватает программ: curl. Установите их: opkg update && opkg install "
       "curl; на USB-накопителе роутера мало места: нужно не меньше 20 МБ, свободно 5 МБ. "
       "Освободите место — и запустите установщик снова"},
      {"the old executable's space counts",
       "DF fs 100 50 5000 56% /opt\r\nOLD -rwxr-xr-x 1 0 0 17694935 x\r\n", 20 * mb, ""},
      {"unreadable space blocks nothing", "DF ?\r\n" + kNoOld, 20 * mb, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestShell t;
    t.router.answer = [&](const std::string&) { return c.answer; };
    t.useRouter();
    EXPECT_EQ(checkPrerequisites(*t.sh, c.needed).text(), c.want);
    EXPECT_EQ(t.router.commands, std::vector<std::string>{prerequisitesCommand()});
  }
}

TEST(Prerequisites, TheQuestionAskedOfARealBusyBoxShell) {
  // A search path with BusyBox's applets but neither curl nor sha256sum.
  TempDir dir;
  for (const char* applet : {"base64", "cut", "wc", "pidof", "grep", "sed", "df", "tail", "ls"}) {
    ASSERT_EQ(symlink("/bin/busybox", dir.file(applet).c_str()), 0) << applet;
  }
  int status = 0;
  const std::string out = commandOutput(
      "PATH='" + dir.path().string() + "' /bin/busybox sh -c '" +
          [] {
            std::string q;
            for (char c : prerequisitesCommand()) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
            return q;
          }() + "'",
      &status);
  Prerequisites p = parsePrerequisites(out);
  EXPECT_EQ(p.missing, (std::vector<std::string_view>{"sha256sum", "curl"})) << out;
  if (access("/opt", F_OK) == 0) {
    EXPECT_GE(p.free_kib, 0) << out;
  }
}

}  // namespace
}  // namespace torlen
