// The deployment stage: puts the router service onto the router and starts
// it, as the steps the installation sequence calls in order (it prints the
// progress lines between them):
//   prepareExecutable  the embedded payload checked, hashed and measured in
//                      one unpacking pass, before anything is done on the
//                      router (nothing unpacked is kept);
//   stopService        an old service stopped;
//   uploadExecutable   the executable unpacked again as it is uploaded,
//                      and its SHA-256 compared;
//   installService     the init script uploaded, the folders created, both
//                      files made executable;
//   startService       the service started by its init script, and what
//                      the script said read.
// Each failing step's error carries its final wording.  Main sequence only;
// everything on the router goes through the one shell.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "remote/shell.h"
#include "remote/upload.h"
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

/// Stops a running service: the init script's stop action, then signal 9
/// to every leftover process named torlen-keenetic.  What the router
/// prints is not examined; fails, as "остановка старой службы: %w", only
/// when an exchange failed (the session ended, or the shell is out of
/// step).
Error stopService(Shell& sh);

/// Uploads the executable to /opt/bin/torlen-keenetic, unpacking it as the
/// lines go out, and compares the router's SHA-256 of the file with its
/// digest.  Damage found while unpacking (which the check in
/// prepareExecutable rules out) ends the upload with prepareExecutable's
/// wording.  `progress` hears of the upload as it goes.
Error uploadExecutable(Shell& sh, const Executable& exe, UploadProgress progress = {});

/// Uploads the init script (the embedded one by default) with LF line ends,
/// creates the service's folders and makes both files executable.
Error installService(Shell& sh);
Error installService(Shell& sh, std::string_view init_script);

/// Starts the service through its init script.  A script that says the
/// start failed ("torlen-keenetic failed") fails the step as "запуск
/// службы: …" with the script's words and the last lines of the service's
/// log (serviceLogNote).
Error startService(Shell& sh);

/// True when the init script's output says the start failed.
bool startFailed(std::string_view script_output);

/// How many of the log's last lines an error shows.
inline constexpr int kLogLines = 5;

/// The service's last log lines as an error's tail: "; журнал службы
/// <path>: «line | line»", escaped and cut like all router text, or "; …
/// пуст" for an empty or missing log, or "" when the exchange failed.
std::string serviceLogNote(Shell& sh);

}  // namespace torlen
