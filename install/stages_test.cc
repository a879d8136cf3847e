#include "install/stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "configure/panel.h"
#include "configure/report.h"
#include "configure/subscription.h"
#include "deploy/payload.h"
#include "deploy/payload_test_support.h"
#include "deploy/preflight.h"
#include "deploy/swap.h"
#include "install/dry_run.h"
#include "install/inspect.h"
#include "install/uninstall.h"
#include "remote/test_shell.h"

namespace torlen {
namespace {

// What the router answers for the token step; the outcomes and the reports have to carry this same
// text, without the line end the answer adds.
const std::string kToken = "Tok3n_Tok3n_Tok3n_Tok3n_Tok3n_42";
// Handed in through the request and compared inside the reports; no command in the expected
// sequences depends on it.
const std::string kHost = "192.168.1.1";

// The router's side of the whole sequence: every command typed is named by
// the step it belongs to, and answered as a router where everything works
// answers it, unless the case says otherwise for that step.
struct StagesBed : TestShell {
  // Set before the run: the constructor fills in host and link, and the presets, autostart and
  // update keep the request's defaults unless a test changes them.
  InstallRequest options;
  // Keyed by the names stepOf gives, with one extra key, "panel after back", which the answering
  // callback picks itself. A step without an entry, such as "size", "log" or "unlock", gets an
  // empty answer; the constructor adds "checksum". The swap's text begins with STOP and KEPT,
  // which makes this a router with a previous version to return to.
  std::map<std::string, std::string> answers = {
      {"entware", "OPT_OK\r\n"},
      {"lock", "LOCK_OK\r\n"},
      {"renew", "RENEW_OK\r\n"},
      {"peek", "LOCK_FREE\r\n"},
      {"commit", "COMMIT_OK\r\n"},
      {"prerequisites",
       "\r\nARCH arch all 1\r\nARCH arch mipsel-3.4 10\r\n"
       "DF /dev/sda1 7759872 1048576 6711296 14% /opt\r\n"},
      {"install", "INSTALL_OK\r\n"},
      {"swap", "STOP torlen-keenetic stopped\nKEPT\nSTART torlen-keenetic started\nEND started\n"},
      {"back", "STOP torlen-keenetic stopped\nBACK torlen-keenetic started\nEND back\n"},
      {"panel", "200"},
      {"panel after back", "200"},
      {"token", kToken + "\r\n"},
      {"open", "BODY_OPEN\r\n"},
      {"import", "200"},
      {"sync", "200"},
      {"policy", "200"},
      {"autostart", "AUTOSTART_ON\r\n"},
  };
  // The steps in the order their commands were typed, and the progress
  // lines among them ("say: …").
  std::vector<std::string> events;
  // Kept apart from the events, since the cases compare the warnings' full wording and their order
  // on their own.
  std::vector<std::string> warnings;
  // Collected in a vector instead of a single string so that a report sent twice, or sent after a
  // failure, shows up in the comparison.
  std::vector<std::string> reports;
  // Tests assert a size of one before they read the first element, which also proves that a run
  // announces its outcome once.
  std::vector<Outcome> outcomes;
  // Counts finished uploads as heard through the sink, not uploads as such: a full installation
  // uploads four times, yet this ends at 1.
  int uploads_done = 0;
  std::string mode;  // the swap's, once started
  // The lease that the lock's take and renewals are expected to carry.
  std::string lease = "180";
  // Real time passes in the waits, so the limits are a few milliseconds: a case with a silent
  // panel runs into its 30 ms limit instead of holding up the tests. The lease is left at its
  // default here, and the `lease` string above has to spell that same number of seconds.
  StageTimings timings = {.panel = {.limit = std::chrono::milliseconds(30),
                                    .pause = std::chrono::milliseconds(1)},
                          .swap = {.limit = std::chrono::milliseconds(30),
                                   .poll = std::chrono::milliseconds(1)}};

  // Prepares the good router. The callback keeps the address of this bed, so a bed has to stay
  // where it was built; the tests create one per run and don't copy it.
  StagesBed() {
    options.host = kHost;
    // The blanks around the link are deliberate input: a padded link still counts as one and leads
    // to the import, while the case with " \t" leads to none.
    options.bundle = " torlen://sub?x=1 ";
    std::vector<uint8_t> exe;
    // EXPECT and not ASSERT, because the fatal form returns from the function and cannot be used
    // in a constructor.
    EXPECT_TRUE(gunzip(servicePayload(), &exe).ok());
    // The digest is computed from the unpacked payload, not written down, so the good answer
    // follows whatever executable the program carries. An answer that differs ends the run at the
    // checksum step.
    answers["checksum"] = sha256Hex(exe) + "\r\n";
    // Plays the router for one command. The name is recorded before it is remapped below, so the
    // events show "poll" and "panel" even where the answer comes from another entry.
    router.answer = [this](const std::string& command) {
      std::string step = stepOf(command);
      events.push_back(step);
      // Remembers which of the two was started last, since the commands that follow look the same
      // for both.
      if (step == "swap" || step == "back") mode = step;
      // The poll reads the log of whatever was started, so it is answered with the text of the
      // swap or of the way back. After "back", for example, a poll gets the lines ending in "END
      // back".
      if (step == "poll") step = mode;
      // Lets a case give the panel two different lives: NO_SERVICE for the new version, then 200
      // or 000 once the previous one is back.
      if (step == "panel" && mode == "back") step = "panel after back";
      auto it = answers.find(step);
      return it == answers.end() ? std::string() : it->second;
    };
    // Comes last, when the answers and the callback are in place.
    useRouter();
  }

