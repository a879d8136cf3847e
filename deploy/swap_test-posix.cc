// The commands that carry the router-side programs: a router's terminal
// keeps at most 4,095 bytes of a line, and what the line carries must be
// the program itself, runnable by the router's shell.
#include "deploy/swap.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "deploy/payload.h"
#include "remote/test_shell.h"
#include "router/layout.h"
#include "util/busybox_test_support.h"
#include "util/test_support.h"

namespace torlen {
namespace {

TEST(ProgramCommand, FitsATerminalLineAndCarriesTheProgram) {
  for (const char* args : {"take 180", "renew 180", "peek", "release", "commit"}) {
    SCOPED_TRACE(args);
    const std::string command = programCommand(installProgram(), args);
    // The exchange adds its end marker's echo to the line.
    EXPECT_LT(command.size(), 3900u);
    const std::string head = "sh -c \"$(echo ";
    ASSERT_TRUE(command.starts_with(head));
    const size_t end = command.find(' ', head.size());
    ASSERT_NE(end, std::string::npos);
    const std::string b64 = command.substr(head.size(), end - head.size());
    ASSERT_EQ(b64.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos)
        << "only Base64 between the quotes: nothing the shell would expand";
    EXPECT_TRUE(command.ends_with(std::string(" torlen-install ") + args));
    // Decoded by the system's tools, as the router's do: the program,
    // without its comments, still a valid script, still every command.
    int status = 0;
    const std::string script =
        commandOutput("echo " + b64 + " | base64 -d | gzip -dc", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(script.find("\n#"), std::string::npos);
    for (const char* word : {"lock_take", "lock_renew", "lock_release", "process_id", "sync"}) {
      EXPECT_NE(script.find(word), std::string::npos) << word;
    }
    commandOutput("printf '%s' " + shellWord(script) + " | sh -n", &status);
    EXPECT_EQ(status, 0) << "the shell takes the program";
  }
}

// The swap script writes its END and exits when it likes, a poll of its
// output among them.  Here it does so on the third poll, in the midst of
// it: as the log is read.  Each poll must either find the END or find the
// script running; a script gone without an END has died, and the swap
// would be reported unfinished.
TEST(RunSwap, AnEndWrittenAsAPollLooksIsFound) {
  NEED_BUSYBOX();
  BusyBoxBed bed;
  const std::string log = bed.file("swap.log"), pid = bed.file("swap.pid");
  bed.move(std::string(kSwapLogPath), log);
  bed.move(std::string(kSwapPidPath), pid);
  // A number that named a process, now gone: the swap's once it has ended.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  // cat as the router's, but that the third read of the log is followed at
  // once by the script's last line and its end.
  bed.standIn("cat", "for f; do /bin/busybox cat \"$f\" || exit 1; [ \"$f\" = " + shellWord(log) +
                         " ] || continue; echo x >> " + shellWord(bed.file("reads")) +
                         "; [ \"$(/bin/busybox wc -l < " + shellWord(bed.file("reads")) +
                         ")\" = 3 ] || continue; echo 'END back' >> \"$f\"; echo " +
                         std::to_string(child) + " > " + shellWord(pid) + "; done\n");

  TestShell t;
  t.router.answer = [&](const std::string& cmd) {
    // The start: the script runs (its number, this test's own, is alive)
    // and has said all but its end.
    if (cmd.starts_with("rm -f ")) {
      writeFile(log, "STOP torlen-keenetic stopped\nKEPT\nSTART torlen-keenetic failed\n"
                     "BACK torlen-keenetic started\n");
      writeFile(pid, std::to_string(getpid()) + "\n");
      return std::string();
    }
    return bed.run(cmd);
  };
  t.useRouter();
  SwapReport report;
  const SwapTimings timings = {.limit = std::chrono::seconds(20),
                               .poll = std::chrono::milliseconds(1)};
  ASSERT_TRUE(runSwap(*t.sh, "back", &report, timings).ok());
  EXPECT_EQ(report.end, SwapEnd::kBack) << report.detail;
  EXPECT_TRUE(report.kept);
  EXPECT_EQ(report.back, std::vector<std::string>{"torlen-keenetic started"});
}

}  // namespace
}  // namespace torlen
