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
#include <future>
#include <memory>
#include <thread>

#include "remote/net.h"

namespace torlen {
namespace {

using Clock = std::chrono::steady_clock;

std::string describeErrno(int e) {
  switch (e) {
    case ECONNREFUSED: return "соединение отклонено";
    case ETIMEDOUT: return "время ожидания истекло";
    case EHOSTUNREACH: return "узел недоступен";
    case ENETUNREACH: return "сеть недоступна";
    case ECONNRESET: return "соединение сброшено";
    case EADDRNOTAVAIL: return "адрес недоступен";
    default: return std::strerror(e);
  }
}

struct Resolution {
  int rc = 0;
  addrinfo* list = nullptr;
  ~Resolution() {
    if (list) freeaddrinfo(list);
  }
};

int waitConnected(int fd, Clock::time_point deadline) {
  for (;;) {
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
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    return err;
  }
}

}  // namespace

Error connectTcp(const std::string& host, const std::string& port,
                 std::chrono::milliseconds limit, SocketHandle* out) {
  const auto deadline = Clock::now() + limit;
  const std::string where = host + ":" + port;
  const std::string timeout_text =
      "подключение к " + where + ": время ожидания истекло (" +
      std::to_string(limit.count() / 1000) + " с)";

  // getaddrinfo has no time limit of its own: it runs on a helper thread
  // that is left behind if the deadline passes first.
  auto res = std::make_shared<Resolution>();
  std::promise<void> done;
  std::future<void> resolved = done.get_future();
  std::thread([res, host, port, p = std::move(done)]() mutable {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    res->rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res->list);
    p.set_value();
  }).detach();
  if (resolved.wait_until(deadline) != std::future_status::ready) {
    return Error::New(timeout_text);
  }
  if (res->rc != 0) {
    return Error::New("подключение к " + where + ": адрес не найден (" +
                      gai_strerror(res->rc) + ")");
  }

  int last = ECONNREFUSED;
  for (addrinfo* ai = res->list; ai != nullptr; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = errno;
      continue;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    int err = rc == 0 ? 0 : errno;
    if (err == EINPROGRESS) err = waitConnected(fd, deadline);
    if (err == 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      *out = fd;
      return Error();
    }
    ::close(fd);
    last = err;
    if (err == ETIMEDOUT) return Error::New(timeout_text);
  }
  return Error::New("подключение к " + where + ": " + describeErrno(last));
}

int lookupService(const std::string& name) {
  // Not thread-safe by POSIX; the installer resolves once, on the main
  // sequence, before any other lookup.
  const servent* s = getservbyname(name.c_str(), "tcp");
  return s ? ntohs(static_cast<uint16_t>(s->s_port)) : 0;
}

void closeSocket(SocketHandle s) {
  if (s >= 0) ::close(static_cast<int>(s));
}

void shutdownSocket(SocketHandle s) {
  if (s >= 0) ::shutdown(static_cast<int>(s), SHUT_RDWR);
}

Waker::Waker() {
  int fds[2];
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
  int rc = poll(p, events ? 2 : 1, static_cast<int>(timeout.count()));
  if (rc > 0 && (p[0].revents & POLLIN)) {
    char buf[256];
    while (::read(wake_fd, buf, sizeof buf) > 0) {
    }
  }
}

}  // namespace torlen
