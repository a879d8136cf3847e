// The installer with short limits for reaching the router (2 s for the TCP
// connection, 3 s for the handshake and login), so that the end-to-end test
// of a peer that never speaks SSH sees the bound hold in seconds.  A test
// program only: the installer itself has no way to change its limits.
#include "cmd/torlen-keenetic-installer/entry.h"
#include "cmd/torlen-keenetic-installer/install.h"

namespace torlen {
namespace {

Error runShortLimits(const Options& o) {
  using namespace std::chrono_literals;
  RunLimits limits;
  limits.dial = DialLimits{.connect = 2s, .login = 3s};
  return run(o, limits);
}

}  // namespace
}  // namespace torlen

int main(int argc, char** argv) { torlen::entry(argc, argv, torlen::runShortLimits); }
