#include "deploy/deploy.h"

#include "deploy/layout.h"
#include "deploy/payload.h"
#include "util/text.h"

namespace torlen {
namespace {

constexpr std::string_view kUnpackStage = "распаковка встроенного бинаря";

// Runs a command whose output does not matter; an exchange that failed
// (session closed, or the shell out of step after a time-out) does.
Error runStep(Shell& sh, std::string_view command, std::string_view stage) {
  CommandResult r = sh.run(command);
  return Error::Wrap(stage, r.err);
}

}  // namespace

Error prepareExecutable(Executable* out) {
  return prepareExecutable(servicePayload(), out);
}

Error prepareExecutable(std::span<const uint8_t> payload, Executable* out) {
  if (Error err = gzipDigest(payload, &out->digest, &out->size)) {
    return Error::Wrap(kUnpackStage, err);
  }
  out->payload = payload;
  return Error();
}

Error stopService(Shell& sh) {
  constexpr std::string_view kStage = "остановка старой службы";
  if (Error err = runStep(sh,
                          cat({"[ -x ", kInitScriptPath, " ] && ", kInitScriptPath,
                               " stop 2>/dev/null; sleep 1"}),
                          kStage)) {
    return err;
  }
  // A copy the init script did not stop (started by hand, or its pid file
  // gone): only processes whose program is the service itself, by process
  // name, never one that merely mentions it on its command line.
  return runStep(sh,
                 cat({"P=$(pidof ", kServiceName,
                      " 2>/dev/null); [ -n \"$P\" ] && kill -9 $P 2>/dev/null; sleep 1"}),
                 kStage);
}

Error uploadExecutable(Shell& sh, const Executable& exe, UploadProgress progress) {
  GzipReader reader(exe.payload);
  Error unpack_err;
  auto source = [&](std::span<uint8_t> buf, size_t* got) {
    unpack_err = reader.read(buf, got);
    return unpack_err;
  };
  Error err =
      upload(sh, source, exe.size, kExecutablePath, {.progress = std::move(progress)});
  if (unpack_err) return Error::Wrap(kUnpackStage, unpack_err);
  if (err) return Error::Wrap("заливка бинаря", err);
  CommandResult sum =
      sh.run(cat({"sha256sum ", kExecutablePath, " 2>/dev/null | cut -d' ' -f1"}));
  if (sum.err) return Error::Wrap("проверка контрольной суммы", sum.err);
  if (sum.out.find(exe.digest) == std::string::npos) {
    return Error::New("контрольная сумма бинаря не совпала — заливка повреждена");
  }
  return Error();
}

Error installService(Shell& sh) { return installService(sh, initScript()); }

Error installService(Shell& sh, std::string_view init_script) {
  if (Error err = upload(sh, normalizeLineEnds(init_script), kInitScriptPath,
                         {.check_size = true})) {
    return Error::Wrap("заливка init-скрипта", err);
  }
  constexpr std::string_view kStage = "установка службы";
  std::string mkdir = "mkdir -p";
  for (std::string_view d : kServiceDirs) mkdir += cat({" ", d});
  if (Error err = runStep(sh, mkdir, kStage)) return err;
  return runStep(sh, cat({"chmod 0755 ", kExecutablePath, " ", kInitScriptPath}), kStage);
}

bool startFailed(std::string_view script_output) {
  return hasLine(script_output, cat({kServiceName, " failed"}));
}

std::string serviceLogNote(Shell& sh) {
  CommandResult r = sh.run(cat({"tail -n ", std::to_string(kLogLines), " ", kLogPath,
                                " 2>/dev/null"}));
  if (r.err) return std::string();
  std::string lines;
  for (std::string_view line : terminalLines(r.out)) {
    line = trimSpace(line);
    if (line.empty()) continue;
    lines += lines.empty() ? "" : " | ";
    lines += line;
  }
  if (lines.empty()) return cat({"; журнал службы ", kLogPath, " пуст"});
  return cat({"; журнал службы ", kLogPath, ": «", routerText(lines, 400), "»"});
}

Error startService(Shell& sh) {
  constexpr std::string_view kStage = "запуск службы";
  CommandResult r = sh.run(cat({kInitScriptPath, " start"}));
  if (r.err) return Error::Wrap(kStage, r.err);
  if (!startFailed(r.out)) return Error();
  std::string said = routerText(trimSpace(r.out));
  return Error::New(cat({kStage, ": init-скрипт ответил «", said, "»", serviceLogNote(sh)}));
}

}  // namespace torlen
