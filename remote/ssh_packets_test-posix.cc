// Packets as large as OpenSSH's servers send.  sshd answers each write into
// a terminal whose echo is off (the upload) with an SSH_MSG_IGNORE as large
// as the write, and one write can carry all the channel's 2 MiB window let
// in; the session must take them and go on.  A paramiko peer
// (testdata/ignore_peer.py) sends them at chosen sizes, where sshd's
// depend on the router's timing.  Skips without python3-paramiko, unless
// CI=true.
#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "remote/channel.h"
#include "remote/ssh.h"
#include "util/test_support.h"

namespace torlen {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kPeer = std::string(TORLEN_SOURCE_DIR) + "/remote/testdata/ignore_peer.py";

bool haveParamiko() {
  int status = 0;
  commandOutput("/usr/bin/python3 -c 'import paramiko' 2>/dev/null", &status);
  return status == 0;
}

// Everything the terminal shows until "END" arrives, the output ends or
// the deadline passes.
std::string readUntilEnd(ByteQueue& q, Clock::time_point deadline) {
  std::string out;
  uint8_t buf[4096];
  while (out.find("END\r\n") == std::string::npos) {
    size_t got = 0;
    if (q.pop(buf, sizeof buf, &got, deadline) != ByteQueue::Status::kData) break;
    out.append(reinterpret_cast<const char*>(buf), got);
  }
  return out;
}

// The peer ends when the client goes; pclose waits for it.
using Peer = std::unique_ptr<FILE, int (*)(FILE*)>;

// Starts the peer with `args`; *port is the port it listens on, or empty
// when it did not start.
Peer startPeer(const std::string& args, std::string* port) {
  Peer peer(popen(("exec /usr/bin/python3 " + kPeer + " " + args).c_str(), "r"), pclose);
  char line[32] = {};
  if (peer && fgets(line, sizeof line, peer.get())) *port = std::to_string(std::atoi(line));
  return peer;
}

class SshPackets : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveParamiko()) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << "python3-paramiko is missing";
      GTEST_SKIP() << "python3-paramiko is missing (scripts/setup installs it)";
    }
    setenv("HOME", home_.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  TempDir home_;
};

TEST_F(SshPackets, IgnorePacketsAsLargeAsOpenSshSendsLeaveTheSessionWhole) {

  // Up to the largest sshd can send: the window's 2 MiB plus the channel
  // number it counts in.  libssh2's own limit is 40,000 bytes.
  std::string sizes, expected;
  for (const char* n : {"100", "40000", "300000", "1000000", "2097156"}) {
    sizes += std::string(" ") + n;
    expected += std::string("after ") + n + "\r\n";
  }
  expected += "END\r\n";

  // Encrypt-then-MAC keeps the packet as it came until the MAC is checked;
  // a MAC over the plain text has it decrypted block by block.
  for (const char* mac : {"hmac-sha2-256-etm@openssh.com", "hmac-sha2-256"}) {
    SCOPED_TRACE(mac);
    std::string port;
    Peer peer = startPeer(std::string(mac) + sizes, &port);
    ASSERT_FALSE(port.empty()) << "the peer did not start";

    std::unique_ptr<Connection> connection;
    std::string notice;
    Error err = dialRouter("127.0.0.1", port, "admin", "secret", &connection, &notice);
    ASSERT_TRUE(err.ok()) << err.text();
    std::unique_ptr<Channel> channel;
    err = connection->openTerminal(&channel);
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(readUntilEnd(channel->output(), Clock::now() + 60s), expected);
    channel->close();
    connection->close();
  }
}

// A router that hangs never answers the closing of the terminal, and keeps
// the connection open after the disconnect message.  libssh2 will not free
// a session whose channel waits for the peer's close while the socket can
// still deliver it; the connection must end within its bounds all the same
// and free all it holds (the sanitizer run's leak check sees what is left).
TEST_F(SshPackets, APeerThatNeverAnswersTheCloseStillHasTheSessionFreed) {
  std::string port;
  Peer peer = startPeer("--never-close hmac-sha2-256 100", &port);
  ASSERT_FALSE(port.empty()) << "the peer did not start";
  std::unique_ptr<Connection> connection;
  std::string notice;
  Error err = dialRouter("127.0.0.1", port, "admin", "secret", &connection, &notice);
  ASSERT_TRUE(err.ok()) << err.text();
  std::unique_ptr<Channel> channel;
  err = connection->openTerminal(&channel);
  ASSERT_TRUE(err.ok()) << err.text();
  ASSERT_EQ(readUntilEnd(channel->output(), Clock::now() + 60s), "after 100\r\nEND\r\n");
  channel->close();
  connection->close();
  channel.reset();
  connection.reset();
  // The peer ends once the client's side of the connection has ended.
  EXPECT_EQ(pclose(peer.release()), 0);
}

}  // namespace
}  // namespace torlen
