// net: the few socket facilities the SSH transport needs, behind one header
// so that a Windows source can stand beside net-posix.cc.  A socket handle
// is owned by whoever received it from connectTcp and closed with
// closeSocket.  Any thread may call these functions; a Waker is shared by
// the thread that waits and the threads that wake it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "util/error.h"

namespace torlen {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

/// Resolves host and connects to it over TCP; resolution and connection
/// together end after limit.  The socket has TCP_NODELAY set: the session
/// is interactive and Nagle's algorithm would hold back every typed line.
/// On failure the error names the address host:port.
Error connectTcp(const std::string& host, const std::string& port,
                 std::chrono::milliseconds limit, SocketHandle* out);

/// The port number that `port` names: a decimal number from 1 to 65535, or
/// a TCP service name the system knows ("ssh"), as the decimal text
/// without leading zeros.  Anything else (blanks included) fails with
/// "address <host>:<port>: invalid port".
Error resolvePort(const std::string& host, const std::string& port, std::string* number);

/// The system's port for a TCP service name, 0 when it knows none.
int lookupService(const std::string& name);

void closeSocket(SocketHandle s);

/// Stops further traffic on the socket so that blocked calls on it fail.
void shutdownSocket(SocketHandle s);

/// A wake-up that a waiting thread can include in waitSocket.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  /// Makes the current or next waitSocket return.  Async-signal-safe.
  void wake();

 private:
  friend void waitSocket(SocketHandle, int, Waker&, std::chrono::milliseconds);
  // The two ends of a channel that waitSocket can wait on beside a socket:
  // a pipe's descriptors on POSIX, a connected loopback socket pair on
  // Windows, where only sockets can be waited on with one.
  SocketHandle read_end_ = kNoSocket;
  SocketHandle write_end_ = kNoSocket;
};

enum : int { kWaitRead = 1, kWaitWrite = 2 };

/// Waits until the socket is ready for what `want` asks (kWaitRead,
/// kWaitWrite, both or none), the waker has been woken, or timeout passes.
/// Consumes pending wake-ups.
void waitSocket(SocketHandle s, int want, Waker& waker,
                std::chrono::milliseconds timeout);

}  // namespace torlen
