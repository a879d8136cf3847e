// The upload: a file written on the router through the shell alone.
//
// Framing, as typed into the router's terminal:
//   1. the upload command line, then a pause (the decoder starts);
//   2. the content as Base64 lines of 1,000 characters (750 content bytes),
//      each with its line feed in one write, encoded as they go out from
//      pieces of kUploadChunk bytes read from the content's source;
//   3. a pause, then the end-of-input byte (Ctrl-D at the start of a line);
//   4. the end marker is awaited, and the decoder's status after it read.
#include <algorithm>
#include <thread>
#include <vector>

#include "remote/shell.h"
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

// Reads from source until buf is full or the source has ended (*ended).
Error fill(const UploadSource& source, std::span<uint8_t> buf, size_t* have,
           bool* ended) {
  *have = 0;
  while (*have < buf.size()) {
    size_t got = 0;
    if (Error err = source(buf.subspan(*have), &got)) return err;
    if (got == 0) {
      *ended = true;
      break;
    }
    *have += std::min(got, buf.size() - *have);
  }
  return Error();
}

Error sizeMismatch(uint64_t size) {
  return Error::New("данные для заливки не совпали по размеру с заявленным (" +
                    std::to_string(size) + " байт)");
}

}  // namespace

Error Shell::writeLines(std::span<const uint8_t> content, uint64_t start,
                        uint64_t total, bool report, Clock::time_point* next_report) {
  std::string line;
  line.reserve(kLineChars + 1);
  for (size_t pos = 0; pos < content.size(); pos += kLineBytes) {
    line.clear();
    appendBase64(content.subspan(pos, std::min(kLineBytes, content.size() - pos)), &line);
    line += '\n';
    if (Error err = sess_->write(line)) return err;
    if (report && Clock::now() >= *next_report) {
      progress_(taken(start, total), total, false);
      *next_report = Clock::now() + kProgressEvery;
    }
  }
  return Error();
}

uint64_t Shell::taken(uint64_t start, uint64_t total) const {
  uint64_t now = sess_->bytesTaken();
  return now <= start ? 0 : std::min(now - start, total);
}

Error Shell::uploadStatus(std::string_view path) {
  // The decoder's exit status follows the end marker up to the line end.
  auto deadline = Clock::now() + timings_.upload_status_limit;
  std::string digits;
  for (;;) {
    uint8_t byte;
    size_t got;
    if (ch_.pop(&byte, 1, &got, deadline) != ByteQueue::Status::kData) {
      return Error();  // status unreadable: the marker's word stands
    }
    if (byte == '\n') break;
    if (byte == '\r') continue;
    if (byte < '0' || byte > '9' || digits.size() > 3) return Error();
    digits.push_back(static_cast<char>(byte));
  }
  if (digits.empty() || digits == "0") return Error();
  return Error::New("не удалось записать " + std::string(path) +
                    " на роутере (код " + digits + ")");
}

Error Shell::checkSize(std::string_view path, uint64_t size) {
  CommandResult r = run("wc -c < " + std::string(path) + " 2>/dev/null");
  if (r.err) return r.err;
  const std::string want = std::to_string(size);
  std::string_view got = trimSpace(r.out);
  if (got == want) return Error();
  if (got.empty() || got.find_first_not_of("0123456789") != std::string_view::npos) {
    got = "?";
  }
  return Error::New("на роутере записано " + std::string(got) + " байт из " + want +
                    " — на USB-накопителе роутера нет места?");
}

Error Shell::streamFile(std::span<const uint8_t> content, std::string_view path,
                        UploadOptions options) {
  size_t pos = 0;
  auto source = [&](std::span<uint8_t> buf, size_t* got) {
    *got = std::min(buf.size(), content.size() - pos);
    std::copy_n(content.begin() + pos, *got, buf.begin());
    pos += *got;
    return Error();
  };
  return streamFile(source, content.size(), path, options);
}

Error Shell::streamFile(const UploadSource& source, uint64_t size,
                        std::string_view path, UploadOptions options) {
  if (broken_) return broken_;
  // The first piece is read before anything is typed: a source that fails
  // at once leaves the router untouched.
  std::vector<uint8_t> buf(kUploadChunk);
  size_t have = 0;
  bool ended = false;
  if (Error err = fill(source, buf, &have, &ended)) return err;
  if (have > size || (ended && have != size)) return sizeMismatch(size);

  // If the target cannot be created the decoder never starts; the guard
  // makes cat swallow the data lines and the end-of-input byte, so that
  // they never reach the shell as commands.  A private file gets its mode
  // from a umask set in a subshell, so the shell's own stays.
  std::string decode = "base64 -d > " + std::string(path);
  if (options.private_file) decode = "(umask 077; " + decode + ")";
  const std::string line = commandLine(decode + " || { cat > /dev/null; false; }");
  // Progress counts the data bytes the channel has taken, after this line.
  const uint64_t start = sess_->bytesTaken() + line.size();
  const uint64_t total = wireBytes(size);
  const bool report = progress_ && total >= progress_min_;
  // The observer's clock starts with the upload, not with its first report.
  if (report) progress_(0, total, false);
  (void)sess_->write(line);
  std::this_thread::sleep_for(timings_.upload_after_command);

  // Pieces are whole lines' worth, so only the last one can end in a short
  // line.  A failing source or a size mismatch stops the data but not the
  // framing (source_err); a failed write ends the upload at once (err).
  Error err;
  Error source_err;
  uint64_t sent = 0;
  auto next_report = Clock::now() + kProgressEvery;
  for (;;) {
    if (sent + have > size) {
      source_err = sizeMismatch(size);
      break;
    }
    err = writeLines(std::span<const uint8_t>(buf.data(), have), start, total, report,
                     &next_report);
    sent += have;
    if (err || ended) break;
    source_err = fill(source, buf, &have, &ended);
    if (source_err) break;
  }
  if (!err && !source_err && sent != size) source_err = sizeMismatch(size);
  if (report) progress_(taken(start, total), total, false);
  if (!err) {
    std::this_thread::sleep_for(timings_.upload_before_eof);
    err = sess_->write(std::string_view(&kEndOfInput, 1));
  }
  if (err) {
    if (report) progress_(0, total, true);
    return err;
  }
  CommandResult r = readUntil(kEndMarker, timings_.upload_limit);
  if (report) progress_(total, total, true);
  err = r.err ? r.err : uploadStatus(path);
  // The decoder's word on a file cut short does not matter: the cause does.
  if (source_err && !r.err) err = source_err;
  if (debugSwitch()) {
    traceLine("[dbg] streamFile " + std::string(path) + " (" +
              std::to_string(base64Length(size)) + " b64) err=" +
              err.String() + "\n");
  }
  if (!err && options.check_size) err = checkSize(path, size);
  return err;
}

}  // namespace torlen
