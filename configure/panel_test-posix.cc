#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "configure/panel.h"
#include "util/busybox_test_support.h"

namespace torlen {
namespace {

TEST(WaitPanel, TheStatusRequestIsMadeOnlyWhileTheServiceRuns) {
  NEED_BUSYBOX();
  // The typed line run by a real shell, with pidof and curl stand-ins on
  // its search path: curl answers 401, like any listener asking for a
  // password.
  BusyBoxBed dir;
  dir.standIn("curl", "echo -n 401\n");
  for (const char* running : {"yes", "no"}) {
    SCOPED_TRACE(running);
    dir.standIn("pidof", std::string(running) == "yes" ? "echo 42\n" : "exit 1\n");
    const std::string out = dir.run(panelWaitCommand());
    EXPECT_EQ(out, std::string(running) == "yes" ? "401" : "NO_SERVICE\n");
  }
}

}  // namespace
}  // namespace torlen
