// The operator's console, and the installer's only way to it: every byte
// the installer writes to standard output or standard error goes through
// here (progress lines, the report, the error line, the new-key notice,
// trace lines, the upload progress line), as do the command line, reading
// standard input, echo control for secret input and the reaction to
// Ctrl-C.  Platform code lives behind this header alone (console-posix.cc,
// console-win32.cc).
//
// Threads: start() runs once at the top of main, before any other thread
// exists.  Everything else is called on the main thread.  The interrupt
// reaction itself may run on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace torlen::console {

/// The descriptors of the standard streams.
inline constexpr int kStdin = 0;
inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

/// Prepares the console for the run; call first thing in main:
/// - the standard streams are made valid: a closed one is opened on the
///   null device, so that no file or socket opened later takes its number
///   and receives what is meant for the operator;
/// - output is set up for UTF-8 where the system needs it (the Windows
///   console's code page, put back by finish() and by the interrupt);
/// - the reaction to Ctrl-C (SIGINT) and to a termination request
///   (SIGTERM, closing the console window) is installed: put back the
///   terminal an EchoOff guard changed, write a line feed to standard
///   output and end the process at once with status 128 + signal number
///   (130 for Ctrl-C, 143 for SIGTERM).  A signal that whoever started us
///   ignores stays ignored;
/// - a write to a closed pipe fails instead of ending the process
///   (SIGPIPE ignored), so the work on the router is never cut short by
///   the operator's side.
void start();

/// The command-line arguments as UTF-8 texts, the program name first, as
/// the system passed it.  `argc` and `argv` are main's.
std::vector<std::string> arguments(int argc, char** argv);

/// Overwrites argument `index` of main's `argv` from byte `from` to its
/// end in place, so that other programs no longer read a secret there.
/// On Linux the process list (/proc/PID/cmdline) shows these very bytes.
/// On Windows the command line is kept apart from `argv` and stays as it
/// was: nothing is done.
void hideArgument(char** argv, int index, size_t from);

/// Ends the process with `status` after its last line.  Where the console
/// window was opened for this process alone (an .exe started by a double
/// click) and standard input and output are that console, it first asks
/// for Enter, so the window does not vanish with the report or the error.
/// Puts back what start() changed.
[[noreturn]] void finish(int status);

/// True when `fd` is a terminal (console).
bool isTerminal(int fd);
/// True when standard error is a terminal.
bool stderrIsTerminal();

/// Writes all of `text` to `fd` before returning, as few system writes as
/// the system allows (one for anything that fits a pipe); interrupted and
/// short writes are continued.  Errors are dropped: the console is gone.
void writeAll(int fd, std::string_view text);

/// Writes `text` and a line feed to standard output in one write: a
/// progress line is visible before its stage starts waiting.
void printLine(std::string_view text);

/// Reads one byte from `fd` into `c`, never more than the system needs to
/// hand over, so the rest stays for the next reader.  Waits as long as the
/// operator takes (there is no deadline on a person typing; Ctrl-C ends the
/// wait).  Console input arrives as UTF-8.  False at the end of input or on
/// a read error.
bool readByte(int fd, char& c);

/// The most bytes of one line that the terminal at `fd` hands to a reader
/// while its own line editing is on.  What is typed beyond that is dropped
/// without a word, so a line that reached the limit may have lost its end.
/// 0 when `fd` is no terminal or its lines have no such limit.
size_t lineLimit(int fd);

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

}  // namespace torlen::console
