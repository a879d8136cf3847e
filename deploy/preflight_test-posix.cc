/*
 * Tests both environment questions from two sides. Canned answers go to the parser directly, or
 * through a TestShell to the checks, and pin down which lines count and the exact error text. The
 * real command lines are also run in a BusyBox shell whose tools the test picks, which shows that
 * they print the lines the parser looks for. Changing a command's output format therefore means
 * changing the parser, the canned answers and the BusyBox expectations together.
 */
#include "deploy/preflight.h"

#include <gtest/gtest.h>

#include "remote/test_shell.h"
#include "util/busybox_test_support.h"
#include "util/text.h"

#include <sys/stat.h>
#include <unistd.h>

namespace torlen {
namespace {

// A df line as BusyBox prints it under "df -Pk /opt".
const std::string kDf = "DF /dev/sda1 7759872 1048576 6711296 14% /opt\r\n";

// -1 stands for a figure that could not be read, which later blocks nothing, so a strange answer
// must end there and not as 0.
TEST(Prerequisites, FreeSpaceParsedDefensively) {
  struct Case {
    const char* name;
    std::string answer;
    int64_t free_kib;
  };
  // Fields are counted from the end: the one before the mount point must end in % and the one
  // before that is the free space. "DF My Disk 100 50 40 56% /opt" has 8 fields, so 56% is field 6
  // and 40 is field 5, counting from 0. In df's own error message that place holds "or", which
  // gives -1. The last case has 19 digits where the parser takes at most 18.
  const Case cases[] = {
      {"busybox's line", kDf, 6711296},
      {"a file system name with blanks", "DF My Disk 100 50 40 56% /opt\r\n", 40},
      {"no df answer", "DF \r\n", -1},
      {"df says something else", "DF df: /opt: No such file or directory\r\n", -1},
      {"non-numeric available", "DF fs 100 50 lots 56% /opt\r\n", -1},
      {"more digits than any drive", "DF fs 1 1 9999999999999999999 1% /opt\r\n", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parsePrerequisites(c.answer).free_kib, c.free_kib);
  }
}

TEST(Prerequisites, FoldersAndStartStopDaemonParsedDefensively) {
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string_view> unwritable;
    std::string refusal;
  };
  // A line "RO" must have exactly two fields and name a probed folder, which is why /etc, the bare
  // "RO" and "RO /opt/bin x" drop out. For start-stop-daemon the first refusing line wins:
  // BusyBox's later "Usage:" line would match as well, since the words are compared in lower case,
  // but it says less. "not found" is not among those words.
  const Case cases[] = {
      {"all fine",
       "SSD Would start /bin/sh -c : .\r\nSSD No /bin/sh found running; none killed.\r\n", {},
       ""},
      {"read-only folders, once each, only those probed",
       "RO /opt/bin\r\nRO /opt/bin\r\nRO /tmp\r\nRO /etc\r\nRO\r\nRO /opt/bin x\r\n",
       {"/opt/bin", "/tmp"}, ""},
      {"BusyBox without -O: its first refusing line",
       "SSD start-stop-daemon: invalid option -- 'O'\r\nSSD BusyBox v1.35.0 multi-call "
       "binary.\r\nSSD Usage: start-stop-daemon [OPTIONS] [-S|-K] ... [-- ARGS...]\r\n",
       {}, "start-stop-daemon: invalid option -- 'O'"},
      {"another wording", "SSD start-stop-daemon: unrecognized option '--output'\r\n", {},
       "start-stop-daemon: unrecognized option '--output'"},
      {"a usage line alone", "SSD usage: start-stop-daemon -S|-K\r\n", {},
       "usage: start-stop-daemon -S|-K"},
      {"not there (the tool check tells)", "SSD sh: start-stop-daemon: not found\r\n", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prerequisites p = parsePrerequisites(c.answer);
    EXPECT_EQ(p.unwritable, c.unwritable);
    EXPECT_EQ(p.ssd_refusal, c.refusal);
  }
}

TEST(Prerequisites, OneErrorLineNamesEverythingMissingWithItsRemedy) {
  struct Case {
    const char* name;
    std::string answer;
    uint64_t needed;
    std::string want;
  };
  // Decimal megabytes, the same unit the messages are written in.
  const uint64_t mb = 1000 * 1000;
  // Needs are rounded up and free space down: 19700001 bytes read as 20 МБ, and 5000 KiB, which
  // are 5120000 bytes, as 5 МБ. The absurd figure has 18 digits, so it is parsed; it is compared
  // in KiB and passes before anything multiplies it by 1024, which would overflow. The "OLD" line
  // starts with a word the parser does not know and changes nothing. Problems come in a fixed
  // order, daemon, folders, space, whatever the order of the answer's lines.
  const Case cases[] = {
      {"all there", kDf, 20 * mb, ""},
      {"too little space", "DF fs 100 50 5000 56% /opt\r\n", 19'700'001,
       "на USB-накопителе роутера мало места: нужно не меньше 20 МБ, свободно 5 МБ. "
       "Освободите место — и запустите установщик снова"},
      {"both",
       "RO /opt/bin\r\nDF fs 100 50 5000 56% /opt\r\n", 20 * mb,
       "на роутере нельзя записать в /opt/bin (накопитель подключён только для чтения или "
       "неисправен). Проверьте USB-накопитель; на USB-накопителе роутера мало места: нужно "
       "не меньше 20 МБ, свободно 5 МБ. Освободите место — и запустите установщик снова"},
      {"the installed executable stays beside the new one: its space is not free",
       "DF fs 100 50 5000 56% /opt\r\nOLD -rwxr-xr-x 1 0 0 17694935 x\r\n", 20 * mb,
       "на USB-накопителе роутера мало места: нужно не меньше 20 МБ, свободно 5 МБ. "
       "Освободите место — и запустите установщик снова"},
      {"an absurd figure is plenty, not an overflow",
       "DF fs 1 1 999999999999999999 1% /opt\r\n", 20 * mb, ""},
      {"unreadable space blocks nothing", "DF ?\r\n", 20 * mb, ""},
      {"read-only /opt/bin and /opt/etc/init.d",
       "RO /opt/bin\r\nRO /opt/etc/init.d\r\n" + kDf, 20 * mb,
       "на роутере нельзя записать в /opt/bin и /opt/etc/init.d (накопитель подключён только "
       "для чтения или неисправен). Проверьте USB-накопитель — и запустите установщик снова"},
      {"no /opt/tmp is no problem while /tmp takes the body",
       "RO /opt/tmp\r\n" + kDf, 20 * mb, ""},
      {"neither folder for the body",
       "RO /opt/tmp\r\nRO /tmp\r\n" + kDf, 20 * mb,
       "на роутере нельзя записать в /opt/tmp и /tmp (накопитель подключён только для чтения "
       "или неисправен). Проверьте USB-накопитель — и запустите установщик снова"},
      {"start-stop-daemon refuses -O, escaped",
       "SSD start-stop-daemon: invalid option -- 'O'\x1b[2J\r\n" + kDf, 20 * mb,
       "start-stop-daemon на роутере не принимает ключи, которыми init-скрипт запускает "
       "службу (он ответил: «start-stop-daemon: invalid option -- 'O'\\x1b[2J»). Установите "
       "полный: opkg update && opkg install start-stop-daemon — и запустите установщик снова"},
      {"another processor is told alone",
       "RO /opt/bin\r\nARCH arch all 1\r\nARCH arch aarch64-3.10 10\r\n" + kDf,
       20 * mb,
       "процессор роутера — aarch64, а служба собрана для mipsel (MIPS32, little-endian): этот "
       "установщик не подходит для такого роутера, нужна его сборка для aarch64"},
      {"an unknown processor blocks nothing",
       "ARCH arch riscv64-5.10 10\r\n" + kDf, 20 * mb, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestShell t;
    t.router.answer = [&](const std::string&) { return c.answer; };
    t.useRouter();
    // One payload, which the messages call mipsel (MIPS32, little-endian); the aarch64 case fails
    // against it before the unwritable folder is looked at.
    const Needs needs{.space = c.needed, .target = ElfTarget{false, true, 8}};
    EXPECT_EQ(checkPrerequisites(*t.sh, needs).text(), c.want);
    // Everything is asked in one exchange. The comparison works because the probe file's random
    // name is made once per process, so calling prerequisitesCommand again gives the same text.
    EXPECT_EQ(t.router.commands, std::vector<std::string>{prerequisitesCommand()});
  }
}

// The space check must use the needs of the payload that was picked, not those of the default one.
TEST(Prerequisites, TheRoutersProcessorPicksThePayloadWhoseSpaceIsChecked) {
  const uint64_t mb = 1000 * 1000;
  // 20 MB free; the ARM64 executable would need more.
  const std::string df = "DF fs 100 50 19532 56% /opt\r\n";
  // 4 MB need 3907 KiB and 30 MB need 29297 KiB, so the 19532 KiB free are enough for the first
  // payload and too little for the second. Those 19532 KiB are 20000768 bytes, shown as 20 МБ.
  const std::vector<Needs> choices = {{.space = 4 * mb, .target = ElfTarget{false, true, 8}},
                                      {.space = 30 * mb, .target = ElfTarget{true, true, 183}}};
  struct Case {
    const char* name;
    std::string archs;
    size_t chosen;
    std::string want;
  };
  const Case cases[] = {
      {"little-endian MIPS", "ARCH arch all 100\r\nARCH arch mipselsf-k3.4 200\r\n", 0, ""},
      {"ARM64, with too little space for its executable",
       "ARCH arch all 100\r\nARCH arch aarch64-k3.10 200\r\nARCH arch aarch64-3.10 300\r\n", 1,
       "на USB-накопителе роутера мало места: нужно не меньше 30 МБ, свободно 20 МБ. "
       "Освободите место — и запустите установщик снова"},
      {"big-endian MIPS, which none fits",
       "ARCH arch all 100\r\nARCH arch mipssf-k3.4 200\r\n", 0,
       "процессор роутера — mips, а служба собрана для mipsel (MIPS32, little-endian) и "
       "aarch64 (ARM64): этот установщик не подходит для такого роутера, нужна его сборка "
       "для mips"},
      {"unknown: the default", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestShell t;
    t.router.answer = [&](const std::string&) { return c.archs + df; };
    t.useRouter();
    // Neither index is 99, so the comparison below also proves that the index is written when the
    // check fails.
    size_t chosen = 99;
    EXPECT_EQ(checkPrerequisites(*t.sh, choices, &chosen).text(), c.want);
    EXPECT_EQ(chosen, c.chosen);
  }
}

// BusyBox's applets that the prerequisites question runs.
const std::initializer_list<const char*> kProbeApplets = {"df", "tail", "rm"};

TEST(CheckEnvironment, TheQuestionAskedOfARealBusyBoxShell) {
  NEED_BUSYBOX();
  // A router whose shell finds only what Entware's folder holds, and that
  // lacks ln: BusyBox's applets, and stand-ins for the tools BusyBox does
  // not have.  kill is left out too: the shell's own builtin serves.
  BusyBoxBed dir;
  // Which applets exist depends on how this BusyBox was built, so it is asked rather than assumed.
  const std::string applets = commandOutput(std::string(kBusyBox) + " --list");
  for (const RouterTool& t : kRouterTools) {
    const std::string name(t.name);
    // ln is left out so that there is something to report. kill must not be reported, because
    // `command -v` finds builtins too.
    if (name == "ln" || name == "kill") continue;
    if (hasLine(applets, name)) {
      dir.applet(name);
    } else {
      // The question looks tools up without running them, so a script that does nothing is enough.
      dir.standIn(name, "exit 0\n");
    }
  }
  // The question tests for the folder /opt/bin, which the machine running the tests may not have;
  // the bed's own folder takes its place.
  dir.move("/opt/bin", dir.dir().path().string());
  const std::string out = dir.run(environmentCommand(), "", true);
  EXPECT_TRUE(hasLine(out, "OPT_OK")) << out;
  // The views point into kRouterTools, not into the answer, so they stay valid after `out` is
  // gone.
  EXPECT_EQ(parseMissingTools(out), std::vector<std::string_view>{"ln"}) << out;

  // The real shell's answer now goes through the whole check, which must suggest the package,
  // coreutils-ln, and not the tool's name.
  TestShell t;
  t.router.answer = [&](const std::string&) { return out; };
  t.useRouter();
  EXPECT_EQ(checkEnvironment(*t.sh).text(),
            "на роутере не хватает программ: ln. Установите их: opkg update && opkg install "
            "coreutils-ln — и запустите установщик снова");

  // Without Entware's folder nothing else is asked about.
  BusyBoxBed bare;
  // The folder named here does not exist, so the other branch of the question answers.
  bare.move("/opt/bin", bare.file("absent"));
  EXPECT_FALSE(hasLine(bare.run(environmentCommand()), "OPT_OK"));
}

TEST(Prerequisites, TheQuestionAskedOfARealBusyBoxShell) {
  NEED_BUSYBOX();
  // A search path with the BusyBox applets the question runs, and an opkg
  // that answers like an ARM router's.
  BusyBoxBed dir(kProbeApplets);
  dir.standIn("opkg", "echo 'arch all 1'\necho 'arch aarch64-3.10 10'\n");
  // Run anew after each change to the bed, since the answer depends on the start-stop-daemon found
  // at that moment.
  const auto ask = [&] { return dir.run(prerequisitesCommand(), "", true); };
  std::string out = ask();
  Prerequisites p = parsePrerequisites(out);
  EXPECT_EQ(p.architectures, std::vector<std::string>{"aarch64-3.10"}) << out;
  // The bed has no start-stop-daemon yet: the shell's complaint about that is the tool check's
  // business and must not look like a refused option.
  EXPECT_EQ(p.ssd_refusal, "") << out;
  // df is asked about the real /opt of this machine, so a figure can be expected just where that
  // folder exists.
  if (access("/opt", F_OK) == 0) {
    EXPECT_GE(p.free_kib, 0) << out;
  }

  // BusyBox's own start-stop-daemon, which has no -O, is caught by its
  // words; dpkg's takes every option and starts nothing.
  dir.applet("start-stop-daemon");
  out = ask();
  // The same words as in the canned BusyBox answer above; if another BusyBox phrases its refusal
  // differently, this is where it shows.
  EXPECT_EQ(parsePrerequisites(out).ssd_refusal, "start-stop-daemon: invalid option -- 'O'")
      << out;
  // The init script stops the service without start-stop-daemon: one that
  // refuses -K but takes the start options blocks nothing.
  dir.standIn("start-stop-daemon",
               "case \"$1\" in -K) echo \"start-stop-daemon: invalid option -- 'K'\"; exit 1;; esac\n"
               "echo 'Would start /bin/sh -c : .'\n");
  out = ask();
  EXPECT_EQ(parsePrerequisites(out).ssd_refusal, "") << out;
  // The first of the two places that holds an executable is tried; on a machine with neither, this
  // part checks nothing.
  for (const char* dpkg : {"/sbin/start-stop-daemon", "/usr/sbin/start-stop-daemon"}) {
    if (access(dpkg, X_OK) != 0) continue;
    dir.link("start-stop-daemon", dpkg);
    out = ask();
    p = parsePrerequisites(out);
    EXPECT_EQ(p.ssd_refusal, "") << out;
    break;
  }
}

// Anyone on a router may write in /tmp: the probe, run as root, must not
// write through a link planted there under a name known in advance.
TEST(Prerequisites, TheWriteProbeFollowsNoPlantedLink) {
  NEED_BUSYBOX();
  // No opkg is put in here: without ARCH lines the answer is still complete for what this test
  // reads.
  BusyBoxBed dir(kProbeApplets);
  const std::string target = dir.file("planted-target");
  // The probe's fixed beginning without its random ending, that is, a name that could be known in
  // advance.
  const std::string planted = "/tmp/.torlen-probe";
  // The link's target does not exist, so a write through the link would create it. symlink fails
  // when the name is taken, and the test then skips rather than touch a file that is not its own.
  if (symlink(target.c_str(), planted.c_str()) != 0) GTEST_SKIP() << planted << " exists";
  const std::string out = dir.run(prerequisitesCommand(), "", true);
  // Removed before any check can end the test, so that a failure leaves no link in /tmp to make
  // later runs skip.
  unlink(planted.c_str());
  EXPECT_NE(access(target.c_str(), F_OK), 0) << "written through a planted link";
  const std::vector<std::string_view> unwritable = parsePrerequisites(out).unwritable;
  // Shows that the probe did write to /tmp; had it failed there, the missing target file above
  // would prove nothing.
  EXPECT_EQ(std::count(unwritable.begin(), unwritable.end(), "/tmp"), 0) << out;
  // Nothing of this probe stays behind (other tests may be probing /tmp
  // meanwhile, each under a name of its own).
  const std::string command = prerequisitesCommand();
  // The name is cut out of the command because the function that makes it is private to
  // preflight.cc; within one process it is the name the run above used.
  const size_t at = command.find(".torlen-probe-");
  ASSERT_NE(at, std::string::npos) << command;
  // The random part is 8 bytes written as two hexadecimal digits each, hence 16 characters; a
  // change to its length has to be made here too.
  const std::string name = command.substr(at, std::string(".torlen-probe-").size() + 16);
  EXPECT_NE(access(("/tmp/" + name).c_str(), F_OK), 0) << name << " left in /tmp";
}

}  // namespace
}  // namespace torlen
