/*
 * Holds the switch and the sink in plain globals without a lock; traceLine looks only at the sink,
 * so checking the switch is left to callers.
 */
#include "util/debug.h"

namespace torlen {
namespace {
bool g_debug = false;
TraceSink g_sink = nullptr;
}  // namespace

void setDebugSwitch(bool on) { g_debug = on; }
bool debugSwitch() { return g_debug; }

void setTraceSink(TraceSink sink) { g_sink = sink; }

void traceLine(std::string_view line) {
  if (g_sink) g_sink(line);
}

}  // namespace torlen
