// Windows sockets: Winsock start-up, the system calls under connectTcp,
// the service lookup, and a waker made of a loopback socket pair, since
// select() on Windows waits on sockets only.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "remote/net_platform.h"
#include "util/wintext.h"

namespace torlen {
namespace {

using net_platform::Clock;

// Winsock is started once for the whole process and never stopped: sockets
// may be in use until the process ends.
bool startWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// Waits for a non-blocking connect to finish; 0 or the Winsock error.
// select() rather than WSAPoll: older WSAPoll never reports a refused
// connect.
int waitConnected(SOCKET s, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  if (left.count() <= 0) return WSAETIMEDOUT;
  fd_set wr, ex;
  FD_ZERO(&wr);
  FD_ZERO(&ex);
  FD_SET(s, &wr);
  FD_SET(s, &ex);
  timeval tv;
  tv.tv_sec = static_cast<long>(left.count() / 1000);
  tv.tv_usec = static_cast<long>(left.count() % 1000 * 1000);
  const int rc = select(0, nullptr, &wr, &ex, &tv);
  if (rc == SOCKET_ERROR) return WSAGetLastError();
  if (rc == 0) return WSAETIMEDOUT;
  int err = 0;
  int len = sizeof err;
  getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
  if (err == 0 && FD_ISSET(s, &ex)) err = WSAECONNREFUSED;
  return err;
}

void setNonBlocking(SOCKET s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}

// A connected pair of TCP sockets on the loopback address.  The listener
// takes only the connection whose address is our own connecting socket's,
// so another local program cannot slip in between.
bool loopbackPair(SOCKET* readEnd, SOCKET* writeEnd) {
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int len = sizeof addr;
  SOCKET out = INVALID_SOCKET;
  SOCKET in = INVALID_SOCKET;
  bool ok = bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  if (ok) {
    out = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ok = out != INVALID_SOCKET &&
         connect(out, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  if (ok) {
    sockaddr_in mine{};
    int mineLen = sizeof mine;
    ok = getsockname(out, reinterpret_cast<sockaddr*>(&mine), &mineLen) == 0;
    while (ok) {
      sockaddr_in peer{};
      int peerLen = sizeof peer;
      in = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLen);
      if (in == INVALID_SOCKET) {
        ok = false;
      } else if (peer.sin_port == mine.sin_port &&
                 peer.sin_addr.s_addr == mine.sin_addr.s_addr) {
        break;
      } else {
        closesocket(in);
        in = INVALID_SOCKET;
      }
    }
  }
  closesocket(listener);
  if (!ok) {
    if (out != INVALID_SOCKET) closesocket(out);
    return false;
  }
  int one = 1;
  setsockopt(out, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
             sizeof one);
  setNonBlocking(in);
  setNonBlocking(out);
  *readEnd = in;
  *writeEnd = out;
  return true;
}

}  // namespace

namespace net_platform {

const int kWordedCodes[kWordedCount] = {WSAECONNREFUSED, WSAETIMEDOUT,  WSAEHOSTUNREACH,
                                        WSAENETUNREACH,  WSAECONNRESET, WSAEADDRNOTAVAIL};

int startSockets() { return startWinsock() ? 0 : WSASYSNOTREADY; }

std::string errorText(int code) { return systemText(static_cast<unsigned long>(code)); }

int resolve(const std::string& host, const std::string& port, std::vector<Address>* out) {
  ADDRINFOW hints{};
  hints.ai_flags = AI_ADDRCONFIG;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* list = nullptr;
  const int rc = GetAddrInfoW(widen(host).c_str(), widen(port).c_str(), &hints, &list);
  if (rc != 0) return rc;
  for (const ADDRINFOW* ai = list; ai != nullptr; ai = ai->ai_next) {
    const auto* bytes = reinterpret_cast<const char*>(ai->ai_addr);
    out->push_back({ai->ai_family, ai->ai_socktype, ai->ai_protocol,
                    std::string(bytes, bytes + ai->ai_addrlen)});
  }
  FreeAddrInfoW(list);
  return 0;
}

std::string resolverText(int code) { return systemText(static_cast<unsigned long>(code)); }

int connectAddress(const Address& address, Clock::time_point deadline, SocketHandle* out) {
  // Not inherited by programs the installer might start.
  SOCKET s = WSASocketW(address.family, address.socktype, address.protocol, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return WSAGetLastError();
  setNonBlocking(s);
  int err = 0;
  if (connect(s, reinterpret_cast<const sockaddr*>(address.addr.data()),
              static_cast<int>(address.addr.size())) != 0) {
    err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK || err == WSAEINPROGRESS) err = waitConnected(s, deadline);
  }
  if (err != 0) {
    closesocket(s);
    return err;
  }
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  *out = static_cast<SocketHandle>(s);
  return 0;
}

}  // namespace net_platform

int lookupService(const std::string& name) {
  // Windows reads its own services file (system32\drivers\etc\services);
  // the name is ASCII or matches nothing there.
  if (!startWinsock()) return 0;
  const servent* s = getservbyname(name.c_str(), "tcp");
  return s ? ntohs(static_cast<u_short>(s->s_port)) : 0;
}

void closeSocket(SocketHandle s) {
  if (s != kNoSocket) closesocket(static_cast<SOCKET>(s));
}

void shutdownSocket(SocketHandle s) {
  if (s != kNoSocket) shutdown(static_cast<SOCKET>(s), SD_BOTH);
}

Waker::Waker() {
  SOCKET r, w;
  if (startWinsock() && loopbackPair(&r, &w)) {
    read_end_ = static_cast<SocketHandle>(r);
    write_end_ = static_cast<SocketHandle>(w);
  }
}

Waker::~Waker() {
  closeSocket(read_end_);
  closeSocket(write_end_);
}

void Waker::wake() {
  // A full socket buffer is already awake.
  char b = 1;
  send(static_cast<SOCKET>(write_end_), &b, 1, 0);
}

void waitSocket(SocketHandle s, int want, Waker& waker,
                std::chrono::milliseconds timeout) {
  const SOCKET wakeSock = static_cast<SOCKET>(waker.read_end_);
  const SOCKET sock = static_cast<SOCKET>(s);
  fd_set rd, wr, ex;
  FD_ZERO(&rd);
  FD_ZERO(&wr);
  FD_ZERO(&ex);
  if (wakeSock != INVALID_SOCKET) FD_SET(wakeSock, &rd);
  if (want & kWaitRead) FD_SET(sock, &rd);
  if (want & kWaitWrite) FD_SET(sock, &wr);
  if (want) FD_SET(sock, &ex);
  timeval tv;
  tv.tv_sec = static_cast<long>(timeout.count() / 1000);
  tv.tv_usec = static_cast<long>(timeout.count() % 1000 * 1000);
  if (rd.fd_count == 0 && wr.fd_count == 0) {
    // select() refuses to wait on nothing.
    Sleep(static_cast<DWORD>(timeout.count()));
    return;
  }
  const int rc = select(0, &rd, &wr, &ex, &tv);
  if (rc > 0 && wakeSock != INVALID_SOCKET && FD_ISSET(wakeSock, &rd)) {
    char buf[256];
    while (recv(wakeSock, buf, sizeof buf, 0) > 0) {
    }
  }
}

}  // namespace torlen
