#include "remote/shell.h"

#include <algorithm>
#include <thread>

#include "remote/ssh.h"
#include "remote/trace_mask.h"
#include "util/debug.h"
#include "util/text.h"

namespace torlen {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The set-up dialogue's pauses: the command interface needs a moment
// before it takes input, and "exec sh" and "stty" a moment to act.
constexpr auto kBeforeExecSh = 700ms;
constexpr auto kAfterExecSh = 900ms;
constexpr auto kAfterStty = 400ms;
// What the command interface and the switch printed is thrown away.
constexpr auto kInitialDiscard = 600ms;

}  // namespace

std::string commandLine(std::string_view command) {
  std::string line(command);
  line += "; echo \"";
  line += kMarkerHead;
  line += "\"\"END\"$?\n";
  return line;
}

Shell::Shell(std::unique_ptr<Channel> channel, ShellTimings timings)
    : channel_(std::move(channel)), output_(channel_->output()), timings_(timings) {}

Error startShell(std::unique_ptr<Channel> channel, ShellTimings timings,
                 std::unique_ptr<Shell>* shell) {
  auto sh = std::make_unique<Shell>(std::move(channel), timings);
  const auto failed = [](const Error& err) {
    return Error::Wrap("не удалось запустить оболочку на роутере", err);
  };
  std::this_thread::sleep_for(kBeforeExecSh);
  if (Error err = sh->type("exec sh\n")) return failed(err);
  std::this_thread::sleep_for(kAfterExecSh);
  // With echo the shell's prompts go: a prompt printed late (a PS1 that
  // runs a command) would land at the front of the next command's output.
  // Without a prompt ash prints nothing between two commands once echo is
  // off (its line editor, which adds a cursor query to the prompt, is not
  // used then).
  if (Error err = sh->type("stty -echo 2>/dev/null; PS1= PS2=\n")) return failed(err);
  std::this_thread::sleep_for(kAfterStty);
  sh->drainFor(kInitialDiscard);
  *shell = std::move(sh);
  return Error();
}

Error newShell(Connection& connection, std::unique_ptr<Shell>* shell, ShellTimings timings) {
  std::unique_ptr<Channel> channel;
  if (Error err = connection.openTerminal(&channel)) return err;
  return startShell(std::move(channel), timings, shell);
}

void Shell::drainFor(std::chrono::milliseconds d) {
  auto deadline = Clock::now() + d;
  uint8_t buf[4096];
  size_t got;
  while (output_.pop(buf, sizeof buf, &got, deadline) == ByteQueue::Status::kData) {
  }
}

Error Shell::type(std::string_view bytes) {
  if (broken_) return broken_;
  Error err = channel_->write(bytes);
  if (err) broken_ = err;
  return err;
}

CommandResult Shell::readUntil(std::string_view marker, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  CommandResult r;
  r.out.reserve(4096);
  // Past kMaxAnswer bytes are dropped; the last marker-length bytes of the
  // stream are kept apart to see the marker.
  size_t dropped = 0;
  std::string window;
  // Each piece taken ends at the first byte that could end the marker:
  // nothing after the marker leaves the queue.
  uint8_t piece[4096];
  for (;;) {
    size_t got;
    switch (output_.popThrough(static_cast<uint8_t>(marker.back()), piece, sizeof piece, &got,
                               deadline)) {
      case ByteQueue::Status::kTimeout:
        r.err = answerTimedOut();
        broken_ = r.err;
        return r;
      case ByteQueue::Status::kClosed:
        r.err = sessionClosed();
        broken_ = r.err;
        return r;
      case ByteQueue::Status::kData:
        break;
    }
    for (size_t i = 0; i < got; ++i) {
      const char byte = static_cast<char>(piece[i]);
      if (r.out.size() < kMaxAnswer) {
        r.out.push_back(byte);
        if (byte == marker.back() && r.out.size() >= marker.size() &&
            std::string_view(r.out).substr(r.out.size() - marker.size()) == marker) {
          r.out.resize(r.out.size() - marker.size());
          return r;
        }
        continue;
      }
      if (dropped++ == 0) {
        window = r.out.substr(r.out.size() - std::min(r.out.size(), marker.size()));
      }
      window.push_back(byte);
      if (window.size() > marker.size()) window.erase(0, window.size() - marker.size());
      if (window == marker) {
        // A marker that began inside the kept text is not part of it.
        if (dropped < marker.size()) r.out.resize(r.out.size() - (marker.size() - dropped));
        return r;
      }
    }
  }
}

std::string Shell::readStatus(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  std::string digits;
  for (;;) {
    uint8_t byte;
    size_t got;
    if (output_.pop(&byte, 1, &got, deadline) != ByteQueue::Status::kData) return "";
    if (byte == '\n') return digits;
    if (byte == '\r') continue;
    if (byte < '0' || byte > '9' || digits.size() > 3) return "";
    digits.push_back(static_cast<char>(byte));
  }
}

std::string Shell::traceText(std::string_view text, bool mask_runs) const {
  return quote(maskTokens(text, secret_, mask_runs));
}

CommandResult Shell::run(std::string_view command, Trace trace, Wait wait) {
  CommandResult r;
  // A shell out of step types nothing: the first typing step says why.
  if (!broken_) drainFor(timings_.pre_discard);
  r.err = type(commandLine(command));
  if (!r.err) {
    r = readUntil(kEndMarker,
                  wait == Wait::kLong ? timings_.long_run_limit : timings_.run_limit);
  }
  if (debugSwitch()) {
    traceLine("[dbg] cmd=" + traceText(command, false) +
              " -> out=" + traceText(r.out, trace == Trace::kMaskTokenRuns) +
              " err=" + traceError(r.err) + "\n");
  }
  return r;
}

void Shell::close() {
  // The terminal is left either way: a write that fails here changes
  // nothing for the operator.
  (void)channel_->write("exit\n");
  channel_->close();
}

}  // namespace torlen
