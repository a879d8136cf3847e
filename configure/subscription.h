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

/// Trims the link, opens the body file (in /opt/tmp, else /tmp) on the
/// router shell's descriptor 3 and removes its name at once
/// (openBodyCommand), uploads the body through the descriptor and posts it
/// to the panel with the token (importCommand), which closes the
/// descriptor.  The body holds the link, a credential: it never has a name
/// on the router's storage while it is there, and a session that ends at
/// any moment takes it along with the shell.  Fails with the first
/// folder's error when neither could take the body, with a failed
/// exchange's error, or with "панель вернула код %s" when the answer is
/// not the code 200 (httpCode).
Error importBundle(Shell& sh, std::string_view token, std::string_view link);

/// Where the upload writes the body and curl reads it: descriptor 3, which
/// the shell holds open.
inline constexpr std::string_view kBodyDescriptor = "/proc/self/fd/3";

/// The command that removes a body left by an earlier run from both
/// folders, creates the body file at body_path, private and new, on the
/// shell's descriptor 3 and removes its name; it prints BODY_OPEN when all
/// of that worked.
std::string openBodyCommand(std::string_view body_path);

/// The import command: it checks the size of the body behind descriptor 3
/// against body_size and lets curl read the body from the descriptor; a
/// short body prints "SHORT_BODY <size>" instead.  Either way it closes
/// the descriptor.
std::string importCommand(std::string_view token, uint64_t body_size);

/// Posts the catalogue synchronisation and then the split policy; the
/// second is sent also when the first failed, while the shell is usable.
/// Fails with the first failure: a failed exchange's error (time-out,
/// closed session, the shell out of step), or "<request>: панель вернула
/// код N" when the panel's status code is not 2xx.
Error enableDefaultPresets(Shell& sh, std::string_view token);

/// The command that switches "auto_start" on in the service's
/// configuration file, textually, through a checked temporary file renamed
/// over it; the file keeps its mode and owner, and a configuration that is
/// a symbolic link stays one, its target edited.  It prints AUTOSTART_ON
/// when the member is on afterwards.  (Public for the tests, which run it
/// in BusyBox.)
std::string autostartCommand();

/// Runs autostartCommand; fails when the exchange failed or when
/// "auto_start" is not on afterwards.
Error enableAutostart(Shell& sh);

}  // namespace torlen
