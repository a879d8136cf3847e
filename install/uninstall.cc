#include "install/uninstall.h"

#include "router/layout.h"
#include "deploy/preflight.h"
#include "deploy/swap.h"
#include "util/text.h"

namespace torlen {
namespace {

// The folders a removal takes: the run folder (the pid file and the init
// script's lock) always, the rest only when purging.
std::vector<std::string_view> removedDirs(bool purge) {
  std::vector<std::string_view> dirs = {kRunDir};
  if (purge) {
    for (std::string_view d : {kConfigDir, kStateDir, kLogDir}) dirs.push_back(d);
  }
  return dirs;
}

// " <path>..." of the files removed: every one of kInstallerFiles but the
// installation lock, which this run holds and lets go last.
std::string removedFiles() {
  std::string files;
  for (std::string_view f : kInstallerFiles) {
    if (f != kInstallLockPath) files += concat({" ", f});
  }
  return files;
}

// "while … echo WORD line": each line of a command's output after WORD.
std::string prefixed(std::string_view word) {
  return concat({" 2>&1 </dev/null | while IFS= read -r l; do echo \"", word, " $l\"; done"});
}

}  // namespace

std::string uninstallCommand(bool purge) {
  const std::string files = removedFiles();
  std::string dirs;
  for (std::string_view d : removedDirs(purge)) dirs += concat({" ", d});
  // A run folder without anything but what the service itself left does
  // not count as an installation found, a configuration folder does.
  std::string counted = files;
  if (purge) {
    for (std::string_view d : {kConfigDir, kStateDir, kLogDir}) counted += concat({" ", d});
  }
  return concat({
      "echo; H=; for f in", counted, "; do [ ! -e $f ] && [ ! -L $f ] || H=1; done; ",
      "[ -z \"$H\" ] || echo FOUND; ",
      "[ ! -x ", kInitScriptPath, " ] || ", kInitScriptPath, " stop", prefixed("STOP"), "; ",
      // Whatever copy the script did not stop (or one without a script).
      "i=0; while P=$(pidof ", kServiceName, " 2>/dev/null) && [ $i -lt 5 ]; do kill -9 $P ",
      "2>/dev/null; sleep 1; i=$((i + 1)); done; ",
      "if pidof ", kServiceName, " >/dev/null 2>&1; then echo RUNNING; else ",
      "rm -rf", files, dirs, prefixed("RM"), "; ",
      "for f in", files, dirs, "; do [ ! -e $f ] && [ ! -L $f ] || echo \"LEFT $f\"; done; ",
      "echo REMOVED; fi"});
}

Removal parseRemoval(std::string_view answer) {
  Removal r;
  for (std::string_view line : terminalLines(answer)) {
    const size_t blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    const std::string rest(blank == std::string_view::npos ? "" : line.substr(blank + 1));
    if (word == "FOUND") r.found = true;
    if (word == "RUNNING") r.still_running = true;
    if (word == "REMOVED") r.finished = true;
    if (word == "STOP" && !rest.empty()) r.stop.push_back(rest);
    if (word == "RM" && !rest.empty()) r.rm.push_back(rest);
    if (word == "LEFT" && !rest.empty()) r.left.push_back(rest);
  }
  return r;
}

std::string uninstallReport(bool removed, bool purge) {
  if (!removed) {
    return purge ? "\n✅ Torlen на роутере не установлен, его настроек нет — удалять нечего.\n"
                 : "\n✅ Torlen на роутере не установлен — удалять нечего.\n";
  }
  std::string r = "\n✅ Готово! Torlen удалён с роутера.\n";
  r += purge ? concat({"   Настройки службы и admin-token удалены.\n"})
             : concat({"   Настройки службы и admin-token оставлены в ", kConfigDir,
                       " (удалить и их: -uninstall -purge).\n"});
  return r;
}

namespace {

// Router words joined for an error line.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    out += out.empty() ? "" : " | ";
    out += l;
  }
  return routerText(out);
}

Error removeService(Shell& sh, bool purge, const StageSink& sink) {
  if (sink.progress) sink.progress("→ Удаляю службу…");
  if (sink.changing) sink.changing();
  CommandResult r = sh.run(uninstallCommand(purge), Trace::kPlain, Shell::Wait::kLong);
  if (r.err) return Error::Wrap("удаление службы", r.err);
  const Removal removal = parseRemoval(r.out);
  if (removal.still_running) {
    return Error::New(Error::Kind::kFailed, concat({"остановка службы: она не завершилась и после SIGKILL",
                              removal.stop.empty() ? "" : "; init-скрипт ответил «",
                              removal.stop.empty() ? "" : joined(removal.stop),
                              removal.stop.empty() ? "" : "»",
                              "; файлы службы не удалены. Перезагрузите роутер и запустите "
                              "установщик снова"}));
  }
  if (!removal.finished) {
    return Error::New(Error::Kind::kBadAnswer,
                      concat({"удаление службы: роутер ответил «",
                              routerText(trimSpace(r.out)), "»"}));
  }
  if (!removal.left.empty()) {
    std::string left;
    for (const std::string& f : removal.left) left += concat({left.empty() ? "" : ", ", f});
    return Error::New(Error::Kind::kFailed, concat({"удаление службы: на роутере остались ", routerText(left),
                              removal.rm.empty() ? "" : " (роутер ответил «",
                              removal.rm.empty() ? "" : joined(removal.rm),
                              removal.rm.empty() ? "" : "»)",
                              ". Проверьте USB-накопитель и запустите установщик снова"}));
  }
  Outcome outcome;
  outcome.status = removal.found ? Outcome::Status::kRemoved : Outcome::Status::kAbsent;
  outcome.changed = removal.found;
  outcome.purged = purge;
  if (sink.outcome) sink.outcome(outcome);
  if (sink.report) sink.report(uninstallReport(removal.found, purge));
  return Error();
}

}  // namespace

Error runUninstall(Shell& sh, bool purge, const StageSink& sink) {
  if (sink.progress) sink.progress("→ Проверяю окружение (Entware/OPKG)…");
  if (Error err = checkEnvironment(sh)) return err;
  // A lock taken from a cut installation (its session ended) needs no word
  // here: the removal takes everything that run left anyway.
  std::string ended;
  if (Error err = lockInstallation(sh, std::chrono::seconds(kLeaseSeconds), &ended)) return err;
  Error result = removeService(sh, purge, sink);
  // As after an installation: a failed unlock means the session is gone,
  // and the lease lapses unrenewed.
  static_cast<void>(unlockInstallation(sh));
  return result;
}

}  // namespace torlen
