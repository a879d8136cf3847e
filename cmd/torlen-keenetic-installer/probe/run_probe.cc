// Stands in for the installation sequence in the entry's end-to-end tests:
// prints what the entry handed over (and the debug switch) to standard
// output, and fails when the host is "fail", so the tests see the entry's
// wiring without a router.
#include <string>

#include "cmd/torlen-keenetic-installer/console.h"
#include "cmd/torlen-keenetic-installer/install.h"
#include "util/text.h"
#include "util/debug.h"

namespace torlen {


Error run(const std::string& host, const std::string& port,
          const std::string& user, const std::string& password,
          const std::string& bundle, bool presets, bool autostart) {
  auto onOff = [](bool v) { return v ? "true" : "false"; };
  std::string line = "run host=" + quote(host) + " port=" + quote(port) +
                     " user=" + quote(user) + " password=" + quote(password) +
                     " bundle=" + quote(bundle) + " presets=" + onOff(presets) +
                     " autostart=" + onOff(autostart) +
                     " debug=" + onOff(debugSwitch()) + "\n";
  console::writeAll(console::kStdout, line);
  if (host == "fail") return Error::New("стадия: отказ");
  return Error();
}

}  // namespace torlen
