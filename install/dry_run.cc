/*
 * Runs an installation's checks in order, stopping at the first error, and turns the findings into
 * an Outcome and a report for the operator. runDryRun looks at the environment and the lock first,
 * then has checkRouter pick the payload that inspectService measures the installed files against.
 * dryRunReport only words those findings and needs no shell.
 */
#include "install/dry_run.h"

#include <cstdint>
#include <span>

#include "deploy/preflight.h"
#include "deploy/swap.h"
#include "install/inspect.h"
#include "install/router_check.h"

namespace torlen {

std::string dryRunReport(const InstalledService& found) {
  std::string r =
      "\n✅ Проверка пройдена: установку на этот роутер можно выполнить. На роутере ничего "
      "не изменено.\n";
  // The executable alone decides this: an init script left without it is not mentioned.
  if (!found.installed) {
    r += "   Служба не установлена: установка поставит её.\n";
    return r;
  }
  r += "   Служба установлена: программа ";
  r += found.same_executable ? "совпадает со встроенной" : "отличается от встроенной";
  r += " (SHA-256), скрипт запуска ";
  r += found.same_init_script ? "совпадает" : "отличается";
  r += "; ";
  r += !found.running ? "служба не запущена"
       : found.panel  ? "служба работает, панель отвечает"
                      : "служба работает, но панель не отвечает";
  r += ".\n";
  // current() also needs an answering panel, so identical files with a stopped service get the
  // second wording.
  r += found.current()
           ? "   Установка переустановит службу и перезапустит её; с -update служба "
             "останется как есть.\n"
           : "   Установка заменит службу и перезапустит её.\n";
  return r;
}

Error runDryRun(Shell& sh, const StageSink& sink) {
  if (sink.progress) sink.progress("→ Проверяю окружение (Entware/OPKG)…");
  if (Error err = checkEnvironment(sh)) return err;
  if (Error err = peekInstallationLock(sh)) return err;
  std::span<const uint8_t> payload;
  // Must precede the inspection: the payload chosen here supplies the digest that same_executable
  // is judged by.
  if (Error err = checkRouter(sh, &payload)) return err;
  if (sink.progress) sink.progress("→ Сверяю установленную службу со встроенной…");
  Outcome outcome;
  outcome.status = Outcome::Status::kChecked;
  if (Error err = inspectService(sh, payload, &outcome.found)) return err;
  if (sink.outcome) sink.outcome(outcome);
  if (sink.report) sink.report(dryRunReport(outcome.found));
  return Error();
}

}  // namespace torlen
