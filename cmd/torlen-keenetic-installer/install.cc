#include "cmd/torlen-keenetic-installer/install.h"

#include "cmd/torlen-keenetic-installer/console.h"
#include "cmd/torlen-keenetic-installer/upload_progress.h"
#include "install/stages.h"
#include "remote/shell.h"
#include "remote/ssh.h"
#include "util/debug.h"

namespace torlen {
namespace {

using console::printLine;

// Uploads smaller than this finish before a progress line would help.
constexpr uint64_t kProgressMinBytes = 256 * 1024;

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

}  // namespace

Error run(const Options& o) { return run(o, DialLimits{}); }

Error run(const Options& o, const DialLimits& limits, const StageTimings& timings) {
  printLine("→ Подключаюсь к роутеру " + o.host + "…");
  std::unique_ptr<Connection> connection;
  std::string key_notice;
  Error dial_err =
      dialRouter(o.host, o.port, o.user, o.password, &connection, &key_notice, limits);
  if (!key_notice.empty()) console::writeAll(console::kStderr, key_notice + "\n");
  if (dial_err) return connectionFailed(dial_err);
  std::unique_ptr<Shell> sh;
  if (Error err = newShell(*connection, &sh)) {
    connection->close();
    return err;
  }
  UploadProgressLine line;
  StageSink sink;
  sink.progress = printLine;
  sink.warning = [](std::string_view text) {
    console::writeAll(console::kStderr, std::string(text) + "\n");
  };
  sink.report = [](std::string_view text) { console::writeAll(console::kStdout, text); };
  if (console::stderrIsTerminal() && !debugSwitch()) {
    sink.upload = {std::ref(line), kProgressMinBytes};
  }

  Error result = runStages(*sh, o, sink, timings);
  sh->close();
  connection->close();
  return result;
}

}  // namespace torlen
