#include "deploy/swap.h"

#include <zlib.h>

#include <thread>

#include "router/layout.h"
#include "deploy/payload.h"
#include "remote/shell.h"
#include "util/base64.h"
#include "util/text.h"

namespace torlen {
namespace {

// The script as the router needs it: no comments, no blank lines, no
// indentation.  The router-side scripts keep no here-documents and no
// quoted text across lines, so that a line is code or comment as a whole.
std::string strippedScript(std::string_view script) {
  std::string out;
  for (std::string_view line : terminalLines(script)) {
    line = trimSpace(line);
    if (line.empty() || line.front() == '#') continue;
    out += line;
    out += '\n';
  }
  return out;
}

// One gzip member holding `text`.
std::string gzipped(std::string_view text) {
  z_stream zs{};
  // 31: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&zs, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&zs, static_cast<uLong>(text.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END ? out : std::string();
}

// The first word of each line of a router's answer with the rest of the
// line: the program's answers are lines of that shape.
bool answerLine(std::string_view answer, std::string_view word, std::string* rest) {
  for (std::string_view line : terminalLines(answer)) {
    line = trimSpace(line);
    const size_t blank = line.find(' ');
    if (line.substr(0, blank) != word) continue;
    if (rest) *rest = blank == std::string_view::npos ? "" : std::string(trimSpace(line.substr(blank)));
    return true;
  }
  return false;
}

// A number the router gave, bounded; `fallback` when it is none.
int routerSeconds(std::string_view text, int fallback) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return fallback;
  }
  return std::stoi(std::string(text));
}


// The refusal of a lock that another installation holds for up to
// `seconds` (the router's figure; `lease` when it gives none) more.
Error heldError(std::string_view seconds, std::chrono::seconds lease) {
  const int wait = routerSeconds(seconds, static_cast<int>(lease.count()));
  return Error::New(Error::Kind::kRefused,
                    concat({"на роутере уже идёт другая установка — дождитесь её конца и "
                            "запустите установщик снова; если та установка оборвалась, "
                            "роутер отпустит её не позже чем через ",
                            std::to_string(wait + 5), " с"}));
}

const struct {
  std::string_view word;
  SwapEnd end;
} kEnds[] = {
    {"started", SwapEnd::kStarted},       {"failed", SwapEnd::kFailed},
    {"back", SwapEnd::kBack},             {"back-failed", SwapEnd::kBackFailed},
    {"none", SwapEnd::kNone},             {"stop-failed", SwapEnd::kStopFailed},
    {"blocked", SwapEnd::kBlocked},       {"unwritable", SwapEnd::kUnwritable},
    {"busy", SwapEnd::kBusy},
};

}  // namespace

std::string programCommand(std::string_view program, std::string_view args) {
  return concat({"sh -c \"$(echo ", base64Encode(gzipped(strippedScript(program))),
                 " | base64 -d | gzip -dc)\" torlen-install ", args});
}

Error lockInstallation(Shell& sh, std::chrono::seconds lease, std::string* ended) {
  ended->clear();
  CommandResult r =
      sh.run(programCommand(installProgram(), concat({"take ", std::to_string(lease.count())})));
  if (r.err) return Error::Wrap("блокировка установки", r.err);
  std::string rest;
  if (answerLine(r.out, "LOCK_OK", nullptr)) return Error();
  if (answerLine(r.out, "LOCK_ENDED", &rest)) {
    *ended = routerText(rest, 20);
    return Error();
  }
  if (answerLine(r.out, "LOCK_HELD", &rest)) return heldError(rest, lease);
  answerLine(r.out, "LOCK_NO", &rest);
  const std::string_view said = rest.empty() ? trimSpace(r.out) : std::string_view(rest);
  return Error::New(Error::Kind::kBadAnswer,
                    concat({"блокировка установки: роутер ответил «", routerText(said), "»"}));
}

