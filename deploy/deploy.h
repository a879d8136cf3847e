// The deployment stage: puts the router service onto the router and starts
// it, as the steps the installation sequence calls in order (it prints the
// progress lines between them):
//   prepareExecutable  the embedded payload checked, hashed and measured in
//                      one unpacking pass, before anything is done on the
//                      router (nothing unpacked is kept);
//   uploadExecutable   the executable unpacked again as it is uploaded
//                      beside the installed one, and its SHA-256 compared;
//   installService     the init script and the swap script uploaded
//                      beside the installed ones, the folders created and
//                      the new files made executable;
//   startService       the swap (swap.h): the old service stopped, the new
//                      files renamed into place and started, the previous
//                      ones back and started when the new service does not
//                      start;
//   restorePrevious    the previous version back, when the new service's
//                      panel never answered;
//   commitService      the previous files removed once it did.
// Until startService nothing the old service needs is touched.  Each
// failing step's error carries its final wording.  Main sequence only;
// everything on the router goes through the one shell.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "remote/shell.h"
#include "remote/upload.h"
#include "deploy/swap.h"
#include "util/error.h"

namespace torlen {

/// The service executable, ready for upload: its gzip data, checked, and
/// what the check found.
struct Executable {
  /// The gzip data; it must stay valid while the executable is used (the
  /// embedded payload always is).
  std::span<const uint8_t> payload;
  /// The unpacked size in bytes.
  uint64_t size = 0;
  /// SHA-256 as the router's sha256sum prints it.
  std::string digest;
};

/// Checks the gzip `payload` (the embedded one by default) in one
/// unpacking pass and records its digest and size; keeps no unpacked bytes.
Error prepareExecutable(Executable* out);
Error prepareExecutable(std::span<const uint8_t> payload, Executable* out);

/// Uploads the executable to /opt/bin/torlen-keenetic.new, unpacking it as
/// the lines go out, and compares the router's SHA-256 of the file with
/// its digest.  Damage found while unpacking (which the check in
/// prepareExecutable rules out) ends the upload with prepareExecutable's
/// wording.  `progress` hears of the upload as it goes.
Error uploadExecutable(Shell& sh, const Executable& exe, UploadProgress progress = {});

/// Uploads the init script (the embedded one by default) with LF line ends
/// and the swap script beside the installed ones, creates the service's
/// folders and makes the new files executable.  A folder or mode the
/// router refuses fails the step with the router's words.
Error installService(Shell& sh);
Error installService(Shell& sh, std::string_view init_script);

/// Confirms that a version brought back runs: its panel answers.
using Confirm = std::function<Error()>;

/// Swaps the new service in and starts it (swap.h).  A start that the init
/// script does not report as "started" or "already running" of the
/// installed file fails the step as "запуск службы: …" with the script's
/// words and the service log's last lines, and says whether the previous
/// version runs again (once `confirm` says so).  *kept_previous tells
/// whether a previous version is kept for restorePrevious.
Error startService(Shell& sh, bool* kept_previous, const Confirm& confirm = {},
                   SwapTimings timings = {});

/// After `failure` of the new service (its process ended before its panel
/// answered): puts the kept version back and starts it.  Returns `failure`
/// with what became of the previous version appended (running only once
/// `confirm` says so); on a shell out of step (the session ended)
/// `failure` is returned as it is.
Error restorePrevious(Shell& sh, const Error& failure, const Confirm& confirm = {},
                      SwapTimings timings = {});

/// Removes the kept version's files and the swap script's once the new
/// service has proved itself, after the new files are on the disk.  Fails
/// when the exchange failed or the router did not confirm it.
Error commitService(Shell& sh);

}  // namespace torlen
