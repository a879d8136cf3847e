// The installer with short waits on the router: 8 s for an ordinary
// command (the installer's: 30 s), 20 s for one allowed longer, the
// subscription import among them (75 s), and a 6 s wait for the panel with
// 100 ms between its status requests (60 s, each second).  The end-to-end tests of a slow import, an import
// never answered and a panel that never comes up see those bounds hold
// without sitting out the installer's own.  Reaching the router keeps the
// installer's limits.  A test program only: the installer itself has no
// way to change them.
#include "cmd/torlen-keenetic-installer/entry.h"
#include "cmd/torlen-keenetic-installer/install.h"

namespace torlen {
namespace {

Error runShortWaits(const Options& o) {
  using namespace std::chrono_literals;
  RunLimits limits;
  limits.shell.run_limit = 8s;
  limits.shell.long_run_limit = 20s;
  limits.stages.panel = {.limit = 6s, .pause = 100ms};
  return run(o, limits);
}

}  // namespace
}  // namespace torlen

int main(int argc, char** argv) { torlen::entry(argc, argv, torlen::runShortWaits); }
