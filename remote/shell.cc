#include "remote/shell.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "remote/trace_mask.h"
#include "util/debug.h"
#include "util/text.h"

namespace torlen {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kLineChars = 1000;
constexpr char kEndOfInput = 4;

std::string base64(std::span<const uint8_t> content) {
  std::string out(4 * ((content.size() + 2) / 3), '\0');
  if (content.empty()) return out;
  // EVP_EncodeBlock takes an int length; encode in chunks that are
  // multiples of 3 bytes so the pieces join without padding in between.
  constexpr size_t kChunk = 3 * (1 << 20);
  size_t written = 0;
  for (size_t pos = 0; pos < content.size(); pos += kChunk) {
    size_t n = std::min(kChunk, content.size() - pos);
    written += EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[written]),
                               content.data() + pos, static_cast<int>(n));
  }
  out.resize(written);
  return out;
}

void writeTrace(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string commandLine(std::string_view command) {
  std::string line(command);
  line += "; echo \"";
  line += kMarkerHead;
  line += "\"\"END\"$?\n";
  return line;
}

shell::shell(std::unique_ptr<Channel> channel, ShellTimings timings)
    : sess(std::move(channel)), ch(sess->output()), timings_(timings) {}

void shell::drainFor(milliseconds d) {
  auto deadline = Clock::now() + d;
  uint8_t buf[4096];
  size_t got;
  while (ch.pop(buf, sizeof buf, &got, deadline) == ByteQueue::Status::kData) {
  }
}

CommandResult shell::readUntil(std::string_view marker, milliseconds limit) {
  auto deadline = Clock::now() + limit;
  CommandResult r;
  r.out.reserve(4096);
  for (;;) {
    uint8_t byte;
    size_t got;
    switch (ch.pop(&byte, 1, &got, deadline)) {
      case ByteQueue::Status::kTimeout:
        r.err = Error::New(std::string(kErrTimeout));
        return r;
      case ByteQueue::Status::kClosed:
        r.err = Error::New(std::string(kErrClosed));
        return r;
      case ByteQueue::Status::kData:
        r.out.push_back(static_cast<char>(byte));
        if (r.out.size() >= marker.size() &&
            std::string_view(r.out).substr(r.out.size() - marker.size()) ==
                marker) {
          r.out.resize(r.out.size() - marker.size());
          return r;
        }
        break;
    }
  }
}

std::string shell::traceText(std::string_view text, bool mask_runs) const {
  return quote(maskTokens(text, secret_, mask_runs));
}

CommandResult shell::run(std::string_view command, Trace trace) {
  drainFor(timings_.pre_discard);
  (void)sess->write(commandLine(command));
  CommandResult r = readUntil(kEndMarker, timings_.run_limit);
  if (debugSwitch()) {
    writeTrace("[dbg] cmd=" + traceText(command, false) +
               " -> out=" + traceText(r.out, trace == Trace::kMaskTokenRuns) +
               " err=" + r.err.String() + "\n");
  }
  return r;
}

Error shell::writeLines(const std::string& b64, uint64_t start, uint64_t total,
                        bool report) {
  auto next_report = Clock::now();
  std::string line;
  line.reserve(kLineChars + 1);
  for (size_t pos = 0, n = 0; pos < b64.size(); pos += kLineChars, ++n) {
    line.assign(b64, pos, kLineChars);
    line += '\n';
    if (Error err = sess->write(line)) return err;
    if (report && n % 32 == 0 && Clock::now() >= next_report) {
      progress_(taken(start, total), total, false);
      next_report = Clock::now() + milliseconds(250);
    }
  }
  return Error();
}

uint64_t shell::taken(uint64_t start, uint64_t total) const {
  uint64_t now = sess->bytesTaken();
  return now <= start ? 0 : std::min(now - start, total);
}

Error shell::uploadStatus(std::string_view path) {
  // The decoder's exit status follows the end marker up to the line end.
  auto deadline = Clock::now() + timings_.upload_status_limit;
  std::string digits;
  for (;;) {
    uint8_t byte;
    size_t got;
    if (ch.pop(&byte, 1, &got, deadline) != ByteQueue::Status::kData) {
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

Error shell::streamFile(std::span<const uint8_t> content, std::string_view path) {
  const std::string b64 = base64(content);
  // If the target cannot be created the decoder never starts; the guard
  // makes cat swallow the data lines and the end-of-input byte, so that
  // they never reach the shell as commands.
  std::string command = "base64 -d > " + std::string(path) +
                        " || { cat > /dev/null; false; }";
  const std::string line = commandLine(command);
  // Progress counts the data bytes the channel has taken, after this line.
  const uint64_t start = sess->bytesTaken() + line.size();
  (void)sess->write(line);
  std::this_thread::sleep_for(timings_.upload_after_command);

  const uint64_t total = b64.size() + (b64.size() + kLineChars - 1) / kLineChars;
  const bool report = progress_ && total >= progress_min_;
  Error err = writeLines(b64, start, total, report);
  if (report) progress_(taken(start, total), total, false);
  if (!err) {
    std::this_thread::sleep_for(timings_.upload_before_eof);
    err = sess->write(std::string_view(&kEndOfInput, 1));
  }
  if (err) {
    if (report) progress_(0, total, true);
    return err;
  }
  CommandResult r = readUntil(kEndMarker, timings_.upload_limit);
  if (report) progress_(total, total, true);
  err = r.err ? r.err : uploadStatus(path);
  if (debugSwitch()) {
    writeTrace("[dbg] streamFile " + std::string(path) + " (" +
               std::to_string(b64.size()) + " b64) err=" + err.String() + "\n");
  }
  return err;
}

void shell::close() {
  (void)sess->write("exit\n");
  sess->close();
}

}  // namespace torlen
