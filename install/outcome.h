// What a run did to the router, as a machine reads it: the installation,
// the rerun that found the service current, the dry run and the removal
// each end in one Outcome handed to the sink (stages.h) before their
// report.  Plain data; any thread.
#pragma once

#include <string>

namespace torlen {

/// What the installed service looked like to a run that read it without
/// changing it (inspect.h).
struct InstalledService {
  /// The executable is there, as a file.
  bool installed = false;
  /// Its SHA-256 is that of the executable the installer carries.
  bool same_executable = false;
  /// The init script is there and is the one the installer carries.
  bool same_init_script = false;
  /// The service's process runs.
  bool running = false;
  /// Its panel answered the status request.
  bool panel = false;

  /// Nothing would change by reinstalling: the same files, and a panel
  /// that answers.
  bool current() const { return installed && same_executable && same_init_script && panel; }
};

struct Outcome {
  enum class Status {
    kInstalled,  // the service was installed (or reinstalled) and answers
    kCurrent,    // it was already the carried version and answered: left alone
    kChecked,    // dry run: an installation could proceed; nothing changed
    kRemoved,    // the service's files were removed
    kAbsent,     // there was nothing to remove
  };
  Status status = Status::kInstalled;
  /// The admin token (kInstalled, kCurrent).
  std::string token;
  /// The subscription link was imported.
  bool imported = false;
  /// Anything on the router changed: the service's files, its processes
  /// or its configuration.
  bool changed = false;
  /// What the dry run found (kChecked), or what the rerun found (kCurrent).
  InstalledService found;
  /// The removal took the configuration and the token too.
  bool purged = false;
};

/// The status as one lower-case word: "installed", "current", "checked",
/// "removed", "absent".
const char* statusWord(Outcome::Status status);

}  // namespace torlen
