/*
 * Runs curl and cat in the router's shell and judges their output. waitPanel repeats one status
 * command until the panel answers, the process is gone, an exchange fails or time runs out.
 * readAdminToken picks the token out of cat's output and registers it with the shell as a secret.
 */
#include "configure/panel.h"

#include <thread>

#include "configure/http_code.h"
#include "router/layout.h"
#include "router/service_log.h"
#include "util/text.h"
#include "util/token.h"

namespace torlen {
namespace {

constexpr std::string_view kNoService = "NO_SERVICE";

}  // namespace

std::string panelUrl(std::string_view path) {
  return concat({"http://", kPanelHost, ":", kPanelPort, path});
}

std::string panelWaitCommand() {
  return concat({"if pidof ", kServiceName, " >/dev/null; then curl -s -o /dev/null -w "
                 "'%{http_code}' --max-time 3 ", panelUrl("/api/status"), "; else echo ",
                 kNoService, "; fi"});
}

Error waitPanel(Shell& sh, PanelTimings timings, PanelEnd* end) {
  using Clock = std::chrono::steady_clock;
  PanelEnd ignored;
  // Callers that pass no end get a local one, so later assignments need no null check.
  if (!end) end = &ignored;
  *end = PanelEnd::kExchange;
  const std::string command = panelWaitCommand();
  const Clock::time_point deadline = Clock::now() + timings.limit;
  for (;;) {
    CommandResult r = sh.run(command);
    if (r.err) return r.err;
    if (hasLine(r.out, kNoService)) {
      *end = PanelEnd::kGone;
      return Error::New(Error::Kind::kFailed,
                        concat({"служба ", kServiceName, " не работает — она завершилась после "
                                 "запуска", serviceLogNote(sh)}));
    }
    // 401: the panel is up and wants its token.
    if (const std::optional<int> code = httpCode(r.out); code == 200 || code == 401) {
      *end = PanelEnd::kAnswered;
      return Error();
    }
    // Stops when the pause would reach the deadline: with the defaults, a miss at 59.2 s ends the
    // wait. An exchange already running is not cut short here.
    if (Clock::now() + timings.pause >= deadline) break;
    std::this_thread::sleep_for(timings.pause);
  }
  *end = PanelEnd::kSlow;
  return Error::New(Error::Kind::kTimeout, concat({"таймаут ожидания панели на :", kPanelPort}));
}

std::string tokenFromOutput(std::string_view text) {
  std::string_view best;
  for (std::string_view run : tokenRuns(text)) {
    // Strictly greater, so the first of equally long runs stays.
    if (run.size() > best.size()) best = run;
  }
  // An overlong winner yields nothing, with no fall back to a shorter run.
  if (best.size() > kTokenMaxLength) return std::string();
  return std::string(best);
}

Error readAdminToken(Shell& sh, std::string* token) {
  constexpr std::string_view kFailed = "не удалось прочитать admin-token";
  // The token is not yet known to the shell, so its runs are masked by shape in this trace.
  CommandResult r =
      sh.run(concat({"cat ", kTokenPath, " 2>/dev/null"}), Trace::kMaskTokenRuns);
  if (r.err) return Error::Wrap(kFailed, r.err);
  *token = tokenFromOutput(r.out);
  if (token->empty()) return Error::New(Error::Kind::kBadAnswer, std::string(kFailed));
  sh.setSecret(*token);
  return Error();
}

}  // namespace torlen
