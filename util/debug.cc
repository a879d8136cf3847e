#include "util/debug.h"

namespace torlen {
namespace {
bool g_debug = false;
}  // namespace

void setDebugSwitch(bool on) { g_debug = on; }
bool debugSwitch() { return g_debug; }

}  // namespace torlen
