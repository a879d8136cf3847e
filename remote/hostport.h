// Splitting "host:port" router addresses.  The installer joins the host and
// port texts with ":" as they stand and splits the result again before it
// connects, so a host that already carries a port ("1.2.3.4:22") is refused
// with a clear error instead of silently dialling something else.  The rules
// are those of Go's net.SplitHostPort, error texts included.  Pure function;
// any thread may call it.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace torlen {

/// Splits `hostport` ("host:port", "[v6addr]:port") into host and port.
/// Exactly one colon may stand outside square brackets; the port may be
/// empty ("host:" gives port "").  On failure *host and *port are cleared and
/// the error reads "address <hostport>: <reason>", e.g. "address
/// 1.2.3.4:22:22: too many colons in address".
Error splitHostPort(std::string_view hostport, std::string* host, std::string* port);

}  // namespace torlen
