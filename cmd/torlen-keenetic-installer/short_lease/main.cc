// The installer with a 20 s lease on the router's installation lock (the
// installer's is kLeaseSeconds), so that the end-to-end test of a link
// that dropped silently sees the lease lapse in seconds.  A test program
// only: the installer itself has no way to change its lease.
#include "cmd/torlen-keenetic-installer/entry.h"
#include "cmd/torlen-keenetic-installer/install.h"

namespace torlen {
namespace {

Error runShortLease(const Options& o) {
  RunLimits limits;
  limits.stages.swap.lease = std::chrono::seconds(20);
  return run(o, limits);
}

}  // namespace
}  // namespace torlen

int main(int argc, char** argv) { torlen::entry(argc, argv, torlen::runShortLease); }
