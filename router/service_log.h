// The router service's log as an error line shows it: its last lines, read
// on the router, joined and escaped as all router text.  The deployment
// (a start that failed) and the panel wait (a service that ended after
// its start) both end with it.  Main sequence only; the log is read
// through the one shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "remote/shell.h"

namespace torlen {

/// How many of the log's last lines an error shows.
inline constexpr int kLogLines = 5;

/// The service's last log lines as an error's tail: "; журнал службы
/// <path>: «line | line»", escaped and cut like all router text, or "; …
/// пуст" for an empty or missing log, or "" when the exchange failed.
std::string serviceLogNote(Shell& sh);

/// The same tail made of the given log lines.
std::string logNote(const std::vector<std::string_view>& lines);

}  // namespace torlen
