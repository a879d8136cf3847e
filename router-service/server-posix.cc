/*
 * Serves HTTP from one poll() loop in which a connection moves from Reading to Writing to
 * Draining, unless an error or a deadline ends it sooner. acceptAll() adds connections,
 * onReadable() collects bytes until head and body are complete and runs the handler, and respond()
 * logs, formats the answer and hands it to onWritable(), which half-closes after the last byte.
 * Each phase has its own deadline, and the nearest one sets the poll timeout. listen() must
 * succeed before serve(), since it creates the wake pipe and the listening socket.
 */
#include "server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <vector>

namespace svc {

namespace {

int64_t nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

constexpr int kDrainMs = 1000;
constexpr size_t kDrainLimit = 1 << 20;
constexpr int kAcceptPauseMs = 100;

// The request path as it may appear in the log: printable, no query (it
// could carry credentials), at most 100 bytes.
std::string loggablePath(const std::string& path) {
  std::string out;
  for (char c : path.substr(0, 100))
    out.push_back(static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F ? '?' : c);
  if (path.size() > 100) out += "…";
  return out.empty() ? "-" : out;
}

}  // namespace

struct Server::Conn {
  enum class Phase { Reading, Writing, Draining };

  int fd = -1;
  std::string peer;
  Phase phase = Phase::Reading;
  int64_t deadline = 0;
  std::string in;
  size_t headLen = 0;  // 0 until the head has been parsed
  Request req;
  std::string out;
  size_t sent = 0;
  size_t drained = 0;
  bool done = false;

  // May be called twice: the descriptor is closed once and set to -1. The entry stays in the list
  // with done set until serve() removes it, because the loop still holds pointers to it.
  void finish() {
    if (fd >= 0) close(fd);
    fd = -1;
    done = true;
  }
};

struct Server::State {
  // A list, because serve() keeps Conn pointers while acceptAll() appends; a vector could move its
  // elements and leave those pointers dangling.
  std::list<Conn> conns;
  int64_t acceptPausedUntil = 0;
};

bool parseListenAddress(const std::string& text, std::string* addr, int* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  std::string digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5) return false;
  int p = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    p = p * 10 + (c - '0');
  }
  if (p > 65535) return false;
  if (host.empty()) host = "0.0.0.0";
  struct in_addr probe;
  if (inet_pton(AF_INET, host.c_str(), &probe) != 1) return false;
  *addr = host;
  *port = p;
  return true;
}

Server::Server(Handler handler, Log* log) : handler_(std::move(handler)), log_(log), state_(new State) {}

Server::~Server() {
  for (Conn& c : state_->conns) c.finish();
  delete state_;
  if (listenFd_ >= 0) close(listenFd_);
  if (wakeRead_ >= 0) close(wakeRead_);
  if (wakeWrite_ >= 0) close(wakeWrite_);
}

bool Server::listen(const ServerOptions& options, std::string* err) {
  options_ = options;
  std::string host;
  int port = 0;
  if (!parseListenAddress(options.listen, &host, &port)) {
    *err = "bad listen address " + options.listen + " (want ADDR:PORT)";
    return false;
  }
  int fds[2];
  // Non-blocking at both ends: stop() cannot hang on a full pipe, and the read loop that closes
  // serve() ends once the pipe is empty.
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    *err = std::string("pipe: ") + strerror(errno);
    return false;
  }
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];

  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    *err = std::string("socket: ") + strerror(errno);
    return false;
  }
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
  if (bind(listenFd_, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(listenFd_, 64) != 0) {
    *err = options.listen + ": " + strerror(errno);
    return false;
  }
  socklen_t len = sizeof sa;
  getsockname(listenFd_, reinterpret_cast<struct sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  return true;
}

void Server::stop() {
  // A signal handler may run between a failing call and the code that reads its errno, so errno is
  // put back. The byte stays in the pipe until serve() reads it, so a stop() made between listen()
  // and serve() still counts.
  int saved = errno;
  if (wakeWrite_ >= 0) {
    ssize_t n = write(wakeWrite_, "x", 1);
    (void)n;
  }
  errno = saved;
}

void Server::serve() {
  std::vector<struct pollfd> fds;
  std::vector<Conn*> polled;
  for (;;) {
    int64_t now = nowMs();
    fds.clear();
    polled.clear();
    // Slots 0 and 1 are the pipe and the listener, so polled[i] belongs to fds[i + 2].
    fds.push_back({wakeRead_, POLLIN, 0});
    bool acceptNow = now >= state_->acceptPausedUntil;
    // During a pause the listener is polled for no events; a waiting connection would otherwise
    // wake poll() at once, over and over.
    fds.push_back({listenFd_, static_cast<short>(acceptNow ? POLLIN : 0), 0});
    int64_t next = acceptNow ? -1 : state_->acceptPausedUntil;
    for (Conn& c : state_->conns) {
      fds.push_back({c.fd, static_cast<short>(c.phase == Conn::Phase::Writing ? POLLOUT : POLLIN), 0});
      polled.push_back(&c);
      if (next < 0 || c.deadline < next) next = c.deadline;
    }
    // With next 10500 and now 10200 the wait is 300 ms; a deadline already past gives 0, and no
    // deadline at all gives -1, which waits without limit.
    int timeout = next < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, next - now));
    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) break;
    if (n > 0) {
      if (fds[0].revents) break;  // stop() was called
      if (fds[1].revents & POLLIN) acceptAll();
      for (size_t i = 0; i < polled.size(); ++i) {
        short ev = fds[i + 2].revents;
        if (!ev) continue;
        Conn& c = *polled[i];
        if (c.phase == Conn::Phase::Writing)
          onWritable(c);
        else
          onReadable(c);
      }
    }
    now = nowMs();
    // Runs after the events, so a request completed in this pass already has its write deadline.
    // respond() likewise gives the 408 a new deadline of its own.
    for (Conn& c : state_->conns) {
      if (c.done || c.deadline > now) continue;
      if (c.phase == Conn::Phase::Reading && !c.in.empty())
        respond(c, errorResponse(408, "request not received in time"), "");
      else
        c.finish();  // idle since connect, or a client that does not read
    }
    state_->conns.remove_if([](const Conn& c) { return c.done; });
  }
  for (Conn& c : state_->conns) c.finish();
  state_->conns.clear();
  char buf[64];
  while (read(wakeRead_, buf, sizeof buf) > 0) {
  }
}

