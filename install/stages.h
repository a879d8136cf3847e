// The installation sequence on an open shell: Entware, the installation
// lock, the router's prerequisites with the choice of payload, the
// deployment, the wait for the panel with the way back to the previous
// version, the commit, the admin token, the subscription block and the
// final report, then the lock let go.  It stops at the first failure,
// except for the optional steps after the import (the presets, autostart),
// which warn and let the report come.
//
// Everything meant for the operator goes to the sink; the sequence never
// writes to the console itself.  Main sequence only; everything on the
// router goes through the one shell, which the caller opened and closes.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "configure/panel.h"
#include "deploy/swap.h"
#include "install/outcome.h"
#include "remote/shell.h"
#include "remote/upload.h"
#include "util/error.h"

namespace torlen {

/// What the installation is asked to do, as the operator chose it.
struct InstallRequest {
  /// The router's address as the final report names it.
  std::string host;
  /// The subscription link; a blank one imports nothing.
  std::string bundle;
  /// After an import: switch the default presets on, and the automatic
  /// start.
  bool presets = true;
  bool autostart = true;
  /// Leave a service that is already current (same executable and init
  /// script, its panel answering) as it is.
  bool update = false;
};

/// Where the sequence's output goes.  Every member may be empty (nothing is
/// shown).
struct StageSink {
  /// A progress line ("→ …", without line end), before its stage starts.
  std::function<void(std::string_view line)> progress;
  /// A best-effort step that failed: "⚠ <what>: <cause> — <remedy>",
  /// without line end.  The installation goes on to the final report.
  std::function<void(std::string_view line)> warning;
  /// The final report (finalReport), its lines ending in "\n".
  std::function<void(std::string_view text)> report;
  /// Hears of the executable's upload as it goes.
  UploadProgress upload;
  /// Called before the run first changes the service on the router (the
  /// swap, the import, the removal), so that a failure later can tell
  /// whether the router was changed.
  std::function<void()> changing;
  /// The outcome of a run that succeeded, just before its report.
  std::function<void(const Outcome& outcome)> outcome;
};

/// How long the sequence waits for the router's slow steps.
struct StageTimings {
  PanelTimings panel;
  SwapTimings swap;
};

/// Runs the sequence for `request`.  With `update`, a service found current
/// (inspect.h) is left as it is: nothing is uploaded, stopped or started,
/// and the sequence goes on with the token.
/// Returns the error that ended the installation (its text is the final
/// wording), or none after the report went to the sink.  The lock is let
/// go on every way out once taken, while the shell is in step.
Error runStages(Shell& sh, const InstallRequest& request, const StageSink& sink,
                const StageTimings& timings = {});

}  // namespace torlen
