// The entry's probe: the installer's entry with a stand-in for the
// installation sequence that prints what the entry handed over (and the
// debug switch) to standard output, and fails when the host is "fail", so
// the entry's end-to-end tests see its wiring without a router.
#include <string>

#include "cmd/torlen-keenetic-installer/console.h"
#include "cmd/torlen-keenetic-installer/entry.h"
#include "util/debug.h"
#include "util/text.h"

namespace torlen {
namespace {

Error probeRun(const Options& o) {
  auto onOff = [](bool v) { return v ? "true" : "false"; };
  std::string line = "run host=" + quote(o.host) + " port=" + quote(o.port) +
                     " user=" + quote(o.user) + " password=" + quote(o.password) +
                     " bundle=" + quote(o.bundle) + " presets=" + onOff(o.presets) +
                     " autostart=" + onOff(o.autostart) +
                     " debug=" + onOff(debugSwitch()) + "\n";
  console::writeAll(console::kStdout, line);
  if (o.host == "fail") return Error::New(Error::Kind::kFailed, "стадия: отказ");
  return Error();
}

}  // namespace
}  // namespace torlen

int main(int argc, char** argv) { torlen::entry(argc, argv, torlen::probeRun); }
