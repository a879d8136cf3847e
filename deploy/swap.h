// The router side of a reinstallation that never leaves the router worse
// than it found it.  The new executable and init script are uploaded
// beside the installed ones and verified while the old service runs; then
// one script on the router, detached from the installer's session (a
// session that drops cannot stop it halfway), stops the old service,
// keeps its files, renames the new ones into place and starts the new
// service, putting the previous files back and starting them when the new
// service does not start.  The installer waits for that script's report.
// An installation lock keeps a second installer off the router meanwhile,
// and whatever a cut run left behind goes when the next run takes the lock.
// Main sequence only; everything goes through the one shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "remote/shell.h"
#include "util/error.h"

namespace torlen {

/// The command that takes the installation lock and then clears what a cut
/// run left: a previous file whose installed one is missing (a swap cut by
/// a power loss) is put back, and every other staged or kept file, the
/// swap script's files and import bodies are removed.  It prints the line
/// LOCK_OK once the lock is taken, LOCK_HELD when a live installation holds
/// it (its shell, or its swap script), else what the router said.
std::string lockCommand();

/// Runs lockCommand.  Fails with "на роутере уже идёт другая установка …"
/// when another installation holds the lock, with the router's words when
/// the lock cannot be taken, or with the exchange's error.
Error lockInstallation(Shell& sh);

/// Lets go of the lock when this run holds it, and removes what a failed
/// run staged (unless its swap script still runs).  Fails only when the
/// exchange failed.
Error unlockInstallation(Shell& sh);

/// The swap script, as uploaded to kSwapScriptPath.  "swap" puts the
/// staged files in place of the installed ones and starts them, "back"
/// puts the kept previous ones back and starts them.  It prints its steps,
/// each line after a word (STOP, KEPT, START, LOG, BACK, MOVE), and last one
/// line "END <how>".
std::string swapScript();

/// How a run of the swap script ended.
enum class SwapEnd {
  kStarted,      // swap: the new service started
  kFailed,       // swap: the new service did not start, nothing to go back to
  kBack,         // the previous service runs again
  kBackFailed,   // the previous files are back, but their start failed
  kNone,         // back: no previous files were kept
  kStopFailed,   // the old service could not be stopped; nothing was moved
  kBlocked,      // a folder stands where a file must go; nothing was moved
  kUnfinished,   // no end was reported in time (the script may still run)
};

/// What the swap script reported.
struct SwapReport {
  SwapEnd end = SwapEnd::kUnfinished;
  /// The words after END (the blocked path, or the unknown end).
  std::string detail;
  /// The installed files were kept as the previous version (KEPT).
  bool kept = false;
  /// The lines after START, BACK, STOP and MOVE, and those after LOG (the
  /// service log's last lines after a failed start).
  std::vector<std::string> start, back, stop, move, log;
};

/// The command that runs the swap script in `mode` ("swap" or "back")
/// detached from the session and prints its output once it has ended (or
/// after a minute).
std::string swapCommand(std::string_view mode);

/// Reads the swap script's report from what swapCommand printed.
SwapReport parseSwapReport(std::string_view answer);

/// Runs the swap script in `mode` and reads its report.  Fails only when
/// the exchange failed.
Error runSwap(Shell& sh, std::string_view mode, SwapReport* report);

/// The command that removes the previous files and the swap script's
/// files once the new service has proved itself.
std::string commitCommand();

}  // namespace torlen
