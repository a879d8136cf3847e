// Whole lines to standard output, written at once so that a progress
// line is visible before its stage starts waiting.  Main thread.
#pragma once

#include <string_view>

namespace torlen {

/// Writes text and a line feed to standard output and flushes it.
void printLine(std::string_view text);

}  // namespace torlen
