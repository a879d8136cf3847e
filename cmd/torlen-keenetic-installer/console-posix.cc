// POSIX console: termios for echo, sigaction for Ctrl-C.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "cmd/torlen-keenetic-installer/console.h"

namespace torlen::console {
namespace {

// What the interrupt reaction needs, kept where a signal handler may read
// it.  g_echoFd is -1 while no EchoOff guard has changed a terminal;
// g_saved is written before g_echoFd is set and only read after.
termios g_saved;
std::atomic<int> g_echoFd{-1};

static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onSignal(int sig) {
  int fd = g_echoFd.load();
  if (fd >= 0) tcsetattr(fd, TCSANOW, &g_saved);
  ssize_t n = write(kStdout, "\n", 1);
  (void)n;
  _exit(128 + sig);
}

}  // namespace

bool isTerminal(int fd) { return isatty(fd) == 1; }
bool stderrIsTerminal() { return isTerminal(kStderr); }

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

bool readByte(int fd, char& c) {
  for (;;) {
    ssize_t n = read(fd, &c, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

size_t lineLimit(int fd) {
  termios t;
  if (!isTerminal(fd) || tcgetattr(fd, &t) != 0 || !(t.c_lflag & ICANON)) return 0;
  // Linux's line discipline holds 4,096 bytes, the last kept for the line
  // end: of a longer line it hands over the first 4,095 bytes and the line
  // feed, however much was typed.
  return 4095;
}

EchoOff::EchoOff(int fd) : fd_(fd) {
  termios t;
  if (!isTerminal(fd) || tcgetattr(fd, &t) != 0) return;
  g_saved = t;
  g_echoFd.store(fd);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  t.c_lflag |= ICANON | ISIG;  // a line at a time, Ctrl-C still works
  t.c_iflag |= ICRNL;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    g_echoFd.store(-1);
    return;
  }
  active_ = true;
}

EchoOff::~EchoOff() {
  if (!active_) return;
  tcsetattr(fd_, TCSANOW, &g_saved);
  g_echoFd.store(-1);
}

namespace {

void installInterruptHandler() {
  struct sigaction sa = {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  for (int sig : {SIGINT, SIGTERM}) {
    // A signal ignored by whoever started us (a background job, nohup)
    // stays ignored.
    struct sigaction old = {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(sig, &sa, nullptr);
  }
}

// A standard descriptor that is closed would be the first number handed
// out by the next open(): the SSH socket would become standard output.
void openClosedStandardStreams() {
  for (int fd : {kStdin, kStdout, kStderr}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int n = open("/dev/null", fd == kStdin ? O_RDONLY : O_WRONLY);
    if (n >= 0 && n != fd) {
      dup2(n, fd);
      close(n);
    }
  }
}

}  // namespace

void start() {
  openClosedStandardStreams();
  installInterruptHandler();
  // Standard output may be a pipe whose reader has gone ("… | head -3"):
  // a write there must fail with EPIPE, which writeAll drops, and never
  // end the process in the middle of its work on the router.
  signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void hideArgument(char** argv, int index, size_t from) {
  char* arg = argv[index];
  const size_t size = std::strlen(arg);
  if (from < size) std::memset(arg + from, '*', size - from);
}

void finish(int status) { std::exit(status); }

}  // namespace torlen::console
