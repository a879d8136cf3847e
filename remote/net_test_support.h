// Sockets for the net tests, one source per platform
// (net_test-posix.cc, net_test-win32.cc).
#pragma once

#include <string>

namespace torlen {

/// A port on 127.0.0.1 that was free a moment ago and has nothing
/// listening on it: a socket bound to a port the system chose, then
/// closed.  "" when no socket could be made.
std::string closedLoopbackPort();

/// A socket listening on 127.0.0.1 with the given backlog, on a port the
/// system chose (*port); nothing ever accepts on it.  -1 when it could not
/// be made.  POSIX only (net_test-posix.cc).
int loopbackListener(int backlog, std::string* port);

}  // namespace torlen
