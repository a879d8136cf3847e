#include "install/stages.h"

#include <span>
#include <string>
#include <vector>

#include "configure/panel.h"
#include "configure/report.h"
#include "configure/subscription.h"
#include "deploy/deploy.h"
#include "deploy/payload.h"
#include "deploy/preflight.h"
#include "deploy/processor.h"
#include "deploy/swap.h"
#include "install/inspect.h"
#include "install/router_check.h"
#include "util/text.h"

namespace torlen {
namespace {

void progress(const StageSink& sink, std::string_view line) {
  if (sink.progress) sink.progress(line);
}

// A best-effort step that failed: the cause and what to do.
void warn(const StageSink& sink, std::string_view what, const Error& err,
          std::string_view remedy) {
  if (sink.warning) sink.warning(concat({"⚠ ", what, ": ", err.text(), " — ", remedy}));
}

// The new executable and init script beside the installed ones, then
// swapped in and started, the lease renewed before each step.
// *kept_previous tells whether the previous version waits beside them for
// a way back.
Error deployService(Shell& sh, std::span<const uint8_t> payload, const StageSink& sink,
                    bool* kept_previous, const Confirm& confirm, const SwapTimings& timings) {
  progress(sink, "→ Загружаю клиент на роутер…");
  Executable exe;
  if (Error err = prepareExecutable(payload, &exe)) return err;
  if (Error err = renewInstallationLock(sh, timings.lease)) return err;
  if (Error err = uploadExecutable(sh, exe, sink.upload)) return err;

  progress(sink, "→ Устанавливаю службу…");
  if (Error err = renewInstallationLock(sh, timings.lease)) return err;
  if (Error err = installService(sh)) return err;

  progress(sink, "→ Запускаю службу…");
  if (Error err = renewInstallationLock(sh, timings.lease)) return err;
  if (sink.changing) sink.changing();
  return startService(sh, kept_previous, confirm, timings);
}

// The new service judged by itself: a process that ends before its panel
// answers brings the kept version back; a process that lives on is a slow
// service, and stays.
Error judgeService(Shell& sh, bool kept_previous, const Confirm& confirm,
                   const StageTimings& timings) {
  if (Error err = renewInstallationLock(sh, timings.swap.lease)) return err;
  PanelEnd end;
  Error err = waitPanel(sh, timings.panel, &end);
  if (!err) return Error();
  err = Error::Wrap("панель не поднялась", err);
  if (end == PanelEnd::kGone) {
    return kept_previous ? restorePrevious(sh, err, confirm, timings.swap) : err;
  }
  if (end != PanelEnd::kSlow) return err;
  return Error::New(err.kind(), err.text() + "; новая версия службы работает и оставлена — "
                                             "откройте панель позже");
}

// The new version in place of the installed one, kept only once its panel
// answers.
Error replaceService(Shell& sh, std::span<const uint8_t> payload, const StageSink& sink,
                     const StageTimings& timings) {
  bool kept_previous = false;
  const Confirm confirm = [&sh, &timings] { return waitPanel(sh, timings.panel); };
  if (Error err = deployService(sh, payload, sink, &kept_previous, confirm, timings.swap)) {
    return err;
  }
  if (Error err = judgeService(sh, kept_previous, confirm, timings)) return err;
  return commitService(sh);
}

// The subscription block, run only with a link.  Once the link is in, the
// token is what the operator needs: the presets and autostart only warn
// when they fail.
Error importSubscription(Shell& sh, const InstallRequest& o, const std::string& token,
                         const StageSink& sink) {
  progress(sink, "→ Импортирую подписку…");
  if (sink.changing) sink.changing();
  if (Error err = importBundle(sh, token, o.bundle)) {
    return Error::Wrap("импорт подписки", err);
  }
  if (o.presets) {
    progress(sink, "→ Включаю пресеты заблокированных сервисов…");
    if (Error err = enableDefaultPresets(sh, token)) {
      warn(sink, "пресеты не включены", err, "включите их в панели");
    }
  }
  if (o.autostart) {
    if (Error err = enableAutostart(sh)) {
      warn(sink, "автозапуск не включён", err, "включите его в панели");
    }
  }
  return Error();
}

// Everything after the lock.
Error lockedStages(Shell& sh, const InstallRequest& o, const StageSink& sink,
                   const StageTimings& timings) {
  std::span<const uint8_t> payload;
  if (Error err = checkRouter(sh, &payload)) return err;
  Outcome outcome;
  if (o.update) {
    progress(sink, "→ Сверяю установленную службу со встроенной…");
    if (Error err = inspectService(sh, payload, &outcome.found)) return err;
    if (outcome.found.current()) outcome.status = Outcome::Status::kCurrent;
  }
  if (outcome.status != Outcome::Status::kCurrent) {
    if (Error err = replaceService(sh, payload, sink, timings)) return err;
    outcome.changed = true;
  }
  if (Error err = renewInstallationLock(sh, timings.swap.lease)) return err;
  std::string token;
  if (Error err = readAdminToken(sh, &token)) return err;
  const bool have_link = !trimSpace(o.bundle).empty();
  if (have_link) {
    if (Error err = importSubscription(sh, o, token, sink)) return err;
  }
  outcome.token = token;
  outcome.imported = have_link;
  outcome.changed = outcome.changed || have_link;
  if (sink.outcome) sink.outcome(outcome);
  if (sink.report) {
    sink.report(outcome.status == Outcome::Status::kCurrent
                    ? currentReport(o.host, token, have_link)
                    : finalReport(o.host, token, have_link));
  }
  return Error();
}

}  // namespace

// Entware must be mounted under /opt with every tool the installation runs
// (the lock needs some of them) and no other installation under way;
// the rest runs under the router's installation lock, which is let go on
// every way out while the shell is in step (a session cut off leaves the
// lock to its lease, which lapses when no run renews it).
Error runStages(Shell& sh, const InstallRequest& o, const StageSink& sink,
                const StageTimings& timings) {
  progress(sink, "→ Проверяю окружение (Entware/OPKG)…");
  if (Error err = checkEnvironment(sh)) return err;
  std::string ended;
  if (Error err = lockInstallation(sh, timings.swap.lease, &ended)) return err;
  if (!ended.empty()) {
    warn(sink, "блокировка прерванной установки снята",
         Error::New(Error::Kind::kFailed,
                    concat({"её сеанс на роутере не отвечал дольше срока блокировки, процесс ",
                            ended, " завершён"})),
         "установка продолжается");
  }
  Error result = lockedStages(sh, o, sink, timings);
  // The unlock fails only when the exchange did: the session is gone or out
  // of step; the lock's lease lapses unrenewed, so the next run takes it
  // over and clears what this one staged.  The operator has nothing to do
  // about it, and an installation that succeeded stays a success.
  static_cast<void>(unlockInstallation(sh));
  return result;
}

}  // namespace torlen
