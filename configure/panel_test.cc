#include "configure/panel.h"

#include <gtest/gtest.h>

#include "remote/test_shell.h"
#include "util/trace_capture.h"
#include "util/debug.h"

namespace torlen {
namespace {

using namespace std::chrono_literals;

// What the status command does in a real shell is checked in
// panel_test-posix.cc; here, how often it is typed and what follows it.
bool readsTheServiceLog(const std::string& command) {
  return command.find("/opt/var/log/torlen/keenetic.log") != std::string::npos;
}

TEST(WaitPanel, AnswersThatCountAsUp) {
  using K = Error::Kind;
  struct Case {
    std::vector<std::string> answers;  // one per attempt; the last repeats
    size_t want_attempts;
    std::string want_error;  // "" when up
    K want_kind;
  };
  const std::string kDown = "таймаут ожидания панели на :8090";
  const Case cases[] = {
      {{"401"}, 1, "", K::kNone},
      {{"200"}, 1, "", K::kNone},
      {{"000", "", " 200\r\n"}, 3, "", K::kNone},
      // Only curl's code alone counts: a code among other words is none.
      {{"000", "curl: (7) ... 401 ..."}, 0, kDown, K::kTimeout},
      {{"x200x"}, 0, kDown, K::kTimeout},
      {{"2000"}, 0, kDown, K::kTimeout},
      {{"000"}, 0, kDown, K::kTimeout},
      {{""}, 0, kDown, K::kTimeout},
      // An exchange that times out ends the wait at once: the shell is out
      // of step, and every later one would take a run limit.
      {{"000", FakeRouter::kNoAnswer}, 2, "таймаут ожидания ответа роутера", K::kTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers.back());
    TestShell t;
    t.router.answer = [&](const std::string&) {
      size_t i = std::min(t.router.commands.size() - 1, c.answers.size() - 1);
      return c.answers[i];
    };
    t.useRouter();
    Error err = waitPanel(*t.sh, {.limit = 400ms, .pause = 1ms});
    // 0: as many as the limit allows, more than one.
    if (c.want_attempts) {
      EXPECT_EQ(t.router.commands.size(), c.want_attempts);
    } else {
      EXPECT_GT(t.router.commands.size(), 2u);
    }
    for (const auto& cmd : t.router.commands) EXPECT_EQ(cmd, panelWaitCommand());
    EXPECT_EQ(err.text(), c.want_error);
    EXPECT_EQ(err.kind(), c.want_kind);
  }
}

TEST(WaitPanel, AServiceThatIsGoneEndsTheWaitWithItsLog) {
  // What answers on the port while the service's process is gone is not
  // the panel: the status request is not even made.
  TestShell t;
  t.router.answer = [&](const std::string& cmd) {
    if (readsTheServiceLog(cmd)) return std::string("listen :8090: address already in use\r\n");
    return t.router.commands.size() < 3 ? std::string("000") : std::string("NO_SERVICE\r\n");
  };
  t.useRouter();
  PanelEnd end = PanelEnd::kAnswered;
  EXPECT_EQ(waitPanel(*t.sh, {.limit = 10s, .pause = 1ms}, &end).text(),
            "служба torlen-keenetic не работает — она завершилась после запуска; журнал службы "
            "/opt/var/log/torlen/keenetic.log: «listen :8090: address already in use»");
  EXPECT_EQ(end, PanelEnd::kGone);
  ASSERT_EQ(t.router.commands.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(t.router.commands[i], panelWaitCommand());
  EXPECT_TRUE(readsTheServiceLog(t.router.commands[3])) << t.router.commands[3];
}

TEST(TokenFromOutput, PicksTheFirstLongestRunOfAtLeastTwenty) {
  const std::string t19(19, 'a'), t20 = "A1_-" + std::string(16, 'z'),
                    t25(25, 'b'), t30 = std::string(29, 'Q') + "9";
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"19 is too short", t19 + "\n", ""},
      {"exactly 20", t20 + "\n", t20},
      {"line end CR LF", t30 + "\r\n", t30},
      {"longer later run replaces", t20 + " " + t30, t30},
      {"30, dot, 25", t30 + "." + t25, t30},
      {"equal lengths: the first", t25 + " " + std::string(25, 'c'), t25},
      {"Cyrillic neighbours separate", "ж" + t25 + "ё", t25},
      {"Cyrillic splits a run", std::string(15, 'a') + "д" + std::string(15, 'b'), ""},
      {"invalid UTF-8 separates", "\xff" + t20 + "\xfe", t20},
      {"punctuation separates", "token=" + t25 + ";", t25},
      {"512 is the longest", std::string(512, 'L') + "\n", std::string(512, 'L')},
      {"longer than 512 is no token", std::string(513, 'L') + "\n" + t25, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tokenFromOutput(c.text), c.want) << c.name;
  }
}

using ReadAdminTokenTraced = Traced;

TEST_F(ReadAdminTokenTraced, MasksTheTokenInTraceLines) {
  const std::string token = "k3Y_-" + std::string(30, 'x');
  TestShell t;
  t.router.answer = [&](const std::string& cmd) {
    return cmd.find("/opt/etc/torlen/admin-token") != std::string::npos
               ? token + "\r\n"
               : "X-Torlen-Token: " + token;
  };
  t.useRouter();
  std::string got;
  ASSERT_TRUE(readAdminToken(*t.sh, &got).ok());
  // Whatever the router answers, the command line's trace must mask it.
  static_cast<void>(t.sh->run("echo later " + token));
  EXPECT_EQ(got, token);
  EXPECT_EQ(trace().find(token), std::string::npos) << trace();
  EXPECT_NE(trace().find("echo later ***"), std::string::npos) << trace();
}

}  // namespace
}  // namespace torlen
