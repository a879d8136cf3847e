// The dry run: the checks of an installation, up to the point where it
// would change the router, and a report of what it would do.  It connects
// as an installation does (the caller's shell), checks Entware, the
// processor, the tools, the writable folders and the space with the very
// commands an installation runs, then reads the installed service
// (inspect.h).  It takes no lock, uploads nothing and starts or stops no
// service; what it leaves on the router is what it found.  The writability
// probe writes a file of a fresh name in each folder and removes it at
// once; start-stop-daemon's option test starts at most a shell that ends
// at once (deploy/preflight.h).  Main sequence only.
#pragma once

#include <string>
#include <string_view>

#include "install/outcome.h"
#include "install/stages.h"
#include "remote/shell.h"
#include "util/error.h"

namespace torlen {

/// Runs the dry run.  Fails
/// where an installation would fail before changing anything, with the
/// same error; else hands the outcome (kChecked) and the report to the
/// sink.
Error runDryRun(Shell& sh, const StageSink& sink);

/// The dry run's report: its lines each end in "\n".
std::string dryRunReport(const InstalledService& found);

}  // namespace torlen
