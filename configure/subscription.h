// The subscription block: the link is uploaded to the router as a JSON body
// and posted to the panel by curl on the router, so it never appears on a
// command line; then the default presets and automatic start are switched
// on as the operator asked.  The import's failure ends the installation;
// the presets and autostart are best-effort: their failures are reported
// by the caller as warnings.  Main sequence only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "remote/shell.h"
#include "util/error.h"

namespace torlen {

/// The import request body for an already trimmed link: {"uri":"..."} with
/// the quotation mark, the reverse solidus and U+0000..U+001F escaped and
/// everything else as it stands.
std::string importBody(std::string_view link);

/// Trims the link, uploads the body as a private file (to /opt/tmp, else
/// /tmp; a leftover body is removed first) and posts it to the panel with
/// the token (importCommand).  Fails with the first upload's error when
/// neither upload worked, with a failed exchange's error, or with "панель
/// вернула код %s" when the answer is not the code 200 (httpCode).
Error importBundle(Shell& sh, std::string_view token, std::string_view link);

/// Where curl reads the body: the descriptor the import command opens on
/// the body file.
inline constexpr std::string_view kBodyDescriptor = "/proc/self/fd/3";

/// The import command: it opens the body file on descriptor 3, checks its
/// size against body_size, removes the file and lets curl read the body
/// from the descriptor; a short file prints "SHORT_BODY <size>" instead.
/// The body holds the link, a credential: it is gone from the router's
/// storage before curl runs, whatever becomes of the request or of the
/// session.
std::string importCommand(std::string_view token, std::string_view body_path,
                          uint64_t body_size);

/// Posts the catalogue synchronisation and then the split policy; the
/// second is sent also when the first failed, while the shell is usable.
/// Fails with the first failure: a failed exchange's error (time-out,
/// closed session, the shell out of step), or "<request>: панель вернула
/// код N" when the panel's status code is not 2xx.
Error enableDefaultPresets(Shell& sh, std::string_view token);

/// The command that switches "auto_start" on in the service's
/// configuration file, textually, through a checked temporary file; it
/// prints AUTOSTART_ON when the member is on afterwards.  (Public for the
/// tests, which run it in BusyBox.)
std::string autostartCommand();

/// Runs autostartCommand; fails when the exchange failed or when
/// "auto_start" is not on afterwards.
Error enableAutostart(Shell& sh);

}  // namespace torlen
