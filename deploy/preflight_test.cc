#include "deploy/preflight.h"

#include <gtest/gtest.h>

#include "remote/test_shell.h"

namespace torlen {
namespace {

TEST(CheckEnvironment, EntwareFirstThenEveryToolNamedWithItsPackage) {
  const std::string no_entware =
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
      {"mounted, every tool there", "OPT_OK\r\n", "", K::kNone},
      {"mounted, after a prompt's remains", "\x1b[6n/ # OPT_OK\r\nOPT_OK\r\n", "", K::kNone},
      // Without Entware every tool is missing too: Entware is what to fix.
      {"not mounted", "OPT_MISSING\r\nNO_TOOL base64\r\nNO_TOOL ln\r\n", no_entware,
       K::kFailed},
      // A command interface that refused "exec sh" and echoes what is typed.
      {"the command's own text", environmentCommand() + "\r\n", no_entware, K::kFailed},
      {"the lock's tool missing", "OPT_OK\r\nNO_TOOL ln\r\n",
       "на роутере не хватает программ: ln. Установите их: opkg update && opkg install "
       "coreutils-ln — и запустите установщик снова",
       K::kFailed},
      {"several, once each, in the table's order; other names and lines ignored",
       "OPT_OK\r\nNO_TOOL sync\r\nNO_TOOL curl\r\nNO_TOOL sync\r\nNO_TOOL rm -rf /\r\n"
       "NO_TOOL evil\r\nNO_TOOL\r\nx NO_TOOL mv\r\n",
       "на роутере не хватает программ: curl, sync. Установите их: opkg update && opkg "
       "install curl coreutils-sync — и запустите установщик снова",
       K::kFailed},
      {"no answer", FakeRouter::kNoAnswer, "проверка окружения: таймаут ожидания ответа роутера",
       K::kTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestShell t;
    t.router.answer = [&](const std::string&) { return c.answer; };
    t.useRouter();
    const Error err = checkEnvironment(*t.sh);
    EXPECT_EQ(err.text(), c.want);
    EXPECT_EQ(err.kind(), c.kind);
    EXPECT_EQ(t.router.commands, std::vector<std::string>{environmentCommand()});
  }
}

TEST(CheckEnvironment, TheQuestionFitsOneReadOfARoutersShell) {
  // A router's ash reads a typed line 512 bytes at a time and prints its
  // prompt before each further piece, ahead of the first answer line,
  // which must be OPT_OK alone.  A tool added to the list must keep it so.
  EXPECT_LE(commandLine(environmentCommand()).size(), 512u);
}

}  // namespace
}  // namespace torlen
