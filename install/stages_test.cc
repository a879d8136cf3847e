#include "install/stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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
#include "remote/test_shell.h"

namespace torlen {
namespace {

const std::string kToken = "Tok3n_Tok3n_Tok3n_Tok3n_Tok3n_42";
const std::string kHost = "192.168.1.1";

// The router's side of the whole sequence: every command typed is named by
// the step it belongs to, and answered as a router where everything works
// answers it, unless the case says otherwise for that step.
struct StagesBed : TestShell {
  Options options;
  std::map<std::string, std::string> answers = {
      {"entware", "OPT_OK\r\n"},
      {"lock", "LOCK_OK\r\n"},
      {"renew", "RENEW_OK\r\n"},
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
      {"import", "200"},
      {"sync", "200"},
      {"policy", "200"},
      {"autostart", "AUTOSTART_ON\r\n"},
  };
  // The steps in the order their commands were typed, and the progress
  // lines among them ("say: …").
  std::vector<std::string> events;
  std::vector<std::string> warnings;
  std::vector<std::string> reports;
  int uploads_done = 0;
  std::string mode;  // the swap's, once started
  // The lease that the lock's take and renewals are expected to carry.
  std::string lease = "180";
  StageTimings timings = {.panel = {.limit = std::chrono::milliseconds(30),
                                    .pause = std::chrono::milliseconds(1)},
                          .swap = {.limit = std::chrono::milliseconds(30),
                                   .poll = std::chrono::milliseconds(1)}};

  StagesBed() {
    options.host = kHost;
    options.password = "secret";
    options.bundle = " torlen://sub?x=1 ";
    std::vector<uint8_t> exe;
    EXPECT_TRUE(gunzip(servicePayload(), &exe).ok());
    answers["checksum"] = sha256Hex(exe) + "\r\n";
    router.answer = [this](const std::string& command) {
      std::string step = stepOf(command);
      events.push_back(step);
      if (step == "swap" || step == "back") mode = step;
      if (step == "poll") step = mode;
      if (step == "panel" && mode == "back") step = "panel after back";
      auto it = answers.find(step);
      return it == answers.end() ? std::string() : it->second;
    };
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
    }
    if (c == prerequisitesCommand()) return "prerequisites";
    if (starts("wc -c < ")) return "size";
    if (starts("sha256sum /opt/bin/torlen-keenetic.new")) return "checksum";
    if (has("echo INSTALL_OK")) return "install";
    if (starts("rm -f /tmp/torlen-swap.log ")) return c.ends_with(" back") ? "back" : "swap";
    if (starts("cat /tmp/torlen-swap.log ")) return "poll";
    if (c == panelWaitCommand()) return "panel";
    if (starts("tail -n ")) return "log";
    if (c == "cat /opt/etc/torlen/admin-token 2>/dev/null") return "token";
    if (c == "rm -f /opt/tmp/trx_import.json /tmp/trx_import.json") return "clean";
    if (starts("{ n=$(wc -c </opt/tmp/trx_import.json")) return "import";
    if (has("/api/split-catalog/sync")) return "sync";
    if (has("/api/split-policy")) return "policy";
    if (c == autostartCommand()) return "autostart";
    return c;
  }

  Error run() {
    StageSink sink;
    sink.progress = [this](std::string_view line) {
      events.push_back("say: " + std::string(line));
    };
    sink.warning = [this](std::string_view line) { warnings.emplace_back(line); };
    sink.report = [this](std::string_view text) { reports.emplace_back(text); };
    sink.upload.report = [this](uint64_t, uint64_t, bool done) { uploads_done += done; };
    return runStages(*sh, options, sink, timings);
  }

  // The steps alone, joined by blanks (without the lease's renewals and
  // the swap's polls).
  std::string steps() const {
    std::string out;
    for (const std::string& e : events) {
      if (e.starts_with("say: ") || e == "renew" || e == "poll") continue;
      // However many status requests a wait made.
      if (e == "panel" && out.ends_with("panel")) continue;
      out += out.empty() ? "" : " ";
      out += e;
    }
    return out;
  }
};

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
      "swap",
      "poll",
      "renew",
      "panel",
      "commit",
      "renew",
      "token",
      "say: → Импортирую подписку…",
      "clean",
      "import",
      "say: → Включаю пресеты заблокированных сервисов…",
      "sync",
      "policy",
      "autostart",
      "unlock",
  };
  EXPECT_EQ(t.events, want);
  EXPECT_EQ(t.router.upload_paths,
            (std::vector<std::string>{"/opt/bin/torlen-keenetic.new",
                                      "/opt/etc/init.d/.S99torlen.new",
                                      "/opt/etc/init.d/.torlen-swap",
                                      "/opt/tmp/trx_import.json"}));
  // The executable's upload is the one the sink hears of.
  EXPECT_EQ(t.uploads_done, 1);
  EXPECT_TRUE(t.warnings.empty());
  EXPECT_EQ(t.reports, std::vector<std::string>{finalReport(kHost, kToken, true)});
}

// The lease the timings give is the one every take and renewal carries
// (a command with another one is none of the sequence's, and fails).
TEST(Stages, TheLeaseOfTheTimingsIsTakenAndRenewed) {
  StagesBed t;
  t.timings.swap.lease = std::chrono::seconds(20);
  t.lease = "20";
  Error err = t.run();
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(std::count(t.events.begin(), t.events.end(), "lock"), 1);
  EXPECT_EQ(std::count(t.events.begin(), t.events.end(), "renew"), 5);
}

TEST(Stages, OptionalStepsWarnAndFailuresStop) {
  const std::string all =
      "entware lock prerequisites checksum size size install swap panel commit token clean "
      "import sync policy autostart unlock";
  struct Case {
    const char* name;
    std::map<std::string, std::string> answers;  // over the good router's
    std::function<void(Options&)> options;
    std::string steps;
    std::string error;  // "" for a finished installation
    std::vector<std::string> warnings = {};
    bool imported = true;  // the report's kind, when there is one
  };
  const auto none = [](Options&) {};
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
       [](Options& o) { o.presets = false; o.autostart = false; },
       "entware lock prerequisites checksum size size install swap panel commit token clean "
       "import unlock",
       ""},
      {"no link: no subscription block", {}, [](Options& o) { o.bundle = " \t"; },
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
      {"a tool missing",
       {{"prerequisites", "NO_TOOL curl\r\nDF /dev/sda1 7759872 1048576 6711296 14% /opt\r\n"}},
       none, "entware lock prerequisites unlock",
       "на роутере не хватает программ: curl. Установите их: opkg update && opkg install curl — "
       "и запустите установщик снова"},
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
       "entware lock prerequisites checksum size size install swap panel commit token clean "
       "import unlock",
       "импорт подписки: панель вернула код 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StagesBed t;
    for (const auto& [step, answer] : c.answers) t.answers[step] = answer;
    c.options(t.options);
    Error err = t.run();
    EXPECT_EQ(t.steps(), c.steps);
    EXPECT_EQ(err.text(), c.error);
    EXPECT_EQ(t.warnings, c.warnings);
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
  auto normal = t.router.responder();
  t.channel->setResponder([&](FakeChannel& ch, const std::string& written) {
    if (written.starts_with("rm -f /tmp/torlen-swap.log ")) {
      t.events.push_back("swap");
      ch.endOutput();
      return;
    }
    normal(ch, written);
  });
  EXPECT_EQ(t.run().text(), "запуск службы: сессия закрыта");
  EXPECT_EQ(t.steps(), "entware lock prerequisites checksum size size install swap");
  EXPECT_TRUE(t.reports.empty());
}

}  // namespace
}  // namespace torlen
