#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "configure/panel.h"
#include "util/test_support.h"

namespace torlen {
namespace {

TEST(WaitPanel, TheStatusRequestIsMadeOnlyWhileTheServiceRuns) {
  if (access("/bin/busybox", X_OK) != 0) GTEST_SKIP() << "no /bin/busybox";
  // The typed line run by a real shell, with pidof and curl stand-ins on
  // its search path: curl answers 401, like any listener asking for a
  // password.
  TempDir dir;
  writeFile(dir.file("curl"), "#!/bin/busybox sh\necho -n 401\n");
  for (const char* running : {"yes", "no"}) {
    SCOPED_TRACE(running);
    writeFile(dir.file("pidof"), std::string("#!/bin/busybox sh\n") +
                                     (std::string(running) == "yes" ? "echo 42\n" : "exit 1\n"));
    for (const char* f : {"curl", "pidof"}) ASSERT_EQ(chmod(dir.file(f).c_str(), 0755), 0);
    std::string q;
    for (char c : panelWaitCommand()) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string out =
        commandOutput("PATH='" + dir.path().string() + "' /bin/busybox sh -c '" + q + "'");
    EXPECT_EQ(out, std::string(running) == "yes" ? "401" : "NO_SERVICE\n");
  }
}

}  // namespace
}  // namespace torlen
