// The init script run as the router runs it: BusyBox sh with dpkg's
// start-stop-daemon, against a stand-in service, inside a scratch directory
// that takes the place of /opt (the script's paths are moved there).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "deploy/payload.h"

namespace torlen {
namespace {

using namespace std::chrono_literals;

// Makes this process adopt orphans (start-stop-daemon detaches the service)
// and reaps every child, so that a service that has exited never lingers as
// a zombie that still answers "kill -0".  All waiting for children goes
// through here.
class Reaper {
 public:
  Reaper() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    thread_ = std::thread([this] { loop(); });
  }
  ~Reaper() {
    stop_ = true;
    thread_.join();
  }

  // The wait status of `pid`, or -1 when it has not ended within `limit`.
  int waitFor(pid_t pid, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return statuses_.count(pid) > 0; })) return -1;
    return statuses_[pid];
  }

 private:
  void loop() {
    while (!stop_) {
      int status;
      pid_t pid = waitpid(-1, &status, WNOHANG);
      if (pid > 0) {
        std::lock_guard<std::mutex> lock(mu_);
        statuses_[pid] = status;
        cv_.notify_all();
        continue;
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<pid_t, int> statuses_;
  std::thread thread_;
};

struct Outcome {
  std::string out;
  int status = -1;
};

// The path of executable `name` on the search path, or "".  (Not through
// system(): the reaper would take its child away from it.)
std::string findTool(const std::string& name) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

class InitScriptTest : public testing::Test {
 protected:
  void SetUp() override {
    busybox_ = findTool("busybox");
    if (busybox_.empty() || findTool("start-stop-daemon").empty()) {
      if (getenv("CI")) FAIL() << "busybox and start-stop-daemon are needed";
      GTEST_SKIP() << "busybox or start-stop-daemon missing";
    }
    char tmpl[] = "/tmp/init_script_test.XXXXXX";
    root_ = mkdtemp(tmpl);
    std::string text = normalizeLineEnds(initScript());
    for (size_t at = 0; (at = text.find("/opt/", at)) != std::string::npos; at += root_.size() + 5)
      text.replace(at, 5, root_ + "/opt/");
    script_ = root_ + "/S99torlen";
    writeText(script_, text, 0755);
    std::filesystem::create_directories(root_ + "/opt/bin");
    bin_ = root_ + "/opt/bin/torlen-keenetic";
    pidFile_ = root_ + "/opt/var/run/torlen/torlen-keenetic.pid";
    logFile_ = root_ + "/opt/var/log/torlen/keenetic.log";
  }

  void TearDown() override {
    if (root_.empty()) return;
    pid_t pid = pidInFile();
    if (pid > 0) kill(pid, SIGKILL);
    for (pid_t p : started_) kill(p, SIGKILL);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Puts the stand-in service in place of the executable; a copy, so that
  // start-stop-daemon finds it running under the script's own name.
  void installService() {
    ASSERT_TRUE(std::filesystem::copy_file(SERVICE_STANDIN, bin_));
  }

  pid_t pidInFile() {
    std::string text = readText(pidFile_);
    return text.empty() ? 0 : static_cast<pid_t>(atoi(text.c_str()));
  }

  // Runs "busybox sh S99torlen [arg]" and collects its standard output.
  Outcome run(const char* arg, const char* mode = "") {
    Outcome o;
    // Everything the child needs is prepared here: between fork and exec
    // only async-signal-safe calls are allowed (the reaper thread runs).
    std::vector<std::string> env = {std::string("STANDIN_MODE=") + mode};
    for (char** e = environ; *e; ++e)
      if (strncmp(*e, "STANDIN_MODE=", 13) != 0) env.push_back(*e);
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string sh = "sh", a = arg ? arg : "";
    argv = {busybox_.data(), sh.data(), script_.data()};
    if (arg) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return o;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      execve(busybox_.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(fds[1]);
    auto deadline = std::chrono::steady_clock::now() + 30s;
    char buf[512];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      struct pollfd p = {fds[0], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      o.out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = reaper_.waitFor(pid, 30s);
    if (status >= 0 && WIFEXITED(status)) o.status = WEXITSTATUS(status);
    return o;
  }

  Reaper reaper_;
  std::string busybox_, root_, script_, bin_, pidFile_, logFile_;
  std::vector<pid_t> started_;
};

TEST_F(InitScriptTest, WithoutPidFile) {
  installService();
  Outcome status = run("status");
  EXPECT_EQ(status.out, "torlen-keenetic stopped\n");
  EXPECT_EQ(status.status, 1);
  Outcome stop = run("stop");
  EXPECT_EQ(stop.out, "torlen-keenetic not running\n");
  EXPECT_EQ(stop.status, 0);
}

TEST_F(InitScriptTest, ArgumentsOtherThanTheFourActionsPrintUsage) {
  for (const char* arg : {static_cast<const char*>(nullptr), "", "bogus", "START"}) {
    Outcome o = run(arg);
    EXPECT_EQ(o.out, "Usage: " + script_ + " {start|stop|restart|status}\n") << (arg ? arg : "(none)");
    EXPECT_EQ(o.status, 1) << (arg ? arg : "(none)");
  }
}

TEST_F(InitScriptTest, StopWithStalePidFileRemovesIt) {
  installService();
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GE(reaper_.waitFor(gone, 10s), 0);
  std::filesystem::create_directories(root_ + "/opt/var/run/torlen");
  writeText(pidFile_, std::to_string(gone) + "\n", 0644);

  Outcome o = run("stop");
  EXPECT_EQ(o.out, "torlen-keenetic stopped\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(access(pidFile_.c_str(), F_OK), 0);
}

TEST_F(InitScriptTest, StartStatusStopCycle) {
  installService();
  Outcome start = run("start");
  EXPECT_EQ(start.out, "torlen-keenetic started\n");
  EXPECT_EQ(start.status, 0);
  for (const char* dir : {"/opt/var/run/torlen", "/opt/var/log/torlen", "/opt/etc/torlen", "/opt/var/lib/torlen"}) {
    struct stat st;
    EXPECT_TRUE(stat((root_ + dir).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << dir;
  }
  pid_t pid = pidInFile();
  started_.push_back(pid);
  ASSERT_TRUE(alive(pid));
  EXPECT_NE(readText(logFile_).find("args: -log-file " + logFile_ + "\n"), std::string::npos)
      << readText(logFile_);

  Outcome again = run("start");
  EXPECT_EQ(again.out, "torlen-keenetic already running\n");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(pidInFile(), pid) << "a second copy was started";

  Outcome status = run("status");
  EXPECT_EQ(status.out, "torlen-keenetic running\n");
  EXPECT_EQ(status.status, 0);

  Outcome restart = run("restart");
  EXPECT_EQ(restart.out, "torlen-keenetic stopped\ntorlen-keenetic started\n");
  EXPECT_EQ(restart.status, 0);
  pid_t second = pidInFile();
  started_.push_back(second);
  EXPECT_NE(second, pid);
  EXPECT_FALSE(alive(pid));

  Outcome stop = run("stop");
  EXPECT_EQ(stop.out, "torlen-keenetic stopped\n");
  EXPECT_EQ(stop.status, 0);
  EXPECT_FALSE(alive(second));
  EXPECT_NE(access(pidFile_.c_str(), F_OK), 0);

  Outcome after = run("status");
  EXPECT_EQ(after.out, "torlen-keenetic stopped\n");
  EXPECT_EQ(after.status, 1);
}

TEST_F(InitScriptTest, StartOfAServiceThatExitsAtOnceFails) {
  installService();
  Outcome o = run("start", "fail");
  EXPECT_EQ(o.out, "torlen-keenetic failed\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(readText(logFile_).find("args: -log-file " + logFile_ + "\n"), std::string::npos);
}

TEST_F(InitScriptTest, StopGivesUpOnAServiceThatIgnoresTermination) {
  installService();
  ASSERT_EQ(run("start", "ignore-term").status, 0);
  pid_t pid = pidInFile();
  started_.push_back(pid);

  Outcome o = run("stop");
  EXPECT_EQ(o.out, "torlen-keenetic stopped\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(alive(pid)) << "no stronger signal may follow the wait";
  EXPECT_NE(access(pidFile_.c_str(), F_OK), 0);
}

// When start-stop-daemon does not recognise the process (here a script
// whose process became "sleep"), stop falls back to kill.
TEST_F(InitScriptTest, StopFallsBackToKill) {
  writeText(bin_, "#!/bin/sh\nexec sleep 300\n", 0755);
  ASSERT_EQ(run("start").status, 0);
  pid_t pid = pidInFile();
  started_.push_back(pid);
  ASSERT_TRUE(alive(pid));

  Outcome o = run("stop");
  EXPECT_TRUE(o.out.ends_with("torlen-keenetic stopped\n")) << o.out;
  EXPECT_EQ(o.status, 0);
  EXPECT_FALSE(alive(pid));
}

}  // namespace
}  // namespace torlen
