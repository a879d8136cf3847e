// The final report of a successful installation.
#pragma once

#include <string>
#include <string_view>

namespace torlen {

/// The report's lines: an empty line, the success line, the panel's address
/// on the router's address, the admin token, and, when no subscription was
/// imported, the hint to import it in the panel.  Each line ends in "\n".
std::string finalReport(std::string_view host, std::string_view token,
                        bool imported);

/// The same report for a rerun that found the carried version installed
/// and answering, and left it alone: its success line says so.
std::string currentReport(std::string_view host, std::string_view token, bool imported);

}  // namespace torlen
