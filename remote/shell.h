// Shell: the router's terminal through which the installer does
// everything.  It types command lines into the router's POSIX shell and
// reads back what the terminal prints, delimited by an end marker that only
// the shell's own echo can produce.  This layer owns the command exchange
// and the dialogue that makes a fresh terminal a shell (leaving the command
// interface, turning echo off).  Exchanges of other shapes (the upload,
// upload.h) are built from its typing and reading steps.
//
// Words: the connection is the SSH connection (ssh.h), the channel is the
// session channel on it (channel.h), the terminal is what the channel
// carries: the router's shell, as typed into and read.
//
// Owns the channel.  Every method is called from the main sequence only,
// one exchange at a time; the only other thread is the channel's reader,
// which fills the output queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "remote/byte_queue.h"
#include "remote/channel.h"
#include "util/error.h"

namespace torlen {

class Connection;

/// The end marker printed by the shell after a command; typed as two quoted
/// halves so that the typed line itself never holds it.
inline constexpr std::string_view kEndMarker = "__TRX__END";
inline constexpr std::string_view kMarkerHead = "__TRX__";

/// The waits and limits of the exchanges, the upload's among them.  The
/// defaults are the product's values; tests shorten them.
struct ShellTimings {
  std::chrono::milliseconds pre_discard{60};
  std::chrono::milliseconds run_limit{30000};
  /// For commands that may take longer than run_limit themselves (a curl
  /// allowed 60 s): longer than any such command's own limit.
  std::chrono::milliseconds long_run_limit{75000};
  std::chrono::milliseconds upload_after_command{300};
  std::chrono::milliseconds upload_before_eof{200};
  std::chrono::milliseconds upload_limit{120000};
  std::chrono::milliseconds upload_status_limit{2000};
};

/// What a command printed before the end marker, and how the exchange
/// ended: no error, answerTimedOut(), sessionClosed() or the channel's write
/// failure.  The text is returned in every case.
///
/// The one result that carries its error inside it: everywhere else a
/// value comes with an error as `Error f(…, T* out)`.  An exchange's text
/// matters also when it failed (what the router said before the session
/// ended), so the two travel together.
struct [[nodiscard]] CommandResult {
  std::string out;
  Error err;
};

/// How `run` traces a command's output when the debug switch is on.
enum class Trace {
  kPlain,
  /// The output may hold a secret not yet known to the shell (the admin
  /// token file): every token-shaped run is masked.
  kMaskTokenRuns,
};

class Shell {
 public:
  /// Takes over the channel, whose reader must already be filling its
  /// output queue.  Types nothing: newShell() holds the dialogue that makes
  /// a fresh terminal a shell.
  explicit Shell(std::unique_ptr<Channel> channel, ShellTimings timings = {});

  /// How long an exchange waits: the run limit, or the long one for a
  /// command that may itself take that long.
  enum class Wait { kNormal, kLong };

  /// Types the command followed by the end-marker echo, waits up to the
  /// run limit (the long one with Wait::kLong) for the marker and returns
  /// what the command printed.
  ///
  /// An exchange that ended without its marker, or whose line could not be
  /// typed whole, leaves the shell out of step with the router: a late
  /// answer would be read as the next command's.  From then on every run
  /// and every typing step fails at once with that error, typing nothing;
  /// the trace still shows one line for the run.
  CommandResult run(std::string_view command, Trace trace = Trace::kPlain,
                    Wait wait = Wait::kNormal);

  /// The most of one answer that is kept.
  static constexpr size_t kMaxAnswer = 1 << 20;

  /// Throws away output for the duration d, or until the output has ended.
  void drainFor(std::chrono::milliseconds d);

  /// Types "exit" and closes the channel; waits for nothing.
  void close();

  /// From now on every trace line shows the mask in place of token.
  void setSecret(std::string token) { secret_ = std::move(token); }

  // --- The steps of an exchange, for exchanges of other shapes (upload.cc).

  /// Types bytes as they are.  A failed write (the channel's error) puts
  /// the shell out of step; on a shell out of step nothing is typed and
  /// that error is returned.
  Error type(std::string_view bytes);

  /// How many of the bytes typed so far the channel has taken.
  uint64_t bytesTaken() const { return channel_->bytesTaken(); }

  /// Collects output until it ends with marker (returned without the
  /// marker), the deadline given by limit passes (answerTimedOut()) or the
  /// output ends (sessionClosed()); either failure puts the shell out of
  /// step.  Tests after every byte.  Keeps at most kMaxAnswer bytes of the
  /// text; the rest is read and dropped, so that the marker is still found.
  /// The marker is not empty.
  CommandResult readUntil(std::string_view marker, std::chrono::milliseconds limit);

  /// The exit status that the end-marker echo prints right after the
  /// marker, read up to the line end within limit: its digits, or empty
  /// when what follows is not a status (what was read of it is gone).
  std::string readStatus(std::chrono::milliseconds limit);

  const ShellTimings& timings() const { return timings_; }

 private:
  std::string traceText(std::string_view text, bool mask_runs) const;

  std::unique_ptr<Channel> channel_;
  ByteQueue& output_;  // the channel's output queue
  ShellTimings timings_;
  Error broken_;
  std::string secret_;
};

/// True when err is of a kind that leaves a shell out of step (see
/// Shell::run): the terminal ended (kClosed), the router did not answer or
/// take data in time (kTimeout), or the channel failed (kIo).
inline bool outOfStep(const Error& err) {
  return err.is(Error::Kind::kClosed) || err.is(Error::Kind::kTimeout) ||
         err.is(Error::Kind::kIo);
}

/// Opens the terminal on the connection, leaves the router's command
/// interface for its POSIX shell ("exec sh"), turns the terminal's echo and
/// the shell's prompts off and throws away what the switch printed (2.6 s
/// of fixed waits).
/// The shell becomes *shell, with the given waits and limits.  Failures to
/// open the terminal carry the SSH layer's words; a failure to type the
/// switch reads "не удалось запустить оболочку на роутере: %w".
Error newShell(Connection& connection, std::unique_ptr<Shell>* shell,
               ShellTimings timings = {});

/// The same dialogue on a channel already opened (newShell's second half;
/// public for the tests, which run it on a fake channel).  A line that
/// cannot be typed ends it at once with that error, worded as above, and
/// no shell.
Error startShell(std::unique_ptr<Channel> channel, ShellTimings timings,
                 std::unique_ptr<Shell>* shell);

/// The command line that runs command and then echoes the end marker with
/// the command's exit status.
std::string commandLine(std::string_view command);

}  // namespace torlen
