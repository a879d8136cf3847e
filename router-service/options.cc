/*
 * Scans the arguments from left to right into a local Options that starts with the defaults and is
 * copied out after they have all been accepted. If a flag is repeated, its last value wins.
 */
#include "options.h"

#include <string_view>

namespace svc {

bool parseOptions(int argc, const char* const* argv, Options* out, std::string* err) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') {
      *err = "unexpected argument " + std::string(arg);
      return false;
    }
    arg.remove_prefix(arg.substr(0, 2) == "--" ? 2 : 1);
    // Without '=' find() gives npos and the name is the whole argument; a name shorter than `arg`
    // therefore means a value is attached. "listen=a:1" splits into "listen" and "a:1".
    std::string_view name = arg.substr(0, arg.find('='));
    if (name == "h" || name == "help") {
      o.help = true;
      continue;
    }
    std::string* target = nullptr;
    if (name == "log-file") target = &o.logFile;
    else if (name == "config-dir") target = &o.configDir;
    else if (name == "listen") target = &o.listen;
    if (!target) {
      *err = "unknown flag -" + std::string(name);
      return false;
    }
    if (name.size() < arg.size()) {
      *target = std::string(arg.substr(name.size() + 1));
    } else if (i + 1 < argc) {
      *target = argv[++i];
    } else {
      *err = "flag -" + std::string(name) + " needs a value";
      return false;
    }
    // Catches both "-listen=" and an empty string passed as the next argument.
    if (target->empty()) {
      *err = "flag -" + std::string(name) + " needs a value";
      return false;
    }
  }
  *out = o;
  return true;
}

const char* usageText() {
  return "usage: torlen-keenetic [-log-file PATH] [-config-dir DIR] [-listen ADDR:PORT]\n"
         "  -log-file PATH     request log (default /opt/var/log/torlen/keenetic.log)\n"
         "  -config-dir DIR    token and configuration (default /opt/etc/torlen)\n"
         "  -listen ADDR:PORT  HTTP address (default 0.0.0.0:8090)\n";
}

}  // namespace svc