  // The step a command line belongs to; the line itself when it is none
  // of the sequence's.
  std::string stepOf(const std::string& c) const {
    const auto starts = [&](std::string_view p) { return c.starts_with(p); };
    const auto has = [&](std::string_view p) { return c.find(p) != std::string::npos; };
    if (starts("[ -d /opt/bin ] && echo OPT_OK")) return "entware";
    if (starts("sh -c \"$(echo ")) {
      if (c.ends_with(" take " + lease)) return "lock";
      if (c.ends_with(" renew " + lease)) return "renew";
      if (c.ends_with(" release")) return "unlock";
      if (c.ends_with(" commit")) return "commit";
      if (c.ends_with(" peek")) return "peek";
    }
    if (c == prerequisitesCommand()) return "prerequisites";
    if (starts("wc -c < ")) return "size";
    if (starts("sha256sum /opt/bin/torlen-keenetic.new")) return "checksum";
    if (has("echo INSTALL_OK")) return "install";
    if (starts("rm -f /tmp/torlen-swap.log ")) return c.ends_with(" back") ? "back" : "swap";
    if (starts("r=; p=$(cat /tmp/torlen-swap.pid ")) return "poll";
    if (c == panelWaitCommand()) return "panel";
    if (starts("tail -n ")) return "log";
    if (c == "cat /opt/etc/torlen/admin-token 2>/dev/null") return "token";
    if (c == openBodyCommand("/opt/tmp/trx_import.json")) return "open";
    if (starts("n=$(wc -c </proc/self/fd/3")) return "import";
    if (has("/api/split-catalog/sync")) return "sync";
    if (has("/api/split-policy")) return "policy";
    if (c == autostartCommand()) return "autostart";
    if (c == inspectCommand()) return "inspect";
    if (c == uninstallCommand(false)) return "uninstall";
    if (c == uninstallCommand(true)) return "purge";
    return c;
  }

  // Runs the installation with every member of the sink filled. The sink may be local because the
  // run has ended when this returns.
  Error run() {
    StageSink sink;
    sink.progress = [this](std::string_view line) {
      events.push_back("say: " + std::string(line));
    };
    sink.warning = [this](std::string_view line) { warnings.emplace_back(line); };
    sink.report = [this](std::string_view text) { reports.emplace_back(text); };
    // `done` adds 0 or 1, so the calls made during the upload leave the count alone and the final
    // one raises it.
    sink.upload.report = [this](uint64_t, uint64_t, bool done) { uploads_done += done; };
    sink.outcome = [this](const Outcome& o) { outcomes.push_back(o); };
    // Stored among the steps, as its place matters: it has to come before the swap and before the
    // import.
    sink.changing = [this] { events.push_back("changing"); };
    return runStages(*sh, options, sink, timings);
  }

  // The same sink for the dry run and the removal.
  StageSink sink() {
    // Leaves the warning and the upload's progress empty, which a sink may do. The callers pass
    // the result as a temporary; it lives until the run it is handed to has returned.
    StageSink sink;
    sink.progress = [this](std::string_view line) {
      events.push_back("say: " + std::string(line));
    };
    sink.report = [this](std::string_view text) { reports.emplace_back(text); };
    sink.outcome = [this](const Outcome& o) { outcomes.push_back(o); };
    sink.changing = [this] { events.push_back("changing"); };
    return sink;
  }
  // Neither the dry run nor the removal takes the bed's request, so options set on a bed have no
  // effect on them.
  Error dryRun() { return runDryRun(*sh, sink()); }
  Error uninstall(bool purge) { return runUninstall(*sh, purge, sink()); }

