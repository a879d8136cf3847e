// The SSH transport against a simulated router: the terminal request, the
// exchange over a real pty, back-pressure on large output and a large
// upload.  Skips where simulated routers cannot run, unless CI=true.
#include "remote/ssh.h"
#include "remote/shell.h"
#include "remote/upload.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "util/test_support.h"
#include "util/text.h"
#include "util/text.h"

namespace torlen {
namespace {

using namespace std::chrono_literals;

// The trimmed output of a command that succeeded, else "".
std::string capture(const std::string& cmd) {
  int status = 0;
  std::string out = commandOutput(cmd, &status);
  return status == 0 ? std::string(trimSpace(out)) : std::string();
}

std::string sha256Of(const std::string& data) {
  unsigned char md[32];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return hexText(std::span<const uint8_t>(md, len));
}

class SshSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string sim = std::string(TORLEN_SOURCE_DIR) + "/sim/router";
    bool ci = std::getenv("CI") && std::string(std::getenv("CI")) == "true";
    if (geteuid() != 0 || capture(sim + " check >/dev/null 2>&1 && echo yes") != "yes") {
      skip_ = ci ? "" : "simulated routers need root and sim/router setup";
      failed_ = ci;
      return;
    }
    name_ = "ut-ssh-" + std::to_string(getpid());
    addr_ = capture(sim + " up " + name_ + " --owner " + std::to_string(getpid()) + " 2>/dev/null");
    failed_ = addr_.empty();
    home_ = capture("mktemp -d /tmp/ssh_test.XXXXXX");
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  static void TearDownTestSuite() {
    if (!name_.empty()) {
      capture(std::string(TORLEN_SOURCE_DIR) + "/sim/router down " + name_ + " >/dev/null 2>&1; echo");
    }
    if (!home_.empty()) capture("rm -rf " + home_ + "; echo");
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_FALSE(failed_) << "could not start a simulated router";
    std::string notice;
    Error err = dialRouter(addr_, "22", "admin", "keenetic-sim", &conn_, &notice);
    ASSERT_TRUE(err.ok()) << err.text();
    err = newShell(*conn_, &sh_);
    ASSERT_TRUE(err.ok()) << err.text();
  }
  void TearDown() override {
    if (sh_) sh_->close();
    if (conn_) conn_->close();
  }

  static inline std::string skip_, name_, addr_, home_;
  static inline bool failed_ = false;
  std::unique_ptr<Connection> conn_;
  std::unique_ptr<Shell> sh_;
};

TEST_F(SshSession, TerminalAsRequestedAndEchoOff) {
  CommandResult r = sh_->run("echo $TERM; stty size; stty -a | grep -o -- '-\\?echo ' | head -1");
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_EQ(r.out, "vt100\r\n200 250\r\n-echo \r\n");
}

TEST_F(SshSession, LargeOutputHeldBackByAFullQueueArrivesWhole) {
  // 400 kB of numbered lines; the queue holds 64 kB, so the I/O thread
  // must stop reading while the test sleeps, then resume without loss.
  const std::string make = "i=0; while [ $i -lt 40000 ]; do echo \"line $i\"; i=$((i+1)); done";
  std::string expected;
  for (int i = 0; i < 40000; ++i) expected += "line " + std::to_string(i) + "\r\n";
  sh_->drainFor(60ms);
  (void)sh_->type(commandLine(make));
  std::this_thread::sleep_for(1500ms);
  CommandResult r = sh_->readUntil(kEndMarker, 30s);
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_EQ(r.out.size(), expected.size());
  EXPECT_TRUE(r.out == expected);
}

TEST_F(SshSession, UploadArrivesIntactAndTheSessionStaysUsable) {
  std::string data(3 * 1000 * 1000 + 7, '\0');
  unsigned x = 12345;
  for (char& c : data) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  ASSERT_TRUE(upload(*sh_, data, "/opt/tmp/ssh_test.bin").ok());
  CommandResult r = sh_->run("sha256sum /opt/tmp/ssh_test.bin | cut -d' ' -f1; rm -f /opt/tmp/ssh_test.bin");
  EXPECT_EQ(std::string(trimSpace(r.out)), sha256Of(data));

  // A target that cannot be created fails, and the data never reaches the
  // shell as commands: the next exchange still works.
  Error err = upload(*sh_, data.substr(0, 100000), "/opt/no-such-dir/x");
  EXPECT_EQ(err.text(), "не удалось записать /opt/no-such-dir/x на роутере (код 1)");
  EXPECT_EQ(sh_->run("echo still here").out, "still here\r\n");
}

}  // namespace
}  // namespace torlen
