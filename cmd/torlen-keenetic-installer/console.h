// The operator's console as the installer uses it: whole writes to the
// standard streams, byte-wise reading of standard input, terminal tests,
// echo control for secret input, and the reaction to Ctrl-C.  This is the
// only header of the installer behind which platform code lives
// (console-posix.cc here).
//
// Threads: installInterruptHandler and onInterrupt are called once on the
// main thread before any other thread starts.  EchoOff, readByte and the
// writes are called on the main thread.  The interrupt reaction itself may
// run on any thread.
#pragma once

#include <string_view>

namespace torlen::console {

/// The descriptors of the standard streams.
inline constexpr int kStdin = 0;
inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

/// True when `fd` is a terminal (console).
bool isTerminal(int fd);
/// True when standard input is a terminal.
bool stdinIsTerminal();
/// True when standard error is a terminal.
bool stderrIsTerminal();

/// Writes all of `text` to `fd` before returning, as few system writes as
/// the system allows (one for anything that fits a pipe); interrupted and
/// short writes are continued.  Errors are dropped: the console is gone.
void writeAll(int fd, std::string_view text);

/// Reads one byte from `fd` into `c`, never more, so the rest stays for
/// the next reader.  Waits as long as the operator takes (there is no
/// deadline on a person typing; Ctrl-C ends the wait).  False at the end of
/// input or on a read error.
bool readByte(int fd, char& c);

/// Turns echo off on `fd` while it lives, when `fd` is a terminal; does
/// nothing otherwise.  The terminal is put back exactly as it was when the
/// guard ends, and also when the process is interrupted while it lives.
/// At most one guard exists at a time.
class EchoOff {
 public:
  explicit EchoOff(int fd);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  /// True when echo was switched off (so `fd` is a terminal).
  bool active() const { return active_; }

 private:
  int fd_;
  bool active_ = false;
};

/// Installs the reaction to Ctrl-C (SIGINT) and to a termination request
/// (SIGTERM): put back the terminal an EchoOff guard changed, call the hook
/// of onInterrupt, write a line feed to standard output and end the process
/// at once with status 128 + signal number (130 for Ctrl-C, 143 for
/// SIGTERM).  Call once at the start of main.
void installInterruptHandler();

/// Registers `fn` (or nullptr for none) to be called by the interrupt
/// reaction before the process ends; a later call replaces the earlier
/// hook.  `fn` runs inside a signal handler, on whichever thread caught the
/// signal: it may only do async-signal-safe things (shutdown(2), close(2),
/// write(2), setting a flag).
void onInterrupt(void (*fn)());

}  // namespace torlen::console
