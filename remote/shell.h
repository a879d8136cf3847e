// Shell: the one interactive terminal session on the router through which
// the installer does everything.  It types command lines into the router's
// POSIX shell and reads back what the terminal prints, delimited by an end
// marker that only the shell's own echo can produce.  This layer owns the
// dialogue with the router: leaving the command interface for the shell,
// turning echo off, the command exchange and the upload (upload.cc).
//
// Owns the session channel.  Every method is called from the main sequence
// only, one exchange at a time; the only other thread is the channel's
// reader, which fills the output queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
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

/// The waits and limits of the exchanges.  The defaults are the product's
/// values; tests shorten them.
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
/// ended: no error, kErrTimeout or kErrClosed.  The text is returned in
/// every case.
struct CommandResult {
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

/// How streamFile treats the target file.
struct UploadOptions {
  /// The file is created readable by its owner alone (mode 0600): it holds
  /// a secret.  A file already at the path keeps its mode: remove it first.
  bool private_file = false;
  /// After the upload, the file's size on the router is compared with the
  /// content's: some decoders report success when their writes fail (a
  /// full disk), so a short file is an error of the upload.
  bool check_size = false;
};

/// Called during a long upload with the Base64 bytes the channel has taken
/// so far and the total; done is true once, at the end.
using UploadProgress =
    std::function<void(uint64_t taken, uint64_t total, bool done)>;

/// Supplies an upload's content a piece at a time: fills buf (not empty)
/// with the next bytes and sets *got to their number, 0 at the end.  An
/// error ends the upload.
using UploadSource = std::function<Error(std::span<uint8_t> buf, size_t* got)>;

class Shell {
 public:
  /// Takes over the session channel, whose reader must already be filling
  /// its output queue.  Types nothing: newShell() holds the dialogue that
  /// makes a fresh terminal session a shell.
  explicit Shell(std::unique_ptr<Channel> sess, ShellTimings timings = {});

  /// How long an exchange waits: the run limit, or the long one for a
  /// command that may itself take that long.
  enum class Wait { kNormal, kLong };

  /// Types the command followed by the end-marker echo, waits up to the
  /// run limit (the long one with Wait::kLong) for the marker and returns
  /// what the command printed.
  ///
  /// An exchange that ended without its marker (kErrTimeout, kErrClosed)
  /// leaves the shell out of step with the router: a late answer would be
  /// read as the next command's.  From then on every run and upload fails
  /// at once with that error, typing nothing.
  CommandResult run(std::string_view command, Trace trace = Trace::kPlain,
                    Wait wait = Wait::kNormal);

  /// Collects output until it ends with marker (returned without the
  /// marker), the deadline given by limit passes (kErrTimeout) or the
  /// output ends (kErrClosed).  Tests after every byte.  Keeps at most
  /// kMaxAnswer bytes of the text; the rest is read and dropped, so that
  /// the marker is still found.
  CommandResult readUntil(std::string_view marker, std::chrono::milliseconds limit);

  /// The most of one answer that is kept.
  static constexpr size_t kMaxAnswer = 1 << 20;

  /// The error that put the shell out of step, or none.
  const Error& broken() const { return broken_; }

  /// Throws away output for the duration d, or until the output has ended.
  void drainFor(std::chrono::milliseconds d);

  /// Writes content into the file at path on the router by streaming
  /// Base64 lines into the router's decoder (upload.cc).  path must be a
  /// fixed path without blanks or characters special to the shell.
  Error streamFile(std::span<const uint8_t> content, std::string_view path,
                   UploadOptions options = {});
  /// The same with the content read from source as the lines go out,
  /// which must yield exactly size bytes; at most one bounded buffer of it
  /// (kUploadChunk) is held at a time.  The first piece is read before
  /// anything is typed, so a source that fails at once leaves the router
  /// untouched.  A source that fails later, or yields another number of
  /// bytes, ends the data early: the framing is still completed, so the
  /// shell stays in step, and the source's error (or the size mismatch) is
  /// returned; the file on the router is then incomplete.
  Error streamFile(const UploadSource& source, uint64_t size,
                   std::string_view path, UploadOptions options = {});
  Error streamFile(std::string_view content, std::string_view path,
                   UploadOptions options = {}) {
    return streamFile(std::span<const uint8_t>(
                          reinterpret_cast<const uint8_t*>(content.data()),
                          content.size()),
                      path, options);
  }

  /// The most of an upload's content held at a time: whole lines' worth.
  static constexpr size_t kUploadChunk = 64 * 750;

  /// Types "exit" and closes the session channel; waits for nothing.
  void close();

  /// From now on every trace line shows the mask in place of token.
  void setSecret(std::string token) { secret_ = std::move(token); }

  /// Installs a progress observer for uploads of at least min_bytes of
  /// Base64 text.
  void setUploadProgress(UploadProgress fn, uint64_t min_bytes) {
    progress_ = std::move(fn);
    progress_min_ = min_bytes;
  }

  const ShellTimings& timings() const { return timings_; }

  /// The session channel: what is written to it is typed on the router.
  Channel& session() { return *sess_; }
  /// The output queue, filled by the channel's reader.
  ByteQueue& output() { return ch_; }

 private:
  std::string traceText(std::string_view text, bool mask_runs) const;
  Error writeLines(std::span<const uint8_t> content, uint64_t start,
                   uint64_t total, bool report,
                   std::chrono::steady_clock::time_point* next_report);
  uint64_t taken(uint64_t start, uint64_t total) const;
  Error uploadStatus(std::string_view path);
  Error checkSize(std::string_view path, uint64_t size);

  std::unique_ptr<Channel> sess_;
  ByteQueue& ch_;
  ShellTimings timings_;
  Error broken_;
  std::string secret_;
  UploadProgress progress_;
  uint64_t progress_min_ = 0;
};

/// Opens the terminal session on the connection, leaves the router's
/// command interface for its POSIX shell ("exec sh"), turns the terminal's
/// echo and the shell's prompts off and throws away what the switch
/// printed (2.6 s of fixed waits).  Failures to open the session carry the SSH layer's words.
std::pair<std::unique_ptr<Shell>, Error> newShell(Connection& connection);

/// The same dialogue on a session channel already opened.
std::unique_ptr<Shell> startShell(std::unique_ptr<Channel> sess,
                                  ShellTimings timings = {});

/// The command line that runs command and then echoes the end marker with
/// the command's exit status.
std::string commandLine(std::string_view command);

}  // namespace torlen
