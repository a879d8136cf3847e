// Framing, as typed into the router's terminal:
//   1. the upload command line, then a pause (the decoder starts);
//   2. the content as Base64 lines of 1,000 characters (750 content bytes),
//      each with its line feed in one write, encoded as they go out from
//      pieces of kUploadChunk bytes read from the content's source;
//   3. a pause, then the end-of-input byte (Ctrl-D at the start of a line);
//   4. the end marker is awaited, and the decoder's status after it read.
#include "remote/upload.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "util/base64.h"
#include "util/debug.h"
#include "util/text.h"

namespace torlen {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kLineChars = 1000;
constexpr size_t kLineBytes = kLineChars / 4 * 3;
constexpr char kEndOfInput = 4;
// How often the progress observer hears of the upload.
constexpr auto kProgressEvery = 250ms;

// Bytes that travel for `n` content bytes: the Base64 text and one line
// feed per line.
uint64_t wireBytes(uint64_t n) {
  const uint64_t b64 = base64Length(n);
  return b64 + (b64 + kLineChars - 1) / kLineChars;
}

Error sizeMismatch(uint64_t size) {
  return Error::New(
      Error::Kind::kFailed,
      "данные для заливки не совпали по размеру с заявленным (" + std::to_string(size) + " байт)");
}

// The decoder's command line.  If the target cannot be created the decoder
// never starts; the guard makes cat swallow the data lines and the
// end-of-input byte, so that they never reach the shell as commands.  A
// private file gets its mode from a umask set in a subshell, so the shell's
// own stays.
std::string decoderLine(std::string_view path, bool private_file) {
  std::string decode = "base64 -d > " + std::string(path);
  if (private_file) decode = "(umask 077; " + decode + ")";
  return commandLine(decode + " || { cat > /dev/null; false; }");
}

// Compares the size of the file on the router with what was sent.
Error checkSize(Shell& sh, std::string_view path, uint64_t size) {
  CommandResult r = sh.run("wc -c < " + std::string(path) + " 2>/dev/null");
  if (r.err) return r.err;
  const std::string want = std::to_string(size);
  std::string_view got = trimSpace(r.out);
  if (got == want) return Error();
  if (got.empty() || got.find_first_not_of("0123456789") != std::string_view::npos) {
    got = "?";
  }
  return Error::New(Error::Kind::kRefused,
                    "на роутере записано " + std::string(got) + " байт из " + want +
                        " — на USB-накопителе роутера нет места?");
}

// One upload in progress: the content's source and the piece read from it,
// the progress observer, and the cause that cut the data short.
class Upload {
 public:
  Upload(Shell& sh, const UploadSource& source, uint64_t size, std::string_view path,
         const UploadOptions& options)
      : sh_(sh), source_(source), size_(size), path_(path), options_(options),
        total_(wireBytes(size)),
        report_(options.progress.report && total_ >= options.progress.min_bytes),
        buf_(kUploadChunk) {}

  Error run() {
    // The first piece is read before anything is typed: a source that
    // fails at once leaves the router untouched.  A shell out of step
    // fails the first typing step, as every exchange does.
    if (Error err = readPiece()) return err;
    if (have_ > size_ || (ended_ && have_ != size_)) return sizeMismatch(size_);

    Error err = startDecoder();
    if (!err) err = sendData();
    progress(taken(), false);
    if (!err) err = endInput();
    if (err) {
      progress(0, true);
      return err;
    }
    err = awaitDecoder();
    if (debugSwitch()) {
      traceLine("[dbg] streamFile " + std::string(path_) + " (" +
                std::to_string(base64Length(size_)) + " b64) err=" + traceError(err) +
                "\n");
    }
    if (!err && options_.check_size) err = checkSize(sh_, path_, size_);
    return err;
  }

 private:
  // Reads from the source until the buffer is full or the source has ended.
  Error readPiece() {
    have_ = 0;
    while (have_ < buf_.size()) {
      size_t got = 0;
      if (Error err = source_(std::span<uint8_t>(buf_).subspan(have_), &got)) return err;
      if (got == 0) {
        ended_ = true;
        break;
      }
      have_ += std::min(got, buf_.size() - have_);
    }
    return Error();
  }

