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
  using K = Error::Kind;
  struct Case {
    const char* name;
    std::string answer;
    std::string want;
    K kind;
  };
  const Case cases[] = {
      {"mounted", "OPT_OK\r\n", "", K::kNone},
      {"mounted, after a prompt's remains", "\x1b[6n/ # OPT_OK\r\nOPT_OK\r\n", "", K::kNone},
      {"not mounted", "OPT_MISSING\r\n", missing, K::kFailed},
      // A command interface that refused "exec sh" and echoes what is typed.
      {"the command's own text", "[ -d /opt/bin ] && echo OPT_OK || echo OPT_MISSING\r\n",
       missing, K::kFailed},
      {"no answer", FakeRouter::kNoAnswer, "проверка окружения: таймаут ожидания ответа роутера",
       K::kTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestShell t;
    t.router.answer = [&](const std::string&) { return c.answer; };
    t.useRouter();
    const Error err = checkEntware(*t.sh);
    EXPECT_EQ(err.text(), c.want);
    EXPECT_EQ(err.kind(), c.kind);
  }
}

}  // namespace
}  // namespace torlen
