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
// swapped in and started.  *kept_previous tells whether the previous
// version waits beside them for a way back.
Error deployService(Shell& sh, std::span<const uint8_t> payload, const StageSink& sink,
                    bool* kept_previous) {
  progress(sink, "→ Загружаю клиент на роутер…");
  Executable exe;
  if (Error err = prepareExecutable(payload, &exe)) return err;
  if (Error err = uploadExecutable(sh, exe, sink.upload)) return err;

  progress(sink, "→ Устанавливаю службу…");
  if (Error err = installService(sh)) return err;

  progress(sink, "→ Запускаю службу…");
  if (sink.changing) sink.changing();
  return startService(sh, kept_previous);
}

// The new version in place of the installed one, kept only once its panel
// answers.
Error replaceService(Shell& sh, std::span<const uint8_t> payload, const StageSink& sink) {
  bool kept_previous = false;
  if (Error err = deployService(sh, payload, sink, &kept_previous)) return err;
  if (Error err = waitPanel(sh)) {
    err = Error::Wrap("панель не поднялась", err);
    return kept_previous ? restorePrevious(sh, err) : err;
  }
  return commitService(sh);
}

// The subscription block, run only with a link.  Once the link is in, the
// token is what the operator needs: the presets and autostart only warn
// when they fail.
Error importSubscription(Shell& sh, const Options& o, const std::string& token,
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
Error lockedStages(Shell& sh, const Options& o, const StageSink& sink) {
  std::span<const uint8_t> payload;
  if (Error err = checkRouter(sh, &payload)) return err;
  Outcome outcome;
  if (o.update) {
    progress(sink, "→ Сверяю установленную службу со встроенной…");
    if (Error err = inspectService(sh, payload, &outcome.found)) return err;
    if (outcome.found.current()) outcome.status = Outcome::Status::kCurrent;
  }
  if (outcome.status != Outcome::Status::kCurrent) {
    if (Error err = replaceService(sh, payload, sink)) return err;
    outcome.changed = true;
  }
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

// Entware must be mounted under /opt and no other installation under way;
// the rest runs under the router's installation lock, which is let go on
// every way out while the shell is in step (a session cut off leaves the
// lock to the end of its holder, the router's shell).
Error runStages(Shell& sh, const Options& o, const StageSink& sink) {
  progress(sink, "→ Проверяю окружение (Entware/OPKG)…");
  if (Error err = checkEntware(sh)) return err;
  if (Error err = lockInstallation(sh)) return err;
  Error result = lockedStages(sh, o, sink);
  unlockInstallation(sh);
  return result;
}

}  // namespace torlen
