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
#include <string_view>

#include "cmd/torlen-keenetic-installer/flags.h"
#include "configure/panel.h"
#include "remote/shell.h"
#include "remote/upload.h"
#include "util/error.h"

namespace torlen {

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
};

/// The sequence's own waits (the exchanges' are the shell's).  The defaults
/// are the installer's; test programs shorten them.
struct StageTimings {
  /// After each status request that found the panel not yet up.
  std::chrono::milliseconds panel_pause = kPanelPause;
};

/// Runs the sequence with the options as the entry completed them.
/// Returns the error that ended the installation (its text is the final
/// wording), or none after the report went to the sink.  The lock is let
/// go on every way out once taken, while the shell is in step.
Error runStages(Shell& sh, const Options& options, const StageSink& sink,
                const StageTimings& timings = {});

}  // namespace torlen
