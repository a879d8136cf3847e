// The service's command line.  The init script starts it with
// "-log-file <path>"; the other flags move its files and its port for tests.
// Flags are written "-name value" or "-name=value" (also with "--").
// Pure; called once by main.
#pragma once

#include <string>

namespace svc {

struct Options {
  std::string logFile = "/opt/var/log/torlen/keenetic.log";
  std::string configDir = "/opt/etc/torlen";
  std::string listen = "0.0.0.0:8090";
  bool help = false;
};

/// Parses argv[1..argc-1].  On failure returns false and says why in `err`.
bool parseOptions(int argc, const char* const* argv, Options* out, std::string* err);

/// The usage text for -h.
const char* usageText();

}  // namespace svc
