// The process-wide debug switch and the sink of trace lines.  The entry
// sets both once, right after option parsing and before any other thread
// exists; afterwards they are only read (by the command exchange and the
// upload, which then hand one trace line per exchange to the sink).
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace torlen {

void setDebugSwitch(bool on);
bool debugSwitch();

/// Where trace lines go; the entry points it at standard error.  Without a
/// sink, trace lines are dropped.
using TraceSink = void (*)(std::string_view line);
void setTraceSink(TraceSink sink);

/// Hands `line` (which ends in a line feed) to the sink.
void traceLine(std::string_view line);

/// An error as a trace line shows it: its text, or "<nil>" for none.
inline std::string traceError(const Error& err) {
  return err ? err.text() : std::string("<nil>");
}

}  // namespace torlen
