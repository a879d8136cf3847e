/*
 * Replaces the service on the router over a shell session, in steps that leave a way back.
 * prepareExecutable unpacks the gzip payload once to learn its digest and size, and
 * uploadExecutable unpacks it again straight into a staged file and compares the digest there.
 * installService adds the two scripts and makes all three staged files executable, so it needs the
 * upload done first. startService then runs the swap and turns its report into an error text;
 * after a successful start, restorePrevious goes back to the old version and commitService gives
 * it up.
 */
#include "deploy/deploy.h"

#include "deploy/payload.h"
#include "deploy/swap.h"
#include "router/layout.h"
#include "router/service_log.h"
#include "util/text.h"

namespace torlen {
namespace {

// Shared by both passes over the gzip data, so damage found in either is reported under the same
// stage.
constexpr std::string_view kUnpackStage = "распаковка встроенного бинаря";

}  // namespace

Error prepareExecutable(Executable* out) {
  return prepareExecutable(servicePayload(), out);
}

Error prepareExecutable(std::span<const uint8_t> payload, Executable* out) {
  // A payload that does not unpack fails here, before anything has been sent to the router.
  if (Error err = gzipDigest(payload, &out->digest, &out->size)) {
    return Error::Wrap(kUnpackStage, err);
  }
  // This is a view and copies no bytes: the payload must stay alive until uploadExecutable has
  // finished with it.
  out->payload = payload;
  return Error();
}

Error uploadExecutable(Shell& sh, const Executable& exe, UploadProgress progress) {
  GzipReader reader(exe.payload);
  // Kept outside the lambda so that, once upload returns, a failed unpacking can be told from a
  // failed transfer.
  Error unpack_err;
  auto source = [&](std::span<uint8_t> buf, size_t* got) {
    unpack_err = reader.read(buf, got);
    return unpack_err;
  };
  Error err = upload(sh, source, exe.size, kStagedExecutablePath,
                     {.progress = std::move(progress)});
  // Tested before err, or a damaged payload would be reported as a transfer failure.
  if (unpack_err) return Error::Wrap(kUnpackStage, unpack_err);
  if (err) return Error::Wrap("заливка бинаря", err);
  // Without the file or the tool the output is empty, since stderr is dropped; the digest is then
  // not found and the step fails as a mismatch. Searching for the digest, not comparing whole
  // strings, tolerates a line end after it.
  CommandResult sum =
      sh.run(concat({"sha256sum ", kStagedExecutablePath, " 2>/dev/null | cut -d' ' -f1"}));
  if (sum.err) return Error::Wrap("проверка контрольной суммы", sum.err);
  if (sum.out.find(exe.digest) == std::string::npos) {
    return Error::New(Error::Kind::kBadAnswer,
                      "контрольная сумма бинаря не совпала — заливка повреждена");
  }
  return Error();
}

Error installService(Shell& sh) { return installService(sh, initScript()); }

Error installService(Shell& sh, std::string_view init_script) {
  if (Error err = upload(sh, normalizeLineEnds(init_script), kStagedInitScriptPath,
                         {.check_size = true})) {
    return Error::Wrap("заливка init-скрипта", err);
  }
  if (Error err = upload(sh, normalizeLineEnds(swapScript()), kSwapScriptPath, {.check_size = true})) {
    return Error::Wrap("заливка init-скрипта", err);
  }
  // A drive whose file system keeps no Unix modes refuses chmod, and the
  // script could not run: judged by the status, with the router's words.
  constexpr std::string_view kStage = "установка службы";
  // The braces put mkdir and chmod under one 2>&1, so the words of whichever fails reach the error
  // text. INSTALL_OK is printed only when both succeed; mkdir -p accepts folders that already
  // exist, so a repeated run passes.
  std::string command = "{ mkdir -p";
  for (std::string_view d : kServiceDirs) command += concat({" ", d});
  command += concat({" && chmod 0755 ", kStagedExecutablePath, " ", kStagedInitScriptPath, " ",
                     kSwapScriptPath, "; } 2>&1 && echo INSTALL_OK"});
  CommandResult r = sh.run(command);
  if (r.err) return Error::Wrap(kStage, r.err);
  if (hasLine(r.out, "INSTALL_OK")) return Error();
  const std::string_view said = trimSpace(r.out);
  return Error::New(Error::Kind::kRefused,
                    concat({kStage, ": роутер ответил «",
                            said.empty() ? std::string("ошибка без текста") : routerText(said),
                            "». Проверьте USB-накопитель: нужна файловая система с правами "
                            "Unix (ext4)"}));
}

namespace {

// What became of the previous version, after a failure of the new one.  A
// version that came back counts as running once `confirm` (its panel
// answers) says so.
std::string previousNote(const SwapReport& r, const Confirm& confirm) {
  switch (r.end) {
    case SwapEnd::kBack: {
      // An empty confirm counts as success, so the note then rests on the swap report alone.
      const Error err = confirm ? confirm() : Error();
      if (!err) return "; прежняя версия службы возвращена и снова запущена";
      return concat({"; прежняя версия службы возвращена, но её панель не ответила (",
                     err.text(), ")"});
    }
    case SwapEnd::kBackFailed:
      // The rename's own words take precedence; those of the restart are shown only when the
      // rename said nothing.
      return concat({"; прежняя версия службы возвращена, но не запустилась: «",
                     routerLines(r.move.empty() ? r.back : r.move), "»"});
    case SwapEnd::kNone:
      return "; прежней версии службы на роутере не было";
    default:
      return concat({"; вернуть прежнюю версию службы не удалось (",
                     r.detail.empty() ? std::string("ответа нет")
                                   : concat({"роутер ответил «", routerText(r.detail), "»"}),
                  ")"});
  }
}

}  // namespace

Error startService(Shell& sh, bool* kept_previous, const Confirm& confirm,
                   SwapTimings timings) {
  constexpr std::string_view kStage = "запуск службы";
  *kept_previous = false;
  SwapReport r;
  // An error here concerns the exchange with the router; how the swap itself ended is in r.end.
  if (Error err = runSwap(sh, "swap", &r, timings)) return Error::Wrap(kStage, err);
  constexpr std::string_view kUntouched = "; служба не остановлена, файлы службы не заменены";
  switch (r.end) {
    case SwapEnd::kStarted:
      *kept_previous = r.kept;
      return Error();
    case SwapEnd::kStopFailed:
      return Error::New(
          Error::Kind::kFailed,
          concat({"остановка старой службы: она не завершилась и после SIGKILL",
                  r.stop.empty()
                      ? ""
                      : concat({" (init-скрипт ответил «", routerLines(r.stop), "»)"}),
                  "; файлы службы не заменены. Перезагрузите роутер и запустите "
                  "установщик снова"}));
    case SwapEnd::kBlocked:
      return Error::New(Error::Kind::kRefused,
                        concat({"на роутере вместо файла ", routerText(r.detail),
                                " — папка; файлы службы не заменены. Удалите её и запустите "
                                "установщик снова"}));
    case SwapEnd::kUnwritable:
      return Error::New(Error::Kind::kRefused,
                        concat({kStage, ": в папку ", routerText(r.detail),
                                " на роутере нельзя записать файл (накопитель заполнен или "
                                "только для чтения)", kUntouched,
                                ". Проверьте USB-накопитель и запустите установщик снова"}));
    case SwapEnd::kBusy:
      return Error::New(Error::Kind::kRefused,
                        concat({kStage, ": init-скрипт службы занят другим запуском или "
                                "остановкой", kUntouched, ". Запустите установщик снова"}));
    // The script may still be working on the router, so nothing is undone here and the user is
    // told to wait.
    case SwapEnd::kUnfinished:
      return Error::New(Error::Kind::kTimeout,
                        concat({kStage, ": замена службы на роутере не закончилась за 3 минуты (",
                                r.detail.empty() ? std::string("ответа нет")
                                              : concat({"роутер ответил «",
                                                        routerText(r.detail), "»"}),
                             "); она закончится сама — запустите установщик снова через "
                             "несколько минут"}));
    default:
      break;
  }
  // Rename words with no start output mean the init script's answer is not the cause: with start
  // "" and move "mv: error" the text quotes the rename and leaves the service log out. If both are
  // empty, the init script is quoted with an empty answer.
  std::string what = r.start.empty() && !r.move.empty()
                         ? concat({": переименование не удалось: «", routerLines(r.move), "»"})
                         : concat({": init-скрипт ответил «", routerLines(r.start), "»"});
  // These views point into r.log, so r has to outlive them.
  std::vector<std::string_view> log(r.log.begin(), r.log.end());
  std::string text = concat({kStage, what, r.start.empty() ? "" : logNote(log)});
  // The swap ends that reach this line, other than kFailed, say what became of the old version.
  // For kBack this also calls confirm, so building the text can involve a check of the old panel.
  if (r.end != SwapEnd::kFailed) text += previousNote(r, confirm);
  return Error::New(Error::Kind::kFailed, text);
}

// Returns an error even when the old version is back: the result keeps the kind and text of
// failure, with the outcome of the return added after it.
Error restorePrevious(Shell& sh, const Error& failure, const Confirm& confirm,
                      SwapTimings timings) {
  SwapReport r;
  if (Error err = runSwap(sh, "back", &r, timings)) {
    // A session that has ended (or a shell out of step since the failure)
    // can do nothing more; the new service was started.
    if (outOfStep(err)) return failure;
    return Error::New(failure.kind(),
                      concat({failure.text(), "; вернуть прежнюю версию службы не удалось: ",
                              err.text()}));
  }
  return Error::New(failure.kind(), failure.text() + previousNote(r, confirm));
}

// Success rests on the COMMIT_OK line alone. Call it once the new service is accepted, because
// this step removes the previous version.
Error commitService(Shell& sh) {
  CommandResult r = sh.run(commitCommand());
  if (r.err) return Error::Wrap("установка службы", r.err);
  if (hasLine(r.out, "COMMIT_OK")) return Error();
  return Error::New(Error::Kind::kBadAnswer,
                    concat({"установка службы: прежняя версия не удалена, роутер ответил «",
                            routerText(trimSpace(r.out)), "»"}));
}

}  // namespace torlen
