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

Shell::Shell(std::unique_ptr<Channel> sess, ShellTimings timings)
    : sess_(std::move(sess)), ch_(sess_->output()), timings_(timings) {}

std::unique_ptr<Shell> startShell(std::unique_ptr<Channel> sess, ShellTimings timings) {
  auto sh = std::make_unique<Shell>(std::move(sess), timings);
  // The writes' outcomes are not examined: a broken session shows in the
  // first exchange.
  std::this_thread::sleep_for(kBeforeExecSh);
  (void)sh->session().write("exec sh\n");
  std::this_thread::sleep_for(kAfterExecSh);
  // With echo the shell's prompts go: a prompt printed late (a PS1 that
  // runs a command) would land at the front of the next command's output.
  // Without a prompt ash prints nothing between two commands once echo is
  // off (its line editor, which adds a cursor query to the prompt, is not
  // used then).
  (void)sh->session().write("stty -echo 2>/dev/null; PS1= PS2=\n");
  std::this_thread::sleep_for(kAfterStty);
  sh->drainFor(kInitialDiscard);
  return sh;
}

std::pair<std::unique_ptr<Shell>, Error> newShell(Connection& connection) {
  auto [channel, err] = connection.openTerminal();
  if (err) return {nullptr, err};
  return {startShell(std::move(channel)), Error()};
}

void Shell::drainFor(std::chrono::milliseconds d) {
  auto deadline = Clock::now() + d;
  uint8_t buf[4096];
  size_t got;
  while (ch_.pop(buf, sizeof buf, &got, deadline) == ByteQueue::Status::kData) {
  }
}

CommandResult Shell::readUntil(std::string_view marker, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  CommandResult r;
  r.out.reserve(4096);
  // Past kMaxAnswer bytes are dropped; the last marker-length bytes of the
  // stream are kept apart to see the marker.
  size_t dropped = 0;
  std::string window;
  for (;;) {
    uint8_t byte;
    size_t got;
    switch (ch_.pop(&byte, 1, &got, deadline)) {
      case ByteQueue::Status::kTimeout:
        r.err = Error::New(std::string(kErrTimeout));
        broken_ = r.err;
        return r;
      case ByteQueue::Status::kClosed:
        r.err = Error::New(std::string(kErrClosed));
        broken_ = r.err;
        return r;
      case ByteQueue::Status::kData:
        if (r.out.size() < kMaxAnswer) {
          r.out.push_back(static_cast<char>(byte));
          if (r.out.size() >= marker.size() &&
              std::string_view(r.out).substr(r.out.size() - marker.size()) == marker) {
            r.out.resize(r.out.size() - marker.size());
            return r;
          }
          break;
        }
        if (dropped++ == 0) {
          window = r.out.substr(r.out.size() - std::min(r.out.size(), marker.size()));
        }
        window.push_back(static_cast<char>(byte));
        if (window.size() > marker.size()) window.erase(0, window.size() - marker.size());
        if (window == marker) {
          // A marker that began inside the kept text is not part of it.
          if (dropped < marker.size()) r.out.resize(r.out.size() - (marker.size() - dropped));
          return r;
        }
        break;
    }
  }
}

std::string Shell::traceText(std::string_view text, bool mask_runs) const {
  return quote(maskTokens(text, secret_, mask_runs));
}

CommandResult Shell::run(std::string_view command, Trace trace, Wait wait) {
  if (broken_) return {std::string(), broken_};
  drainFor(timings_.pre_discard);
  (void)sess_->write(commandLine(command));
  CommandResult r = readUntil(kEndMarker, wait == Wait::kLong ? timings_.long_run_limit
                                                              : timings_.run_limit);
  if (debugSwitch()) {
    traceLine("[dbg] cmd=" + traceText(command, false) +
              " -> out=" + traceText(r.out, trace == Trace::kMaskTokenRuns) +
              " err=" + r.err.String() + "\n");
  }
  return r;
}

void Shell::close() {
  (void)sess_->write("exit\n");
  sess_->close();
}

}  // namespace torlen
