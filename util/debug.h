// The process-wide debug switch.  The entry writes it once, right after
// option parsing and before any other thread exists; afterwards it is only
// read (by the command exchange and the upload, which then print one trace
// line per exchange to standard error).
#pragma once

namespace torlen {

void setDebugSwitch(bool on);
bool debugSwitch();

}  // namespace torlen
