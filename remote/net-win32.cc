// Windows sockets: Winsock start-up, the bounded connect, the system's
// errors in the installer's words, and a waker made of a loopback socket
// pair, since select() on Windows waits on sockets only.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "remote/net.h"

namespace torlen {
namespace {

using Clock = std::chrono::steady_clock;

// Winsock is started once for the whole process and never stopped: sockets
// may be in use until the process ends.
bool startWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// The system's own text for a Winsock or Windows error code, in UTF-8,
// without the trailing period and line break.
std::string systemText(int code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0,
      nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) {
    const int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n),
                                        nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<size_t>(len));
    WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), text.data(), len,
                        nullptr, nullptr);
  }
  if (buf != nullptr) LocalFree(buf);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
          text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "ошибка " + std::to_string(code);
  return text;
}

std::string describeError(int e) {
  switch (e) {
    case WSAECONNREFUSED: return "соединение отклонено";
    case WSAETIMEDOUT: return "время ожидания истекло";
    case WSAEHOSTUNREACH: return "узел недоступен";
    case WSAENETUNREACH: return "сеть недоступна";
    case WSAECONNRESET: return "соединение сброшено";
    case WSAEADDRNOTAVAIL: return "адрес недоступен";
    default: return systemText(e);
  }
}

struct Resolution {
  int rc = 0;
  ADDRINFOW* list = nullptr;
  ~Resolution() {
    if (list) FreeAddrInfoW(list);
  }
};

std::wstring widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()),
                                    nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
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

Error connectTcp(const std::string& host, const std::string& port,
                 std::chrono::milliseconds limit, SocketHandle* out) {
  const auto deadline = Clock::now() + limit;
  const std::string where = host + ":" + port;
  const std::string timeout_text =
      "подключение к " + where + ": время ожидания истекло (" +
      std::to_string(limit.count() / 1000) + " с)";
  if (!startWinsock()) {
    return Error::New("подключение к " + where + ": " +
                      describeError(WSASYSNOTREADY));
  }

  // GetAddrInfoW has no time limit of its own: it runs on a helper thread
  // that is left behind if the deadline passes first.
  auto res = std::make_shared<Resolution>();
  std::promise<void> done;
  std::future<void> resolved = done.get_future();
  std::thread([res, whost = widen(host), wport = widen(port),
               p = std::move(done)]() mutable {
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    res->rc = GetAddrInfoW(whost.c_str(), wport.c_str(), &hints, &res->list);
    p.set_value();
  }).detach();
  if (resolved.wait_until(deadline) != std::future_status::ready) {
    return Error::New(timeout_text);
  }
  if (res->rc != 0) {
    return Error::New("подключение к " + where + ": адрес не найден (" +
                      systemText(res->rc) + ")");
  }

  int last = WSAECONNREFUSED;
  for (ADDRINFOW* ai = res->list; ai != nullptr; ai = ai->ai_next) {
    // Not inherited by programs the installer might start.
    SOCKET s = WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      last = WSAGetLastError();
      continue;
    }
    setNonBlocking(s);
    int err = 0;
    if (connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
      err = WSAGetLastError();
      if (err == WSAEWOULDBLOCK || err == WSAEINPROGRESS) err = waitConnected(s, deadline);
    }
    if (err == 0) {
      int one = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                 sizeof one);
      *out = static_cast<SocketHandle>(s);
      return Error();
    }
    closesocket(s);
    last = err;
    if (err == WSAETIMEDOUT) return Error::New(timeout_text);
  }
  return Error::New("подключение к " + where + ": " + describeError(last));
}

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