void Server::acceptAll() {
  // At most 64 per call, so that a burst of newcomers does not starve open connections; the rest
  // stay queued and poll() reports them again.
  for (int i = 0; i < 64; ++i) {
    struct sockaddr_in sa;
    socklen_t len = sizeof sa;
    int fd = accept4(listenFd_, reinterpret_cast<struct sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        state_->acceptPausedUntil = nowMs() + kAcceptPauseMs;
      return;
    }
    if (static_cast<int>(state_->conns.size()) >= options_.maxConnections) {
      close(fd);
      continue;
    }
    Conn& c = state_->conns.emplace_back();
    c.fd = fd;
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    c.peer = text;
    c.deadline = nowMs() + options_.requestTimeoutMs;
  }
}

void Server::onReadable(Conn& c) {
  char buf[16384];
  ssize_t n = recv(c.fd, buf, sizeof buf, 0);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.finish();
    return;
  }
  if (c.phase == Conn::Phase::Draining) {
    c.drained += static_cast<size_t>(n);
    if (n == 0 || c.drained > kDrainLimit) c.finish();
    return;
  }
  if (n == 0) {  // the client gave up before its request was complete
    c.finish();
    return;
  }
  c.in.append(buf, static_cast<size_t>(n));

  if (c.headLen == 0) {
    size_t end = c.in.find("\r\n\r\n");
    // A head that ends past the limit also lands here: the buffer is then longer than
    // kMaxHeadBytes, so it gets 431. A shorter buffer without the blank line waits for more.
    if (end == std::string::npos || end + 4 > kMaxHeadBytes) {
      if (c.in.size() > kMaxHeadBytes) respond(c, errorResponse(431, "request head too large"), "");
      return;
    }
    c.headLen = end + 4;
    int status = parseRequestHead(std::string_view(c.in).substr(0, c.headLen), &c.req);
    if (status != 0) {
      respond(c, errorResponse(status, "malformed request"), "");
      return;
    }
    if (c.req.expectContinue && c.in.size() == c.headLen) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      // Best effort: a client that misses it sends the body after its own wait.
      ssize_t w = send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
      (void)w;
    }
  }
  // The buffer holds at least headLen bytes here, so the subtraction cannot wrap. With a head of
  // 120 bytes and a length of 20, the handler runs once 140 have arrived; bytes beyond those are
  // dropped.
  if (c.in.size() - c.headLen < c.req.contentLength) return;
  c.req.body = c.in.substr(c.headLen, c.req.contentLength);
  std::string note;
  Response resp;
  // An exception leaving here would end serve() for every client, so it becomes a 500.
  try {
    resp = handler_(c.req, &note);
  } catch (...) {
    resp = errorResponse(500, "internal error");
    note = "handler failed";
  }
  respond(c, resp, note);
}

void Server::respond(Conn& c, const Response& resp, const std::string& note) {
  std::string line = c.peer + " " + (c.req.method.empty() ? "-" : c.req.method) + " " +
                     loggablePath(c.req.path) + " " + std::to_string(resp.status);
  if (!note.empty()) line += " " + note;
  log_->line(line);
  c.out = formatResponse(resp);
  c.sent = 0;
  c.in.clear();
  c.in.shrink_to_fit();
  c.phase = Conn::Phase::Writing;
  c.deadline = nowMs() + options_.writeTimeoutMs;
  // Tries to send at once instead of waiting for the next poll(). This may finish c, so callers do
  // not use c after respond().
  onWritable(c);
}

void Server::onWritable(Conn& c) {
  while (c.sent < c.out.size()) {
    ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
    // A full socket buffer leaves sent where it is, and the next POLLOUT resumes from there.
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) c.finish();
      return;
    }
    c.sent += static_cast<size_t>(n);
  }
  // Half-close, then read what the client still sends (say, the rest of a
  // refused body) so that closing does not reset the connection before the
  // client has read the answer.
  shutdown(c.fd, SHUT_WR);
  c.out.clear();
  c.phase = Conn::Phase::Draining;
  c.deadline = nowMs() + kDrainMs;
}

}  // namespace svc
