// The program's command line as UTF-8 text.  On POSIX that is argv as it
// came; on Windows argv holds the ANSI code page's rendering of the command
// line, where a Cyrillic password or a link with letters outside that code
// page is already lost, so the wide command line is converted instead.
// Main thread, once.
#pragma once

#include <string>
#include <vector>

namespace torlen {

/// The command line: the program name as the system passed it, then the
/// arguments, each in UTF-8.  `argc` and `argv` are main's.
std::vector<std::string> commandLine(int argc, char** argv);

}  // namespace torlen
