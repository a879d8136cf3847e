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

// The processor, every tool, the writable folders and the space the later
// stages need must be there before anything is uploaded.  The router's
// processor picks the payload (*payload) among those the installer
// carries.
Error checkRouter(Shell& sh, std::span<const uint8_t>* payload) {
  const std::vector<std::span<const uint8_t>> payloads = servicePayloads();
  const uint64_t scripts = normalizeLineEnds(initScript()).size() + swapScript().size();
  std::vector<Needs> choices;
  for (std::span<const uint8_t> p : payloads) {
    Needs needs;
    needs.space = spaceNeeded(gzipTrailerSize(p), scripts);
    // A payload whose header cannot be read is not checked here; damaged
    // gzip data fails prepareExecutable below.
    if (ElfTarget target; !payloadTarget(p, &target)) needs.target = target;
    choices.push_back(needs);
  }
  size_t chosen = 0;
  Error err = checkPrerequisites(sh, choices, &chosen);
  *payload = payloads[chosen];
  return err;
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
  return startService(sh, kept_previous, confirm, timings);
}

// The subscription block, run only with a link.  Once the link is in, the
// token is what the operator needs: the presets and autostart only warn
// when they fail.
Error importSubscription(Shell& sh, const Options& o, const std::string& token,
                         const StageSink& sink) {
  progress(sink, "→ Импортирую подписку…");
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

// Everything after the lock.
Error lockedStages(Shell& sh, const Options& o, const StageSink& sink,
                   const StageTimings& timings) {
  std::span<const uint8_t> payload;
  if (Error err = checkRouter(sh, &payload)) return err;
  bool kept_previous = false;
  const Confirm confirm = [&sh, &timings] { return waitPanel(sh, timings.panel); };
  if (Error err = deployService(sh, payload, sink, &kept_previous, confirm, timings.swap)) {
    return err;
  }
  if (Error err = judgeService(sh, kept_previous, confirm, timings)) return err;
  if (Error err = commitService(sh)) return err;
  if (Error err = renewInstallationLock(sh, timings.swap.lease)) return err;
  std::string token;
  if (Error err = readAdminToken(sh, &token)) return err;
  const bool have_link = !trimSpace(o.bundle).empty();
  if (have_link) {
    if (Error err = importSubscription(sh, o, token, sink)) return err;
  }
  if (sink.report) sink.report(finalReport(o.host, token, have_link));
  return Error();
}

}  // namespace

// Entware must be mounted under /opt and no other installation under way;
// the rest runs under the router's installation lock, which is let go on
// every way out while the shell is in step (a session cut off leaves the
// lock to its lease, which lapses when no run renews it).
Error runStages(Shell& sh, const Options& o, const StageSink& sink,
                const StageTimings& timings) {
  progress(sink, "→ Проверяю окружение (Entware/OPKG)…");
  if (Error err = checkEntware(sh)) return err;
  std::string ended;
  if (Error err = lockInstallation(sh, timings.swap.lease, &ended)) return err;
  if (!ended.empty()) {
    warn(sink, "блокировка прерванной установки снята",
         Error::New(concat({"её сеанс на роутере не отвечал дольше срока блокировки, процесс ",
                            ended, " завершён"})),
         "установка продолжается");
  }
  Error result = lockedStages(sh, o, sink, timings);
  unlockInstallation(sh);
  return result;
}

}  // namespace torlen
