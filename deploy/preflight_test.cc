#include "deploy/preflight.h"

#include <gtest/gtest.h>

#include "remote/test_shell.h"

namespace torlen {
namespace {

TEST(CheckEntware, NeedsALineOfItsOwnAndACompletedExchange) {
  const std::string missing =
      "на роутере не найден Entware (/opt). Включите OPKG в веб-панели Keenetic "
      "(Управление → Приложения → OPKG, нужен USB-накопитель), затем запустите "
      "установщик снова";
  struct Case {
    const char* name;
    std::string answer;
    std::string want;
  };
  const Case cases[] = {
      {"mounted", "OPT_OK\r\n", ""},
      {"mounted, after a prompt's remains", "\x1b[6n/ # OPT_OK\r\nOPT_OK\r\n", ""},
      {"not mounted", "OPT_MISSING\r\n", missing},
      // A command interface that refused "exec sh" and echoes what is typed.
      {"the command's own text", "[ -d /opt/bin ] && echo OPT_OK || echo OPT_MISSING\r\n", missing},
      {"no answer", FakeRouter::kNoAnswer, "проверка окружения: таймаут ожидания ответа роутера"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestShell t;
    t.router.answer = [&](const std::string&) { return c.answer; };
    t.useRouter();
    EXPECT_EQ(checkEntware(*t.sh).text(), c.want);
  }
}

}  // namespace
}  // namespace torlen
