#include "cmd/torlen-keenetic-installer/install.h"

#include "cmd/torlen-keenetic-installer/console.h"
#include "cmd/torlen-keenetic-installer/upload_progress.h"
#include "configure/panel.h"
#include "configure/report.h"
#include "configure/subscription.h"
#include "deploy/deploy.h"
#include "deploy/payload.h"
#include "deploy/preflight.h"
#include "deploy/processor.h"
#include "deploy/swap.h"
#include "remote/shell.h"
#include "remote/upload.h"
#include "remote/ssh.h"
#include "util/debug.h"
#include "util/text.h"

namespace torlen {
namespace {

using console::printLine;

// Uploads smaller than this finish before a progress line would help.
constexpr uint64_t kProgressMinBytes = 256 * 1024;

// A best-effort step that failed: one line on standard error with the
// cause and what to do; the installation goes on to the final report.
void warn(std::string_view what, const Error& err, std::string_view remedy) {
  console::writeAll(console::kStderr,
                    "⚠ " + std::string(what) + ": " + err.text() + " — " +
                        std::string(remedy) + "\n");
}

// The connection's failure as the operator reads it, with the remedy its
// kind calls for.  A changed key already says what to do about the key,
// and a password is beside the point there; a key-store failure names the
// file, and what to fix is local.
Error connectionFailed(const Error& err) {
  std::string_view hint = " (проверьте IP, что SSH включён и пароль верный)";
  if (err.is(Error::Kind::kHostKey)) hint = "";
  if (err.is(Error::Kind::kKeyStore)) {
    hint = " (это хранилище ключей SSH роутеров на вашем компьютере: проверьте владельца и "
           "права файла и его каталога, ссылки на него и что диск доступен на запись и на нём "
           "есть место)";
  }
  Error wrapped = Error::Wrap("SSH-подключение не удалось", err);
  return Error::New(wrapped.kind(), wrapped.text() + std::string(hint));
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
// swapped in and started.  *kept_previous tells whether the previous
// version waits beside them for a way back.
Error deployService(Shell& sh, std::span<const uint8_t> payload,
                    const UploadProgress& progress, bool* kept_previous) {
  printLine("→ Загружаю клиент на роутер…");
  Executable exe;
  if (Error err = prepareExecutable(payload, &exe)) return err;
  if (Error err = uploadExecutable(sh, exe, progress)) return err;

  printLine("→ Устанавливаю службу…");
  if (Error err = installService(sh)) return err;

  printLine("→ Запускаю службу…");
  return startService(sh, kept_previous);
}

// The subscription block, run only with a link.  Once the link is in, the
// token is what the operator needs: the presets and autostart only warn
// when they fail.
Error importSubscription(Shell& sh, const Options& o, const std::string& token) {
  printLine("→ Импортирую подписку…");
  if (Error err = importBundle(sh, token, o.bundle)) {
    return Error::Wrap("импорт подписки", err);
  }
  if (o.presets) {
    printLine("→ Включаю пресеты заблокированных сервисов…");
    if (Error err = enableDefaultPresets(sh, token)) {
      warn("пресеты не включены", err, "включите их в панели");
    }
  }
  if (o.autostart) {
    if (Error err = enableAutostart(sh)) {
      warn("автозапуск не включён", err, "включите его в панели");
    }
  }
  return Error();
}

// Stages 3 and later, on an open shell.  Returns the error that ends the
// installation, or none after the final report.
Error stages(Shell& sh, const Options& o, const UploadProgress& progress) {
  std::span<const uint8_t> payload;
  if (Error err = checkRouter(sh, &payload)) return err;
  bool kept_previous = false;
  if (Error err = deployService(sh, payload, progress, &kept_previous)) return err;
  if (Error err = waitPanel(sh)) {
    err = Error::Wrap("панель не поднялась", err);
    return kept_previous ? restorePrevious(sh, err) : err;
  }
  if (Error err = commitService(sh)) return err;
  std::string token;
  if (Error err = readAdminToken(sh, &token)) return err;
  const bool have_link = !trimSpace(o.bundle).empty();
  if (have_link) {
    if (Error err = importSubscription(sh, o, token)) return err;
  }
  console::writeAll(console::kStdout, finalReport(o.host, token, have_link));
  return Error();
}

// Entware must be mounted under /opt and no other installation under way;
// the rest runs under the router's installation lock, which is let go on
// every way out while the shell is in step (a session cut off leaves the
// lock to the end of its holder, the router's shell).
Error lockedStages(Shell& sh, const Options& o, const UploadProgress& progress) {
  printLine("→ Проверяю окружение (Entware/OPKG)…");
  if (Error err = checkEntware(sh)) return err;
  if (Error err = lockInstallation(sh)) return err;
  Error result = stages(sh, o, progress);
  unlockInstallation(sh);
  return result;
}

}  // namespace

Error run(const Options& o) { return run(o, DialLimits{}); }

Error run(const Options& o, const DialLimits& limits) {
  printLine("→ Подключаюсь к роутеру " + o.host + "…");
  Dialed dialed = dialRouter(o.host, o.port, o.user, o.password, limits);
  if (!dialed.keyNotice.empty()) {
    console::writeAll(console::kStderr, dialed.keyNotice + "\n");
  }
  if (dialed.err) return connectionFailed(dialed.err);
  Connection& connection = *dialed.connection;
  auto [sh, shell_err] = newShell(connection);
  if (shell_err) {
    connection.close();
    return shell_err;
  }
  UploadProgressLine line;
  UploadProgress progress;
  if (console::stderrIsTerminal() && !debugSwitch()) {
    progress = {std::ref(line), kProgressMinBytes};
  }

  Error result = lockedStages(*sh, o, progress);
  sh->close();
  connection.close();
  return result;
}

}  // namespace torlen
