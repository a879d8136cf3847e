/*
 * Fetches the end of the log through the shell and words it as the tail of an error message; a
 * failed exchange adds nothing to that message.
 */
#include "router/service_log.h"

#include "router/layout.h"
#include "util/text.h"

namespace torlen {

std::string logNote(const std::vector<std::string_view>& log_lines) {
  const std::string lines = routerLines(log_lines, 400);
  if (lines.empty()) return concat({"; журнал службы ", kLogPath, " пуст"});
  return concat({"; журнал службы ", kLogPath, ": «", lines, "»"});
}

std::string serviceLogNote(Shell& sh) {
  // With tail's own complaint discarded, a missing log gives no lines and is reported as empty.
  CommandResult r = sh.run(concat({"tail -n ", std::to_string(kLogLines), " ", kLogPath,
                                   " 2>/dev/null"}));
  if (r.err) return std::string();
  return logNote(terminalLines(r.out));
}

}  // namespace torlen
