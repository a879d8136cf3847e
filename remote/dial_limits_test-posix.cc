// dialRouter's limits, injected: a peer that takes the TCP connection but
// never speaks SSH ends the dial with the handshake's error once the login
// limit has passed.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "remote/net_test_support.h"
#include "remote/ssh.h"
#include "util/temp_dir.h"

namespace torlen {
namespace {

using namespace std::chrono_literals;

TEST(DialLimits, ASilentPeerEndsTheDialAtTheLoginLimit) {
  // Listening, never accepting: the system completes the TCP handshake and
  // the connection waits in the queue, silent.
  std::string port;
  const int listener = loopbackListener(4, &port);
  ASSERT_GE(listener, 0);
  // The known-hosts file is looked for under HOME: a scratch one.
  TempDir home;
  const char* was = std::getenv("HOME");
  const std::string saved = was ? was : "";
  setenv("HOME", home.path().c_str(), 1);

  // The connect limit far above the login limit: a loaded machine cannot
  // blur which of the two ended the dial.
  const DialLimits limits{.connect = 30s, .login = 1s};
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<Connection> connection;
  std::string key_notice;
  const Error err =
      dialRouter("127.0.0.1", port, "admin", "secret", &connection, &key_notice, limits);
  const auto took = std::chrono::steady_clock::now() - start;

  if (was) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
  close(listener);
  EXPECT_EQ(connection, nullptr);
  EXPECT_EQ(err.text(),
            "SSH-рукопожатие с 127.0.0.1:" + port +
                " не удалось: сервер не ответил на приветствие SSH");
  // Ended by the login limit, not by the connect limit or before either.
  EXPECT_GE(took, limits.login);
  EXPECT_LT(took, limits.connect);
}

}  // namespace
}  // namespace torlen
