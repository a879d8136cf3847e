// The commands that carry the router-side programs: a router's terminal
// keeps at most 4,095 bytes of a line, and what the line carries must be
// the program itself, runnable by the router's shell.
#include "deploy/swap.h"

#include <gtest/gtest.h>

#include <string>

#include "deploy/payload.h"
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

}  // namespace
}  // namespace torlen
