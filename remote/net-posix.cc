// POSIX sockets: the system calls under connectTcp, the service lookup,
// and a waker made of a pipe.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "remote/net_platform.h"

namespace torlen {
namespace net_platform {
namespace {

// Waits for a non-blocking connect to finish; 0 or the errno.
int waitConnected(int fd, Clock::time_point deadline) {
  for (;;) {
    // Recomputed each round, so an interrupted poll cannot extend the wait. The cast drops
    // fractions: 0.9 ms left counts as 0 and times out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    int rc = poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return errno;
    if (rc == 0) return ETIMEDOUT;
    int err = 0;
    socklen_t len = sizeof err;
    // Writability only says the connect has ended; SO_ERROR tells how, with 0 for success.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    return err;
  }
}

}  // namespace

// The order must follow enum Worded, since net.cc indexes by it. ETIMEDOUT from waitConnected thus
// matches kTimedOut and makes connectTcp stop trying addresses.
const int kWordedCodes[kWordedCount] = {ECONNREFUSED, ETIMEDOUT,  EHOSTUNREACH,
                                        ENETUNREACH,  ECONNRESET, EADDRNOTAVAIL};

int startSockets() { return 0; }

std::string errorText(int code) { return std::strerror(code); }

int resolve(const std::string& host, const std::string& port, std::vector<Address>* out) {
  addrinfo* list = nullptr;
  addrinfo hints{};
  hints.ai_flags = AI_ADDRCONFIG;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  for (const addrinfo* ai = rc == 0 ? list : nullptr; ai != nullptr; ai = ai->ai_next) {
    // Copies the address bytes, because freeaddrinfo below releases the list that holds them.
    out->push_back({ai->ai_family, ai->ai_socktype, ai->ai_protocol,
                    std::string(reinterpret_cast<const char*>(ai->ai_addr), ai->ai_addrlen)});
  }
  if (list != nullptr) freeaddrinfo(list);
  return rc;
}

std::string resolverText(int code) { return gai_strerror(code); }

int connectAddress(const Address& address, Clock::time_point deadline, SocketHandle* out) {
  int fd = socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
  if (fd < 0) return errno;
  // Non-blocking lets connect return EINPROGRESS at once, leaving the deadline to waitConnected.
  // The socket stays non-blocking for the caller.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(address.addr.data()),
                   static_cast<socklen_t>(address.addr.size()));
  // Saved before close, which may overwrite errno.
  int err = rc == 0 ? 0 : errno;
  if (err == EINPROGRESS) err = waitConnected(fd, deadline);
  if (err != 0) {
    ::close(fd);
    return err;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *out = fd;
  return 0;
}

}  // namespace net_platform

int lookupService(const std::string& name) {
  // Not thread-safe by POSIX; the installer resolves once, on the main
  // sequence, before any other lookup.
  const servent* s = getservbyname(name.c_str(), "tcp");
  // s_port is in network byte order: port 22 reads as 5632 (0x1600) on a little-endian machine
  // until ntohs swaps it. An unknown name gives 0, which resolvePort rejects.
  return s ? ntohs(static_cast<uint16_t>(s->s_port)) : 0;
}

void closeSocket(SocketHandle s) {
  if (s >= 0) ::close(static_cast<int>(s));
}

void shutdownSocket(SocketHandle s) {
  // The descriptor stays open, so its number cannot be reused while another thread is still in a
  // call on it.
  if (s >= 0) ::shutdown(static_cast<int>(s), SHUT_RDWR);
}

Waker::Waker() {
  int fds[2];
  // O_NONBLOCK serves both ends: wake never blocks on a full pipe, and the draining loop in
  // waitSocket ends once the pipe is empty.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_end_ = fds[0];
    write_end_ = fds[1];
  }
}

Waker::~Waker() {
  if (read_end_ >= 0) ::close(static_cast<int>(read_end_));
  if (write_end_ >= 0) ::close(static_cast<int>(write_end_));
}

void Waker::wake() {
  char b = 1;
  // A full pipe is already awake.
  ssize_t rc = ::write(static_cast<int>(write_end_), &b, 1);
  (void)rc;
}

void waitSocket(SocketHandle s, int want, Waker& waker,
                std::chrono::milliseconds timeout) {
  pollfd p[2];
  const int wake_fd = static_cast<int>(waker.read_end_);
  p[0] = {wake_fd, POLLIN, 0};
  short events = 0;
  if (want & kWaitRead) events |= POLLIN;
  if (want & kWaitWrite) events |= POLLOUT;
  p[1] = {static_cast<int>(s), events, 0};
  // With want 0 the socket is left out entirely, as poll reports errors and hang-ups even when no
  // events are requested.
  int rc = poll(p, events ? 2 : 1, static_cast<int>(timeout.count()));
  if (rc > 0 && (p[0].revents & POLLIN)) {
    char buf[256];
    // Empties the pipe, so many wakes merge into one return: 300 pending bytes take reads of 256
    // and 44, then a failing read ends the loop.
    while (::read(wake_fd, buf, sizeof buf) > 0) {
    }
  }
}

}  // namespace torlen
