// The removal of the service from the router.  Under the installation lock
// (deploy/swap.h: taking it also clears what a cut run left), the service
// is stopped by its own init script (whatever copy is left, by SIGKILL),
// then every file of router/layout.h's kInstallerFiles and the service's
// run folder go; with `purge`, its configuration with the admin token, its
// state and its log too.  Nothing is removed while the service still runs.
// A router without the service is a success that says so; a second removal
// finds nothing.  Main sequence only; everything goes through the one
// shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "install/outcome.h"
#include "install/stages.h"
#include "remote/shell.h"
#include "util/error.h"

namespace torlen {

/// The command that removes the service.  It prints "FOUND" when anything
/// it removes was there, the init script's words after "STOP", then
/// "RUNNING" when the service could not be stopped (and removes nothing),
/// else "RM <words>" for each line rm said and "LEFT <path>" for each
/// path still there afterwards, and last "REMOVED".
std::string uninstallCommand(bool purge);

/// What uninstallCommand's answer tells.
struct Removal {
  bool found = false;
  bool still_running = false;
  bool finished = false;
  std::vector<std::string> stop, rm, left;
};
Removal parseRemoval(std::string_view answer);

/// Removes the service (see above) and hands the outcome (kRemoved or
/// kAbsent) and the report to the sink.  Fails with Entware missing, the
/// lock held, a service that would not stop ("остановка службы: …"), or
/// files left ("удаление службы: …").
Error runUninstall(Shell& sh, bool purge, const StageSink& sink);

/// The removal's report: its lines each end in "\n".
std::string uninstallReport(bool removed, bool purge);

}  // namespace torlen
