#include "cmd/torlen-keenetic-installer/install.h"

#include "cmd/torlen-keenetic-installer/console.h"
#include "cmd/torlen-keenetic-installer/upload_progress.h"
#include "configure/panel.h"
#include "configure/report.h"
#include "configure/subscription.h"
#include "deploy/deploy.h"
#include "deploy/payload.h"
#include "deploy/preflight.h"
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

// Stages 3 and later, on an open shell.  Returns the error that ends the
// installation, or none after the final report.
Error stages(Shell& sh, const Options& o, const UploadProgress& progress) {
  // Environment check: Entware must be mounted under /opt, and every tool
  // and the space the later stages need must be there.
  printLine("→ Проверяю окружение (Entware/OPKG)…");
  if (Error err = checkEntware(sh)) return err;
  const uint64_t needed = spaceNeeded(gzipTrailerSize(servicePayload()),
                                      normalizeLineEnds(initScript()).size());
  if (Error err = checkPrerequisites(sh, needed)) return err;

  printLine("→ Загружаю клиент на роутер…");
  Executable exe;
  if (Error err = prepareExecutable(&exe)) return err;
  if (Error err = stopService(sh)) return err;
  if (Error err = uploadExecutable(sh, exe, progress)) return err;

  printLine("→ Устанавливаю службу…");
  if (Error err = installService(sh)) return err;

  printLine("→ Запускаю службу…");
  if (Error err = startService(sh)) return err;

  if (Error err = waitPanel(sh)) return Error::Wrap("панель не поднялась", err);
  std::string token;
  if (Error err = readAdminToken(sh, &token)) return err;

  // The subscription block runs only with a link.
  const bool have_link = !trimSpace(o.bundle).empty();
  if (have_link) {
    printLine("→ Импортирую подписку…");
    if (Error err = importBundle(sh, token, o.bundle)) {
      return Error::Wrap("импорт подписки", err);
    }
    if (o.presets) {
      printLine("→ Включаю пресеты заблокированных сервисов…");
      if (Error err = enableDefaultPresets(sh, token)) {
        return Error::Wrap("включение пресетов", err);
      }
    }
    if (o.autostart) {
      if (Error err = sh.run(kAutostartCommand).err) {
        return Error::Wrap("включение автозапуска", err);
      }
    }
  }

  console::writeAll(console::kStdout, finalReport(o.host, token, have_link));
  return Error();
}

}  // namespace

Error run(const Options& o) {
  printLine("→ Подключаюсь к роутеру " + o.host + "…");
  Dialed dialed = dialRouter(o.host, o.port, o.user, o.password);
  if (!dialed.keyNotice.empty()) {
    console::writeAll(console::kStderr, dialed.keyNotice + "\n");
  }
  if (dialed.err) {
    return Error::New("SSH-подключение не удалось: " + dialed.err.text() +
                      " (проверьте IP, что SSH включён и пароль верный)");
  }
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

  Error result = stages(*sh, o, progress);
  sh->close();
  connection.close();
  return result;
}

}  // namespace torlen
