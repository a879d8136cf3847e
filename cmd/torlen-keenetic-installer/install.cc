#include "cmd/torlen-keenetic-installer/install.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/torlen-keenetic-installer/console.h"
#include "cmd/torlen-keenetic-installer/upload_progress.h"
#include "cmd/torlen-keenetic-installer/result_json.h"
#include "install/dry_run.h"
#include "install/outcome.h"
#include "install/stages.h"
#include "install/uninstall.h"
#include "remote/shell.h"
#include "remote/ssh.h"
#include "router/layout.h"
#include "util/debug.h"
#include "util/text.h"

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

// What a run with -json gathers for its result.
struct JsonRun {
  std::optional<Outcome> outcome;
  bool changing = false;
  std::vector<std::string> warnings;
};

// The run; with `json`, the progress lines go to standard error and the
// outcome and the warnings to *json instead of the report.
Error runInstaller(const Options& o, const RunLimits& limits, JsonRun* json);

// The JSON result of a run that ended with `outcome`, or with `err`.
JsonResult jsonResult(const Options& o, const Outcome* outcome, const Error& err, bool changing,
                      std::vector<std::string> warnings) {
  JsonResult r;
  r.router = o.host;
  r.warnings = std::move(warnings);
  if (!outcome) {
    r.changed = changing;
    r.error = {{std::string(errorKindWord(err.kind())), err.text()}};
    return r;
  }
  r.status = statusWord(outcome->status);
  r.changed = outcome->changed;
  r.imported = outcome->imported;
  if (!outcome->token.empty()) {
    r.panel = concat({"http://", o.host, ":", kPanelPort, "/"});
    r.token = outcome->token;
  }
  if (outcome->status == Outcome::Status::kChecked ||
      outcome->status == Outcome::Status::kCurrent) {
    const InstalledService& f = outcome->found;
    r.service = {{"installed", f.installed},
                 {"same_executable", f.same_executable},
                 {"same_init_script", f.same_init_script},
                 {"running", f.running},
                 {"panel", f.panel}};
  }
  if (outcome->status == Outcome::Status::kRemoved ||
      outcome->status == Outcome::Status::kAbsent) {
    r.purged = outcome->purged;
  }
  return r;
}

// What the options ask of the router, on the open shell.
Error runOnShell(Shell& sh, const Options& o, const StageSink& sink,
                 const StageTimings& timings) {
  if (o.check) return runDryRun(sh, sink);
  if (o.uninstall) return runUninstall(sh, o.purge, sink);
  const InstallRequest request{.host = o.host,
                               .bundle = o.bundle,
                               .presets = o.presets,
                               .autostart = o.autostart,
                               .update = o.update};
  return runStages(sh, request, sink, timings);
}

}  // namespace

Error run(const Options& o) { return run(o, RunLimits{}); }

Error run(const Options& o, const RunLimits& limits) {
  if (!o.json) return runInstaller(o, limits, nullptr);
  JsonRun json;
  Error err = runInstaller(o, limits, &json);
  const JsonResult result = jsonResult(o, json.outcome ? &*json.outcome : nullptr, err,
                                       json.changing, std::move(json.warnings));
  console::writeAll(console::kStdout, resultJson(result));
  return err;
}

namespace {

Error runInstaller(const Options& o, const RunLimits& limits, JsonRun* json) {
  // With -json, standard output holds the JSON object alone: the progress
  // lines go to standard error, the report nowhere.
  const auto say = [json](std::string_view line) {
    if (json) {
      console::writeAll(console::kStderr, std::string(line) + "\n");
    } else {
      printLine(line);
    }
  };
  say("→ Подключаюсь к роутеру " + o.host + "…");
  std::unique_ptr<Connection> connection;
  std::string key_notice;
  Error dial_err =
      dialRouter(o.host, o.port, o.user, o.password, &connection, &key_notice, limits.dial);
  if (!key_notice.empty()) console::writeAll(console::kStderr, key_notice + "\n");
  if (dial_err) return connectionFailed(dial_err);
  std::unique_ptr<Shell> sh;
  if (Error err = newShell(*connection, &sh, limits.shell)) {
    connection->close();
    return err;
  }
  UploadProgressLine line;
  StageSink sink;
  sink.progress = say;
  sink.warning = [json](std::string_view text) {
    console::writeAll(console::kStderr, std::string(text) + "\n");
    if (json) json->warnings.emplace_back(text);
  };
  if (json) {
    sink.changing = [json] { json->changing = true; };
    sink.outcome = [json](const Outcome& outcome) { json->outcome = outcome; };
  } else {
    sink.report = [](std::string_view text) { console::writeAll(console::kStdout, text); };
  }
  if (console::stderrIsTerminal() && !debugSwitch()) {
    sink.upload = {std::ref(line), kProgressMinBytes};
  }

  Error result = runOnShell(*sh, o, sink, limits.stages);
  sh->close();
  connection->close();
  return result;
}

}  // namespace
}  // namespace torlen
