// The router side of a reinstallation that never leaves the router worse
// than it found it.  The new executable and init script are uploaded
// beside the installed ones and verified while the old service runs; then
// one script on the router (assets/torlen-swap), detached from the
// installer's session (a session that drops cannot stop it halfway), keeps
// the installed version, stops the old service, renames the new files over
// the installed ones and starts the new service, putting the kept version
// back and starting it when the new service does not start.  The kept
// version stays until a run confirms its new one (commitService); until
// then it is the way back of every later run.
//
// An installation lock keeps a second installer off the router meanwhile
// (assets/torlen-install, typed as one command): it names the installer's
// shell with a lease that the installer renews at each step, so that a
// link that dropped silently (its shell kept alive by the SSH server) does
// not keep others out for long.  Whatever a cut run left behind goes when
// the next run takes the lock.  Main sequence only; everything goes
// through the one shell.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "remote/shell.h"
#include "util/error.h"

namespace torlen {

/// Seconds of an installation's lease on the lock (SwapTimings::lease).
/// The installer renews it before every step, and no step but the upload
/// (which keeps it while the staged executable grows) takes longer.
inline constexpr int kLeaseSeconds = 180;

/// The command that runs `program` (a router-side script) in a child of
/// the installer's shell with `args`: the script, its comments left out,
/// compressed and in Base64 on the command line, so that every command
/// stands on its own (no function or variable of an earlier one is used).
std::string programCommand(std::string_view program, std::string_view args);

/// Takes the installation lock and clears what a cut run left (staged
/// files, the swap's files, import bodies; a kept version stays).  Fails
/// with "на роутере уже идёт другая установка …" (saying how long a
/// lapse can take) when another installation holds it, with the router's
/// words when the lock cannot be taken, or with the exchange's error.
/// *ended is set when the lock was taken from an installation whose lease
/// had lapsed and whose session was ended (its process number).  The
/// lease lasts `lease` from now.
Error lockInstallation(Shell& sh, std::chrono::seconds lease, std::string* ended);

/// Fails as lockInstallation does when another installation holds the
/// lock; changes nothing (a dry run).
Error peekInstallationLock(Shell& sh);

/// Renews this run's lease for `lease` from now.  Fails when another run
/// has taken the lock or the exchange failed.
Error renewInstallationLock(Shell& sh, std::chrono::seconds lease);

/// Lets go of the lock when this run holds it, and removes what a failed
/// run staged (unless its swap script still runs).  Fails only when the
/// exchange failed.
Error unlockInstallation(Shell& sh);

/// How a run of the swap script ended.
enum class SwapEnd {
  kStarted,      // swap: the new service started
  kFailed,       // swap: the new service did not start, nothing to go back to
  kBack,         // the kept version runs again
  kBackFailed,   // the kept files are back, but their start failed
  kNone,         // back: no version was kept
  kStopFailed,   // the old service could not be stopped; nothing was moved
  kBlocked,      // a folder stands where a file must go; nothing was moved
  kUnwritable,   // a folder of the service takes no file; nothing was stopped
  kBusy,         // another start or stop kept the init script's lock
  kUnfinished,   // no end was reported in time (the script may still run)
};

/// What the swap script reported.
struct SwapReport {
  SwapEnd end = SwapEnd::kUnfinished;
  /// The words after END (the blocked or unwritable path, or the unknown
  /// end).
  std::string detail;
  /// A version was kept for the way back (KEPT).
  bool kept = false;
  /// The lines after START, BACK, STOP and MOVE, and those after LOG (the
  /// service log's last lines after a failed start).
  std::vector<std::string> start, back, stop, move, log;
};

/// Reads the swap script's report from its output.
SwapReport parseSwapReport(std::string_view answer);

/// How long the installer follows a swap: longer than its worst case
/// (waits for the init script's lock, two stops and two starts), polling
/// once a `poll`.  `lease` is the installation lock's lease, which every
/// step renews (the swap's wait every third of it); tests shorten it.
struct SwapTimings {
  std::chrono::milliseconds limit{std::chrono::minutes(3)};
  std::chrono::milliseconds poll{1000};
  std::chrono::seconds lease{kLeaseSeconds};
};

/// Runs the swap script in `mode` ("swap" or "back") detached from the
/// session and follows its output until its END line, until it has ended
/// without one, or until timings.limit.  Renews the lease (timings.lease)
/// meanwhile.  Fails only when an exchange failed.
Error runSwap(Shell& sh, std::string_view mode, SwapReport* report, SwapTimings timings = {});

/// The command that removes the kept version and the swap script's files
/// once the new service has proved itself, after the new files are on the
/// disk.
std::string commitCommand();

}  // namespace torlen
