// The system calls under connectTcp, one source per platform
// (net-posix.cc, net-win32.cc).  connectTcp itself (the deadline, the
// resolver on its helper thread, the walk over the addresses and every
// message) is written once, in net.cc, on top of these.  Internal to the
// net module; any thread may call them.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "remote/net.h"

namespace torlen::net_platform {

using Clock = std::chrono::steady_clock;

/// The failures connectTcp words itself; any other is worded by the
/// system's own text for its code.
enum Worded { kRefused, kTimedOut, kHostUnreachable, kNetworkUnreachable, kReset,
              kAddressUnavailable, kWordedCount };

/// The system's codes (errno, or Winsock's) for the failures above, in
/// their order.
extern const int kWordedCodes[kWordedCount];

/// Makes the socket layer usable: Winsock's start-up, once per process;
/// nothing on POSIX.  0, or the code of the failure.
int startSockets();

/// The system's text for a socket error code, in UTF-8.
std::string errorText(int code);

/// One address a name resolved to, as the system gave it.
struct Address {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  std::string addr;  // the bytes of the system's socket address
};

/// Looks host and port up for a TCP connection, blocking as long as the
/// system's resolver does: 0 and the addresses in the resolver's order, or
/// the resolver's code.
int resolve(const std::string& host, const std::string& port, std::vector<Address>* out);

/// The resolver's text for a code resolve returned.
std::string resolverText(int code);

/// Connects to `address` without waiting past deadline (a connect still
/// pending then fails with kWordedCodes[kTimedOut]).  0 and a socket with
/// TCP_NODELAY set, not inherited by child processes, in *out; or the code
/// of the failure.
int connectAddress(const Address& address, Clock::time_point deadline, SocketHandle* out);

}  // namespace torlen::net_platform