  // Types the decoder's command line and gives the decoder a moment to
  // start.  Progress counts the data bytes the channel takes after it.
  Error startDecoder() {
    const std::string line = decoderLine(path_, options_.private_file);
    start_ = sh_.bytesTaken() + line.size();
    // The observer's clock starts with the upload, not with its first report.
    progress(0, false);
    if (Error err = sh_.type(line)) return err;
    std::this_thread::sleep_for(sh_.timings().upload_after_command);
    return Error();
  }

  // Types the pieces as Base64 lines, reading the next piece after each.
  // Pieces are whole lines' worth, so only the last one can end in a short
  // line.  A failing source or a size mismatch stops the data but not the
  // framing (source_err_); a failed write is returned and ends the upload.
  Error sendData() {
    uint64_t sent = 0;
    next_report_ = Clock::now() + kProgressEvery;
    for (;;) {
      if (sent + have_ > size_) {
        source_err_ = sizeMismatch(size_);
        return Error();
      }
      if (Error err = typeLines(std::span<const uint8_t>(buf_.data(), have_))) return err;
      sent += have_;
      if (ended_) break;
      source_err_ = readPiece();
      if (source_err_) return Error();
    }
    if (sent != size_) source_err_ = sizeMismatch(size_);
    return Error();
  }

  Error typeLines(std::span<const uint8_t> content) {
    std::string line;
    line.reserve(kLineChars + 1);
    for (size_t pos = 0; pos < content.size(); pos += kLineBytes) {
      line.clear();
      appendBase64(content.subspan(pos, std::min(kLineBytes, content.size() - pos)), &line);
      line += '\n';
      if (Error err = sh_.type(line)) return err;
      if (report_ && Clock::now() >= next_report_) {
        progress(taken(), false);
        next_report_ = Clock::now() + kProgressEvery;
      }
    }
    return Error();
  }

  // The end-of-input byte, after a pause that lets the last line arrive.
  Error endInput() {
    std::this_thread::sleep_for(sh_.timings().upload_before_eof);
    return sh_.type(std::string_view(&kEndOfInput, 1));
  }

  // The end marker, then the decoder's exit status after it.  The decoder's
  // word on a file cut short does not matter: the cause does.
  Error awaitDecoder() {
    CommandResult r = sh_.readUntil(kEndMarker, sh_.timings().upload_limit);
    progress(total_, true);
    if (r.err) return r.err;
    // A status that cannot be read leaves the marker's word standing.
    const std::string status = sh_.readStatus(sh_.timings().upload_status_limit);
    if (source_err_) return source_err_;
    if (status.empty() || status == "0") return Error();
    return Error::New(Error::Kind::kRefused, "не удалось записать " + std::string(path_) +
                                                 " на роутере (код " + status + ")");
  }

  uint64_t taken() const {
    const uint64_t now = sh_.bytesTaken();
    return now <= start_ ? 0 : std::min(now - start_, total_);
  }

  void progress(uint64_t taken, bool done) {
    if (report_) options_.progress.report(taken, total_, done);
  }

  Shell& sh_;
  const UploadSource& source_;
  const uint64_t size_;
  const std::string_view path_;
  const UploadOptions& options_;
  const uint64_t total_;  // bytes on the wire
  const bool report_;
  std::vector<uint8_t> buf_;
  size_t have_ = 0;      // bytes of buf_ read from the source
  bool ended_ = false;   // the source has ended
  uint64_t start_ = 0;   // bytesTaken() when the data begins
  Clock::time_point next_report_;
  Error source_err_;
};

}  // namespace

Error upload(Shell& sh, const UploadSource& source, uint64_t size, std::string_view path,
             const UploadOptions& options) {
  return Upload(sh, source, size, path, options).run();
}

Error upload(Shell& sh, std::span<const uint8_t> content, std::string_view path,
             const UploadOptions& options) {
  size_t pos = 0;
  auto source = [&](std::span<uint8_t> buf, size_t* got) {
    *got = std::min(buf.size(), content.size() - pos);
    std::copy_n(content.begin() + pos, *got, buf.begin());
    pos += *got;
    return Error();
  };
  return upload(sh, source, content.size(), path, options);
}

Error upload(Shell& sh, std::string_view content, std::string_view path,
             const UploadOptions& options) {
  return upload(sh,
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content.data()),
                                         content.size()),
                path, options);
}

}  // namespace torlen