  // The steps alone, joined by blanks (without the lease's renewals and
  // the swap's polls).
  std::string steps() const {
    // Builds the short form the cases compare, for example "entware lock uninstall unlock".
    // Uploads are no steps, as they are not among the events; tests that care read the router's
    // upload paths.
    std::string out;
    for (const std::string& e : events) {
      // The number of polls hangs on timing, and the renewals and change notices would only repeat
      // what the full list in the first test pins. A test that needs one of them counts it in the
      // events.
      if (e.starts_with("say: ") || e == "changing" || e == "renew" || e == "poll") continue;
      // However many status requests a wait made.
      if (e == "panel" && out.ends_with("panel")) continue;
      // No blank before the first step. Repeated status requests were folded above only while they
      // are neighbours, so "panel log back panel" keeps both waits.
      out += out.empty() ? "" : " ";
      out += e;
    }
    return out;
  }
};

// Compares the raw events, with progress lines, renewals and change notices, where the other tests
// use the shortened steps.
TEST(Stages, TypeTheirCommandsInOrder) {
  StagesBed t;
  Error err = t.run();
  ASSERT_TRUE(err.ok()) << err.text();
  // The one place the sequence's order is pinned: nothing is uploaded
  // before the router was checked under the lock, the installed service
  // is touched only by the swap after the new files were verified, the
  // previous version goes only after the panel answered, and the lock is
  // let go last.
  const std::vector<std::string> want = {
      "say: → Проверяю окружение (Entware/OPKG)…",
      "entware",
      "lock",
      "prerequisites",
      "say: → Загружаю клиент на роутер…",
      "renew",
      "checksum",
      "say: → Устанавливаю службу…",
      "renew",
      "size",
      "size",
      "install",
      "say: → Запускаю службу…",
      "renew",
      "changing",
      "swap",
      "poll",
      "renew",
      "panel",
      "commit",
      "renew",
      "token",
      "say: → Импортирую подписку…",
      "changing",
      "open",
      "import",
      "say: → Включаю пресеты заблокированных сервисов…",
      "sync",
      "policy",
      "autostart",
      "unlock",
  };
  // The single "poll" is exact here because the first poll already finds END in the swap's answer,
  // and the single "panel" because the first request gets 200.
  EXPECT_EQ(t.events, want);
  // Uploads are seen here and not among the steps. The executable and the init script go to
  // temporary names first, next to the files they are to replace; the last path is the import's
  // body, sent through a descriptor that the "open" step prepared.
  EXPECT_EQ(t.router.upload_paths,
            (std::vector<std::string>{"/opt/bin/torlen-keenetic.new",
                                      "/opt/etc/init.d/.S99torlen.new",
                                      "/opt/etc/init.d/.torlen-swap",
                                      "/proc/self/fd/3"}));
  // Fatal on purpose: the lines below read the first element, which has to exist.
  ASSERT_EQ(t.outcomes.size(), 1u);
  EXPECT_EQ(t.outcomes[0].status, Outcome::Status::kInstalled);
  EXPECT_EQ(t.outcomes[0].token, kToken);
  EXPECT_TRUE(t.outcomes[0].changed);
  EXPECT_TRUE(t.outcomes[0].imported);
  // The executable's upload is the one the sink hears of.
  EXPECT_EQ(t.uploads_done, 1);
  // A run where everything works must not warn, even though the optional steps are part of it.
  EXPECT_TRUE(t.warnings.empty());
  EXPECT_EQ(t.reports, std::vector<std::string>{finalReport(kHost, kToken, true)});
}

// The lease the timings give is the one every take and renewal carries
// (a command with another one is none of the sequence's, and fails).
TEST(Stages, TheLeaseOfTheTimingsIsTakenAndRenewed) {
  // The timings and the bed's expectation are set to the same 20 seconds. If either the take or a
  // renewal still carried another figure, its command would not be recognised and the counts below
  // would not be reached.
  StagesBed t;
  t.timings.swap.lease = std::chrono::seconds(20);
  t.lease = "20";
  Error err = t.run();
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(std::count(t.events.begin(), t.events.end(), "lock"), 1);
  // Five as in the full sequence: before the checksum, before the install, before the swap, before
  // the wait for the panel and before the token.
  EXPECT_EQ(std::count(t.events.begin(), t.events.end(), "renew"), 5);
}

// One table for both kinds of trouble. Optional steps add a warning and leave the steps unchanged,
// while any other failure cuts the steps short, with "unlock" at the end if the lock had been
// taken.
TEST(Stages, OptionalStepsWarnAndFailuresStop) {
  // What a complete run types; cases that only warn must match it in full, so a refused "sync"
  // still has "policy" and "autostart" after it.
  const std::string all =
      "entware lock prerequisites checksum size size install swap panel commit token open "
      "import sync policy autostart unlock";
  // Each case names only what differs from the good router. An empty `error` stands for a finished
  // run and decides below whether a report is expected.
  struct Case {
    const char* name;
    std::map<std::string, std::string> answers;  // over the good router's
    std::function<void(InstallRequest&)> options;
    std::string steps;
    std::string error;  // "" for a finished installation
    std::vector<std::string> warnings = {};
    bool imported = true;  // the report's kind, when there is one
  };
  // Leaves the request as the bed made it; every case needs something callable, as the loop calls
  // `options` without a check.
  const auto none = [](InstallRequest&) {};
  // The wait named for a held lock is the router's figure plus 5: 42 gives 47 s. An implausible
  // 9999999 is not repeated but bounded to 180, which gives 185 s. For the panel, NO_SERVICE means
  // the process has gone and starts the way back, while 000 means no answer yet and leaves the new
  // version running. Without KEPT in the swap's answer there is no previous version, so "back" is
  // not typed.
  const Case cases[] = {
      // Warn and go on: the report comes all the same.
      {"presets refused", {{"sync", "500"}}, none, all, "",
       {"⚠ пресеты не включены: синхронизация каталога: панель вернула код 500 — включите их "
        "в панели"}},
      {"autostart not on", {{"autostart", "\r\n"}}, none, all, "",
       {"⚠ автозапуск не включён: в /opt/etc/torlen/keenetic.json нет \"auto_start\":true — "
        "конфигурация не изменена (нет места на накопителе или другой формат файла) — "
        "включите его в панели"}},
      {"both refused", {{"policy", "000"}, {"autostart", ""}}, none, all, "",
       {"⚠ пресеты не включены: политика маршрутизации: панель вернула код 000 — включите их "
        "в панели",
        "⚠ автозапуск не включён: в /opt/etc/torlen/keenetic.json нет \"auto_start\":true — "
        "конфигурация не изменена (нет места на накопителе или другой формат файла) — "
        "включите его в панели"}},
      // What the operator turned off, or left out, is not typed.
      {"presets and autostart off", {},
       [](InstallRequest& o) { o.presets = false; o.autostart = false; },
       "entware lock prerequisites checksum size size install swap panel commit token open "
       "import unlock",
       ""},
      {"no link: no subscription block", {}, [](InstallRequest& o) { o.bundle = " \t"; },
       "entware lock prerequisites checksum size size install swap panel commit token unlock",
       "", {}, false},
      // Stop: no report, and the lock is let go once it was taken.
      {"no Entware", {{"entware", "OPT_MISSING\r\n"}}, none, "entware",
       "на роутере не найден Entware (/opt). Включите OPKG в веб-панели Keenetic (Управление → "
       "Приложения → OPKG, нужен USB-накопитель), затем запустите установщик снова"},
      {"lock held", {{"lock", "LOCK_HELD 42\r\n"}}, none, "entware lock",
       "на роутере уже идёт другая установка — дождитесь её конца и запустите установщик "
       "снова; если та установка оборвалась, роутер отпустит её не позже чем через 47 с"},
      {"lock held, a junk figure", {{"lock", "LOCK_HELD 9999999\r\n"}}, none, "entware lock",
       "на роутере уже идёт другая установка — дождитесь её конца и запустите установщик "
       "снова; если та установка оборвалась, роутер отпустит её не позже чем через 185 с"},
      {"lock taken from a lapsed lease", {{"lock", "LOCK_ENDED 4242\r\n"}}, none, all, "",
       {"⚠ блокировка прерванной установки снята: её сеанс на роутере не отвечал дольше срока "
        "блокировки, процесс 4242 завершён — установка продолжается"}},
      {"lock lost to another run", {{"renew", "LOCK_LOST\r\n"}}, none,
       "entware lock prerequisites unlock",
       "блокировку установки забрала другая установка — запустите установщик снова, когда она "
       "закончится"},
      // Named before the lock, which needs some of the tools itself.
      {"a tool missing", {{"entware", "OPT_OK\r\nNO_TOOL ln\r\n"}}, none, "entware",
       "на роутере не хватает программ: ln. Установите их: opkg update && opkg install "
       "coreutils-ln — и запустите установщик снова"},
      {"upload damaged", {{"checksum", std::string(64, 'a')}}, none,
       "entware lock prerequisites checksum unlock",
       "контрольная сумма бинаря не совпала — заливка повреждена"},
      {"folders refused", {{"install", "mkdir: can't create directory: Read-only\r\n"}}, none,
       "entware lock prerequisites checksum size size install unlock",
       "установка службы: роутер ответил «mkdir: can't create directory: Read-only». Проверьте "
       "USB-накопитель: нужна файловая система с правами Unix (ext4)"},
      {"new service not starting",
       {{"swap", "START torlen-keenetic failed\nEND failed\n"}}, none,
       "entware lock prerequisites checksum size size install swap unlock",
       "запуск службы: init-скрипт ответил «torlen-keenetic failed»; журнал службы "
       "/opt/var/log/torlen/keenetic.log пуст"},
      {"panel gone: the way back", {{"panel", "NO_SERVICE\r\n"}}, none,
       "entware lock prerequisites checksum size size install swap panel log back panel unlock",
       "панель не поднялась: служба torlen-keenetic не работает — она завершилась после "
       "запуска; журнал службы /opt/var/log/torlen/keenetic.log пуст; прежняя версия службы "
       "возвращена и снова запущена"},
      {"panel gone, the previous one back but its panel silent",
       {{"panel", "NO_SERVICE\r\n"}, {"panel after back", "000"}}, none,
       "entware lock prerequisites checksum size size install swap panel log back panel unlock",
       "панель не поднялась: служба torlen-keenetic не работает — она завершилась после "
       "запуска; журнал службы /opt/var/log/torlen/keenetic.log пуст; прежняя версия службы "
       "возвращена, но её панель не ответила (таймаут ожидания панели на :8090)"},
      // A slow service is not rolled back: it keeps running, unconfirmed.
      {"panel slow: the new version stays", {{"panel", "000"}}, none,
       "entware lock prerequisites checksum size size install swap panel unlock",
       "панель не поднялась: таймаут ожидания панели на :8090; новая версия службы работает и "
       "оставлена — откройте панель позже"},
      {"panel gone on a first installation: nothing to go back to",
       {{"panel", "NO_SERVICE\r\n"}, {"swap", "START torlen-keenetic started\nEND started\n"}},
       none, "entware lock prerequisites checksum size size install swap panel log unlock",
       "панель не поднялась: служба torlen-keenetic не работает — она завершилась после "
       "запуска; журнал службы /opt/var/log/torlen/keenetic.log пуст"},
      {"no token", {{"token", "cat: can't open\r\n"}}, none,
       "entware lock prerequisites checksum size size install swap panel commit token unlock",
       "не удалось прочитать admin-token"},
      {"import refused", {{"import", "500"}}, none,
       "entware lock prerequisites checksum size size install swap panel commit token open "
       "import unlock",
       "импорт подписки: панель вернула код 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bed per case: events, the swap's mode and the overridden answers would otherwise carry
    // over.
    StagesBed t;
    // Replaces single entries and keeps the rest. An override holds for the whole run, so
    // LOCK_LOST for "renew" already strikes at the first renewal.
    for (const auto& [step, answer] : c.answers) t.answers[step] = answer;
    c.options(t.options);
    Error err = t.run();
    EXPECT_EQ(t.steps(), c.steps);
    EXPECT_EQ(err.text(), c.error);
    // Compared for failing cases too, where the expected list is empty: an error must not come
    // with a warning besides.
    EXPECT_EQ(t.warnings, c.warnings);
    // A finished run reports once, and whether it mentions the subscription follows from
    // `imported`; a failed run shows no report at all.
    if (c.error.empty()) {
      EXPECT_EQ(t.reports, std::vector<std::string>{finalReport(kHost, kToken, c.imported)});
    } else {
      EXPECT_TRUE(t.reports.empty());
    }
  }
}

TEST(Stages, ASessionThatEndsLeavesNothingMoreTyped) {
  // The session ends while the swap runs: its error, and nothing typed
  // after it (the lock goes with the router's shell).
  StagesBed t;
  // The good router's way of answering, wrapped below so that just the swap's command behaves
  // differently.
  auto normal = t.router.responder();
  // Takes the place of the router's responder. The swap's line does not reach the bed's callback,
  // so its event is added by hand, and ending the output stands for the closed session.
  t.channel->setResponder([&](FakeChannel& ch, const std::string& written) {
    if (written.starts_with("rm -f /tmp/torlen-swap.log ")) {
      t.events.push_back("swap");
      ch.endOutput();
      return;
    }
    normal(ch, written);
  });
  // The error names the stage during which the session ended, not the last command that was
  // answered.
  EXPECT_EQ(t.run().text(), "запуск службы: сессия закрыта");
  // "unlock" is missing on purpose: with the shell gone there is nothing left to type it into.
  EXPECT_EQ(t.steps(), "entware lock prerequisites checksum size size install swap");
  EXPECT_TRUE(t.reports.empty());
}

// The answer of inspectCommand on a router with the service: the digests
// as sha256sum prints them for its standard input.
std::string inspection(std::string exe_digest, std::string init_digest, std::string tail) {
  // `tail` is appended as it stands: "RUNNING\r\nPANEL 200\r\n" for a live service, an empty
  // string for a stopped one.
  return "SUM /opt/bin/torlen-keenetic " + exe_digest + "  -\r\nSUM /opt/etc/init.d/S99torlen " +
         init_digest + "  -\r\n" + tail;
}

// Worked out from the unpacked executable, the form in which it lies on the router, not from the
// compressed payload. The check inside is non-fatal because a fatal one cannot be used in a
// function that returns a value.
std::string carriedExecutableDigest() {
  std::vector<uint8_t> exe;
  EXPECT_TRUE(gunzip(servicePayload(), &exe).ok());
  return sha256Hex(exe);
}

// Digests the script after its line ends were normalised; without that step, a script stored with
// other line ends would give another digest. The text needs a variable of its own, as the span
// only points into it.
std::string initScriptDigest() {
  const std::string script = normalizeLineEnds(initScript());
  return sha256Hex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(script.data()),
                                            script.size()));
}

// Feeds ready-made answers to the parser. The service counts as current only if both digests
// match, the process runs and the panel answers; each of the rows that change one of these turns
// `current` to 0.
TEST(Inspection, ReadsTheServiceAgainstWhatTheInstallerCarries) {
  const std::string exe = carriedExecutableDigest(), init = initScriptDigest();
  // Has the shape of a digest, 64 hexadecimal digits, but belongs to neither carried file.
  const std::string other(64, 'a');
  // The program's own digest of its script has to agree with the one computed here independently,
  // or the rows below would rest on the wrong value.
  EXPECT_EQ(carriedInitScriptDigest(), init);
  // The flags stand in the order of the checks below: installed, same executable, same script,
  // running, panel, current.
  struct Case {
    const char* name;
    std::string answer;
    bool installed, same_exe, same_init, running, panel, current;
  };
  // A 401 counts as an answering panel, as a panel that asks for its token is up. `installed`
  // hangs on the executable's line: it stays 1 with the init script missing, and 0 for a digest
  // under another path. An echo of the command itself must not be read as an answer.
  const Case cases[] = {
      {"current", inspection(exe, init, "RUNNING\r\nPANEL 200\r\n"), 1, 1, 1, 1, 1, 1},
      {"the panel wants its token", inspection(exe, init, "RUNNING\r\nPANEL 401\r\n"),
       1, 1, 1, 1, 1, 1},
      {"another executable", inspection(other, init, "RUNNING\r\nPANEL 200\r\n"),
       1, 0, 1, 1, 1, 0},
      {"another init script", inspection(exe, other, "RUNNING\r\nPANEL 200\r\n"),
       1, 1, 0, 1, 1, 0},
      {"the panel silent", inspection(exe, init, "RUNNING\r\nPANEL 000\r\n"), 1, 1, 1, 1, 0, 0},
      {"not running", inspection(exe, init, ""), 1, 1, 1, 0, 0, 0},
      // A code without the process is whatever else listens on the port.
      {"a panel without the process", inspection(exe, init, "PANEL 200\r\n"), 1, 1, 1, 0, 0, 0},
      {"no init script", "SUM /opt/bin/torlen-keenetic " + exe + "  -\r\nRUNNING\r\nPANEL 200\r\n",
       1, 1, 0, 1, 1, 0},
      {"nothing installed", "", 0, 0, 0, 0, 0, 0},
      // Upper case, cut or padded digests and other paths count for
      // nothing.
      {"a digest in upper case", inspection(std::string(64, 'A'), init, "RUNNING\r\nPANEL 200\r\n"),
       1, 0, 1, 1, 1, 0},
      {"a cut digest", inspection(exe.substr(1), init, "RUNNING\r\nPANEL 200\r\n"),
       1, 0, 1, 1, 1, 0},
      {"another path", "SUM /opt/bin/other " + exe + "  -\r\n", 0, 0, 0, 0, 0, 0},
      {"an echoed command line", inspectCommand() + "\r\n", 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InstalledService f = parseInspection(c.answer, exe, init);
    EXPECT_EQ(f.installed, c.installed);
    EXPECT_EQ(f.same_executable, c.same_exe);
    EXPECT_EQ(f.same_init_script, c.same_init);
    EXPECT_EQ(f.running, c.running);
    EXPECT_EQ(f.panel, c.panel);
    EXPECT_EQ(f.current(), c.current);
  }
}

// With `update` set, the inspection follows the prerequisites, still under the lock, and decides
// between two paths: straight to the token, or the full installation. Any single difference, even
// just a silent panel, leads to the full one.
TEST(Stages, UpdateLeavesACurrentServiceAlone) {
  const std::string exe = carriedExecutableDigest(), init = initScriptDigest();
  const std::string other(64, 'b');
  // Has "inspect" in it, which a run without `update` does not type, and no import, as the link is
  // cleared for these cases.
  const std::string full =
      "entware lock prerequisites inspect checksum size size install swap panel commit token "
      "unlock";
  struct Case {
    const char* name;
    std::string answer;
    std::string steps;
    bool current;
  };
  const Case cases[] = {
      {"current: nothing uploaded, stopped or started",
       inspection(exe, init, "RUNNING\r\nPANEL 200\r\n"),
       "entware lock prerequisites inspect token unlock", true},
      {"another version", inspection(other, init, "RUNNING\r\nPANEL 200\r\n"), full, false},
      {"another init script", inspection(exe, other, "RUNNING\r\nPANEL 200\r\n"), full, false},
      {"the panel silent", inspection(exe, init, "RUNNING\r\nPANEL 000\r\n"), full, false},
      {"stopped", inspection(exe, init, ""), full, false},
      {"not installed", "", full, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StagesBed t;
    t.options.update = true;
    t.options.bundle = "";
    t.answers["inspect"] = c.answer;
    Error err = t.run();
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(t.steps(), c.steps);
    ASSERT_EQ(t.outcomes.size(), 1u);
    EXPECT_EQ(t.outcomes[0].status,
              c.current ? Outcome::Status::kCurrent : Outcome::Status::kInstalled);
    // A current service was left alone and no link was given, so nothing on the router changed and
    // the outcome has to say so.
    EXPECT_EQ(t.outcomes[0].changed, !c.current);
    EXPECT_EQ(t.outcomes[0].token, kToken);
    EXPECT_EQ(t.reports, std::vector<std::string>{c.current ? currentReport(kHost, kToken, false)
                                                            : finalReport(kHost, kToken, false)});
  }
}

// Leaving the service alone does not skip the subscription: the import and the optional steps
// after it run as in an installation.
TEST(Stages, UpdateOfACurrentServiceStillImportsTheLink) {
  StagesBed t;
  t.options.update = true;
  t.answers["inspect"] =
      inspection(carriedExecutableDigest(), initScriptDigest(), "RUNNING\r\nPANEL 200\r\n");
  ASSERT_TRUE(t.run().ok());
  EXPECT_EQ(t.steps(),
            "entware lock prerequisites inspect token open import sync policy autostart unlock");
  // The import's body is the only upload; neither the executable nor a script is sent.
  EXPECT_EQ(t.router.upload_paths, std::vector<std::string>{"/proc/self/fd/3"});
  ASSERT_EQ(t.outcomes.size(), 1u);
  EXPECT_EQ(t.outcomes[0].status, Outcome::Status::kCurrent);
  // Status and `changed` answer different questions: the service was current, but the import still
  // changed the router.
  EXPECT_TRUE(t.outcomes[0].changed);
  EXPECT_EQ(t.reports, std::vector<std::string>{currentReport(kHost, kToken, true)});
}

// The dry run reads the lock with "peek" and does not take it, so no "unlock" follows, and another
// installation's lock still stops it with the same wording as a real run (60 gives 65 s).
TEST(DryRun, ChecksAsAnInstallationDoesAndChangesNothing) {
  const std::string exe = carriedExecutableDigest(), init = initScriptDigest();
  struct Case {
    const char* name;
    std::map<std::string, std::string> answers;
    std::string steps;
    std::string error;
    // In field order: installed, same executable, same init script, running, panel. {true, false,
    // true, false, false} is thus a different, stopped version with a matching script.
    InstalledService found = {};
  };
  const Case cases[] = {
      {"a router without the service", {{"inspect", ""}}, "entware peek prerequisites inspect", ""},
      {"the carried version, answering",
       {{"inspect", inspection(exe, init, "RUNNING\r\nPANEL 200\r\n")}},
       "entware peek prerequisites inspect", "", {true, true, true, true, true}},
      {"another version, stopped", {{"inspect", inspection(std::string(64, 'c'), init, "")}},
       "entware peek prerequisites inspect", "", {true, false, true, false, false}},
      {"no Entware", {{"entware", "OPT_MISSING\r\n"}}, "entware",
       "на роутере не найден Entware (/opt). Включите OPKG в веб-панели Keenetic (Управление → "
       "Приложения → OPKG, нужен USB-накопитель), затем запустите установщик снова"},
      {"another installation under way", {{"peek", "LOCK_HELD 60\r\n"}}, "entware peek",
       "на роутере уже идёт другая установка — дождитесь её конца и запустите установщик "
       "снова; если та установка оборвалась, роутер отпустит её не позже чем через 65 с"},
      {"a tool missing", {{"entware", "OPT_OK\r\nNO_TOOL curl\r\n"}}, "entware",
       "на роутере не хватает программ: curl. Установите их: opkg update && opkg install curl — "
       "и запустите установщик снова"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StagesBed t;
    for (const auto& [step, answer] : c.answers) t.answers[step] = answer;
    Error err = t.dryRun();
    // No lock, no upload, no swap: what it typed is all it did.
    EXPECT_EQ(t.steps(), c.steps);
    // Checked on its own because an upload would not appear in the steps.
    EXPECT_TRUE(t.router.upload_paths.empty());
    EXPECT_EQ(err.text(), c.error);
    // steps() leaves the change notices out, so they have to be looked for in the raw events.
    EXPECT_EQ(std::count(t.events.begin(), t.events.end(), "changing"), 0);
    if (!c.error.empty()) {
      EXPECT_TRUE(t.reports.empty());
      EXPECT_TRUE(t.outcomes.empty());
      // A failed check has neither report nor outcome, so the checks below have nothing to read.
      continue;
    }
    ASSERT_EQ(t.outcomes.size(), 1u);
    const Outcome& o = t.outcomes[0];
    EXPECT_EQ(o.status, Outcome::Status::kChecked);
    EXPECT_FALSE(o.changed);
    EXPECT_EQ(o.found.installed, c.found.installed);
    EXPECT_EQ(o.found.same_executable, c.found.same_executable);
    EXPECT_EQ(o.found.running, c.found.running);
    EXPECT_EQ(o.found.panel, c.found.panel);
    EXPECT_EQ(t.reports, std::vector<std::string>{dryRunReport(o.found)});
  }
}

// Covers the closing advice for the three situations: nothing installed, the carried version in
// place, and a service that differs. Only the second mentions -update, as only a current service
// would be left as it is.
TEST(DryRun, ReportTellsWhatAnInstallationWouldDo) {
  InstalledService none;
  EXPECT_EQ(dryRunReport(none),
            "\n✅ Проверка пройдена: установку на этот роутер можно выполнить. На роутере ничего "
            "не изменено.\n   Служба не установлена: установка поставит её.\n");
  // Same field order as above, all set: this is what makes the service current.
  InstalledService current{true, true, true, true, true};
  EXPECT_EQ(dryRunReport(current),
            "\n✅ Проверка пройдена: установку на этот роутер можно выполнить. На роутере ничего "
            "не изменено.\n   Служба установлена: программа совпадает со встроенной (SHA-256), "
            "скрипт запуска совпадает; служба работает, панель отвечает.\n   Установка "
            "переустановит службу и перезапустит её; с -update служба останется как есть.\n");
  // A different program and a silent panel together; the report names both, and the advice changes
  // from reinstalling to replacing.
  InstalledService older{true, false, true, true, false};
  EXPECT_EQ(dryRunReport(older),
            "\n✅ Проверка пройдена: установку на этот роутер можно выполнить. На роутере ничего "
            "не изменено.\n   Служба установлена: программа отличается от встроенной (SHA-256), "
            "скрипт запуска совпадает; служба работает, но панель не отвечает.\n   Установка "
            "заменит службу и перезапустит её.\n");
}

// The removal needs Entware and the lock, but types neither the prerequisites nor the inspection:
// whether there was a service is learnt from FOUND in the removal's own answer.
TEST(Uninstall, RemovesUnderTheLockAndSaysWhatItFound) {
  struct Case {
    const char* name;
    bool purge;
    std::map<std::string, std::string> answers;
    std::string steps;
    std::string error;
    Outcome::Status status = Outcome::Status::kRemoved;
  };
  // REMOVED marks a complete answer, with or without FOUND before it. RUNNING in its place means
  // the service would not stop and its files were kept. A LEFT line is an error even though
  // REMOVED follows. An answer that breaks off is quoted with its control characters written out,
  // so the escape sequence in it does not reach the operator's terminal.
  const Case cases[] = {
      {"installed", false,
       {{"uninstall", "FOUND\r\nSTOP torlen-keenetic stopped\r\nREMOVED\r\n"}},
       "entware lock uninstall unlock", ""},
      {"installed, purged", true, {{"purge", "FOUND\r\nREMOVED\r\n"}},
       "entware lock purge unlock", ""},
      {"never installed", false, {{"uninstall", "REMOVED\r\n"}}, "entware lock uninstall unlock",
       "", Outcome::Status::kAbsent},
      {"no Entware", false, {{"entware", "OPT_MISSING\r\n"}}, "entware",
       "на роутере не найден Entware (/opt). Включите OPKG в веб-панели Keenetic (Управление → "
       "Приложения → OPKG, нужен USB-накопитель), затем запустите установщик снова"},
      {"another installation", false, {{"lock", "LOCK_HELD 30\r\n"}}, "entware lock",
       "на роутере уже идёт другая установка — дождитесь её конца и запустите установщик "
       "снова; если та установка оборвалась, роутер отпустит её не позже чем через 35 с"},
      {"the service does not stop", false,
       {{"uninstall", "FOUND\r\nSTOP torlen-keenetic could not be stopped (pid 42)\r\nRUNNING\r\n"}},
       "entware lock uninstall unlock",
       "остановка службы: она не завершилась и после SIGKILL; init-скрипт ответил "
       "«torlen-keenetic could not be stopped (pid 42)»; файлы службы не удалены. Перезагрузите "
       "роутер и запустите установщик снова"},
      {"a file stays", false,
       {{"uninstall",
         "FOUND\r\nRM rm: can't remove '/opt/bin/torlen-keenetic': Read-only file system\r\n"
         "LEFT /opt/bin/torlen-keenetic\r\nREMOVED\r\n"}},
       "entware lock uninstall unlock",
       "удаление службы: на роутере остались /opt/bin/torlen-keenetic (роутер ответил «rm: "
       "can't remove '/opt/bin/torlen-keenetic': Read-only file system»). Проверьте "
       "USB-накопитель и запустите установщик снова"},
      {"an answer without its end", false, {{"uninstall", "FOUND\r\n\x1b[6n"}},
       "entware lock uninstall unlock",
       "удаление службы: роутер ответил «FOUND\\r\\n\\x1b[6n»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StagesBed t;
    for (const auto& [step, answer] : c.answers) t.answers[step] = answer;
    // The lock is let go after a failed removal too, as the expected steps show; only a run that
    // never got it ends without "unlock".
    Error err = t.uninstall(c.purge);
    EXPECT_EQ(t.steps(), c.steps);
    EXPECT_EQ(err.text(), c.error);
    EXPECT_TRUE(t.router.upload_paths.empty());
    if (!c.error.empty()) {
      EXPECT_TRUE(t.reports.empty());
      continue;
    }
    ASSERT_EQ(t.outcomes.size(), 1u);
    EXPECT_EQ(t.outcomes[0].status, c.status);
    // Finding nothing to remove is a success, but not a change.
    EXPECT_EQ(t.outcomes[0].changed, c.status == Outcome::Status::kRemoved);
    EXPECT_EQ(t.outcomes[0].purged, c.purge);
    // The expected report is built from the same two facts, found or absent and purged or not, so
    // a mix-up of either shows as different text.
    EXPECT_EQ(t.reports, std::vector<std::string>{uninstallReport(
                             c.status == Outcome::Status::kRemoved, c.purge)});
  }
}

}  // namespace
}  // namespace torlen
