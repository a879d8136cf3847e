// The subscription block: the link is uploaded to the router as a JSON body
// and posted to the panel by curl on the router, so it never appears on a
// command line; then the default presets and automatic start are switched
// on as the operator asked.  Main sequence only.
#pragma once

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
/// /tmp; a leftover body is removed first), posts it to the panel with the
/// token and removes the body file again.  Fails with the first upload's
/// error when neither upload worked, with a failed exchange's error, or
/// with "панель вернула код %s" when the answer holds no "200".
Error importBundle(Shell& sh, std::string_view token, std::string_view link);

/// Posts the catalogue synchronisation and the split policy, always both;
/// the panel's answers are not examined, only whether the exchanges
/// completed.
Error enableDefaultPresets(Shell& sh, std::string_view token);

/// Switches "auto_start" on in the service's configuration file, textually.
inline constexpr std::string_view kAutostartCommand =
    "grep -q '\"auto_start\":true' /opt/etc/torlen/keenetic.json || "
    "sed -i 's/\"auto_start\":false/\"auto_start\":true/' "
    "/opt/etc/torlen/keenetic.json";

}  // namespace torlen