Error peekInstallationLock(Shell& sh) {
  CommandResult r = sh.run(programCommand(installProgram(), "peek"));
  if (r.err) return Error::Wrap("блокировка установки", r.err);
  std::string rest;
  if (answerLine(r.out, "LOCK_FREE", nullptr)) return Error();
  if (answerLine(r.out, "LOCK_HELD", &rest)) {
    return heldError(rest, std::chrono::seconds(kLeaseSeconds));
  }
  return Error::New(Error::Kind::kBadAnswer,
                    concat({"блокировка установки: роутер ответил «",
                            routerText(trimSpace(r.out)), "»"}));
}

Error renewInstallationLock(Shell& sh, std::chrono::seconds lease) {
  CommandResult r =
      sh.run(programCommand(installProgram(), concat({"renew ", std::to_string(lease.count())})));
  if (r.err) return Error::Wrap("блокировка установки", r.err);
  if (answerLine(r.out, "RENEW_OK", nullptr)) return Error();
  return Error::New(Error::Kind::kRefused,
                    "блокировку установки забрала другая установка — запустите установщик "
                    "снова, когда она закончится");
}

Error unlockInstallation(Shell& sh) {
  return sh.run(programCommand(installProgram(), "release")).err;
}

SwapReport parseSwapReport(std::string_view answer) {
  SwapReport report;
  for (std::string_view line : terminalLines(answer)) {
    const size_t blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    const std::string_view rest = blank == std::string_view::npos ? "" : line.substr(blank + 1);
    if (word == "KEPT") report.kept = true;
    if (word == "END") {
      const std::string_view how = rest.substr(0, rest.find(' '));
      report.end = SwapEnd::kUnfinished;
      report.detail = std::string(rest);
      for (const auto& e : kEnds) {
        if (e.word != how) continue;
        report.end = e.end;
        const size_t b = rest.find(' ');
        report.detail = b == std::string_view::npos ? "" : std::string(rest.substr(b + 1));
      }
      break;
    }
    std::vector<std::string>* to = word == "START" ? &report.start
                                   : word == "BACK" ? &report.back
                                   : word == "STOP" ? &report.stop
                                   : word == "MOVE" ? &report.move
                                   : word == "LOG"  ? &report.log
                                                    : nullptr;
    if (to) to->emplace_back(rest);
  }
  return report;
}

Error runSwap(Shell& sh, std::string_view mode, SwapReport* report, SwapTimings timings) {
  using Clock = std::chrono::steady_clock;
  const std::string log(kSwapLogPath), pid(kSwapPidPath);
  // start-stop-daemon -b gives the script a session of its own, without the
  // terminal: the hang-up of a dropped session does not reach it.  The
  // options are those the environment check tried.
  CommandResult r = sh.run(concat({"rm -f ", log, " ", pid, "; start-stop-daemon -S -b -m -p ",
                                   pid, " -x /bin/sh -O ", log, " -- ", kSwapScriptPath, " ",
                                   mode}));
  if (r.err) return r.err;
  // Whether it still runs, then its output so far.  In this order an END
  // that the script writes just before it exits is in the output whenever
  // the look found the script gone: read the other way round, an END
  // written between the two reads was missed and the script taken for dead.
  const std::string poll =
      concat({"r=; p=$(cat ", pid, " 2>/dev/null); ",
              "[ -z \"$p\" ] || ! kill -0 \"$p\" 2>/dev/null || r=SWAP_RUNS; cat ", log,
              " 2>/dev/null; echo $r"});
  const Clock::time_point start = Clock::now();
  Clock::time_point renewed = start;
  for (int polls = 0;; ++polls) {
    r = sh.run(poll);
    if (r.err) return r.err;
    *report = parseSwapReport(r.out);
    if (report->end != SwapEnd::kUnfinished || !report->detail.empty()) return Error();
    // Once the script has had time to record its number: gone without an
    // end means it died.
    const bool runs = answerLine(r.out, "SWAP_RUNS", nullptr);
    if ((!runs && polls >= 2) || Clock::now() - start >= timings.limit) {
      report->detail = std::string(trimSpace(r.out));
      return Error();
    }
    if (Clock::now() - renewed >= timings.lease / 3) {
      if (Error err = renewInstallationLock(sh, timings.lease)) return err;
      renewed = Clock::now();
    }
    std::this_thread::sleep_for(timings.poll);
  }
}

std::string commitCommand() { return programCommand(installProgram(), "commit"); }

}  // namespace torlen
