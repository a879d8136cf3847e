// The init script run as the router runs it: BusyBox sh with dpkg's
// start-stop-daemon (as on the simulated router) or BusyBox's own (as on a
// real one), against a stand-in service, inside a scratch directory that
// takes the place of /opt (the script's paths are moved there).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "router/layout.h"
#include "deploy/payload.h"
#include "deploy/swap.h"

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

// An environment for execve, prepared before fork (between fork and exec
// only async-signal-safe calls are allowed): `settings` ("NAME=value"), then
// this process's environment less the names `settings` gives.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(std::vector<std::string> settings) : strings_(std::move(settings)) {
    const size_t own = strings_.size();
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('=') + 1);
      bool replaced = std::any_of(strings_.begin(), strings_.begin() + own,
                                  [&](const std::string& s) { return s.compare(0, name.size(), name) == 0; });
      if (!replaced) strings_.push_back(entry);
    }
    for (auto& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

// What /proc/PID/stat tells of a process: the name the kernel gives it (the
// executed file's name, cut to 15 characters), its state and its parent.
struct ProcStat {
  std::string comm;
  char state = 0;
  pid_t ppid = 0;
};

bool readStat(pid_t pid, ProcStat* st) {
  // read(2), not a stream: a process that ends while its file is read makes
  // the read fail (ESRCH), which libstdc++'s file buffer throws.
  std::string text;
  int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n <= 0) return false;
  text.assign(buf, static_cast<size_t>(n));
  size_t lp = text.find('('), rp = text.rfind(')');
  if (lp == std::string::npos || rp == std::string::npos || rp < lp) return false;
  st->comm = text.substr(lp + 1, rp - lp - 1);
  std::istringstream rest(text.substr(rp + 1));
  rest >> st->state >> st->ppid;
  return !rest.fail();
}

bool running(pid_t pid) {
  ProcStat st;
  return pid > 0 && readStat(pid, &st) && st.state != 'Z' && st.state != 'X';
}

std::string nameOf(pid_t pid) {
  ProcStat st;
  return readStat(pid, &st) ? st.comm : "";
}

// The running children of this process, which adopts what start-stop-daemon
// detaches; with a name, only those the kernel calls so.
std::vector<pid_t> children(const std::string& comm = "") {
  std::vector<pid_t> out;
  std::error_code ec;
  // Processes come and go while /proc is read: the iterator's throwing
  // increment is never used.
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(atoi(name.c_str()));
    ProcStat st;
    if (readStat(pid, &st) && st.ppid == getpid() && st.state != 'Z' && st.state != 'X' &&
        (comm.empty() || st.comm == comm))
      out.push_back(pid);
  }
  std::sort(out.begin(), out.end());
  return out;
}

template <class Condition>
bool waitUntil(Condition done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Which start-stop-daemon the script finds first on its search path.
enum class Starter { kDpkg, kBusyBox };

class InitScriptTest : public testing::Test {
 protected:
  void SetUp() override {
    // A start that fails stops every process of the service's name that
    // appeared meanwhile, machine-wide, as it should on a router: tests of
    // the script in other processes (CTest runs them in parallel) would see
    // their services stopped.  One test of the script at a time.
    lock_ = open("/tmp/torlen-init-script-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock_, 0) << strerror(errno);
    ASSERT_EQ(flock(lock_, LOCK_EX), 0) << strerror(errno);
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
    bin_ = root_ + std::string(kExecutablePath);
    pidFile_ = root_ + std::string(kRunDir) + "/" + std::string(kServiceName) + ".pid";
    logFile_ = root_ + std::string(kLogPath);
  }

  void TearDown() override {
    cleanUp();
    if (lock_ >= 0) close(lock_);
  }

  void cleanUp() {
    if (root_.empty()) return;
    // Everything a test started is a child of this process by now: the
    // services, the stand-ins for other programs and what they hold.
    for (int round = 0; round < 3; ++round) {
      std::vector<pid_t> left = children();
      if (left.empty()) break;
      for (pid_t pid : left) kill(pid, SIGKILL);
      for (pid_t pid : left) reaper_.waitFor(pid, 5s);
    }
    if (mounted_) umount2((root_ + "/opt").c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Puts the stand-in service in place of the executable; a copy, so that
  // start-stop-daemon finds it running under the script's own name.
  void installService() {
    ASSERT_TRUE(std::filesystem::copy_file(SERVICE_STANDIN, bin_));
  }

  // dpkg's start-stop-daemon is the one on the system's search path.  The
  // router's BusyBox 1.37 has -O (output to a file); Debian's 1.35 rejects
  // it, so its stand-in in the script's /opt/sbin drops that option.
  void useStarter(Starter starter) {
    if (starter == Starter::kDpkg) return;
    std::filesystem::create_directories(root_ + "/opt/sbin");
    writeText(root_ + "/opt/sbin/start-stop-daemon",
              "#!/bin/sh\n"
              "skip=\n"
              "for a in \"$@\"; do\n"
              "  shift\n"
              "  if [ -n \"$skip\" ]; then skip=; continue; fi\n"
              "  if [ \"$a\" = -O ]; then skip=1; continue; fi\n"
              "  set -- \"$@\" \"$a\"\n"
              "done\n"
              "exec '" + busybox_ + "' start-stop-daemon \"$@\"\n",
              0755);
  }

  // Sets a variable of the script's opening block to `value`.
  void setScriptVariable(const std::string& name, const std::string& value) {
    std::string text = readText(script_);
    size_t at = text.find("\n" + name + "=");
    ASSERT_NE(at, std::string::npos) << name;
    size_t end = text.find('\n', at + 1);
    text.replace(at + 1, end - at - 1, name + "=" + value);
    writeText(script_, text, 0755);
  }

  // The number of a process that has ended.
  pid_t deadPid() {
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    reaper_.waitFor(gone, 10s);
    return gone;
  }

  // "PID:START" as the script names a live process.
  static std::string processId(pid_t pid) {
    std::string text = readText("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 20; ++i) rest >> field;
    return std::to_string(pid) + ":" + field;
  }

  void writePidFile(const std::string& text) {
    std::filesystem::create_directories(root_ + "/opt/var/run/torlen");
    writeText(pidFile_, text, 0644);
  }

  pid_t pidInFile() {
    std::string text = readText(pidFile_);
    return text.empty() ? 0 : static_cast<pid_t>(atoi(text.c_str()));
  }

  bool pidFileExists() { return access(pidFile_.c_str(), F_OK) == 0; }

  // Starts `path` with `argv` (whose first word may differ from the path)
  // and extra environment `env`, standard input and output on /dev/null, in
  // a process group of its own.
  pid_t spawn(const std::string& path, std::vector<std::string> argv, std::vector<std::string> env = {}) {
    ChildEnvironment envp(std::move(env));
    std::vector<char*> argp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      execve(path.c_str(), argp.data(), envp.get());
      _exit(127);
    }
    return pid;
  }

  // Runs "busybox sh S99torlen [arg]" and collects its standard output.
  Outcome run(const char* arg, const char* mode = "") { return runFile(script_, arg, mode); }

  // Runs "busybox sh SCRIPT [arg]" and collects its standard output.
  Outcome runFile(std::string script, const char* arg, const char* mode = "") {
    Outcome o;
    // Everything the child needs is prepared here: between fork and exec
    // only async-signal-safe calls are allowed (the reaper thread runs).
    ChildEnvironment envp({std::string("STANDIN_MODE=") + mode});
    std::vector<char*> argv;
    std::string sh = "sh", a = arg ? arg : "";
    argv = {busybox_.data(), sh.data(), script.data()};
    if (arg) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return o;
    pid_t pid = fork();
    if (pid == 0) {
      // A group of its own: a script that signals process group 0 hits
      // only itself, not the test.
      setpgid(0, 0);
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      execve(busybox_.c_str(), argv.data(), envp.get());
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
  bool mounted_ = false;
  int lock_ = -1;
};

TEST_F(InitScriptTest, ArgumentsOtherThanTheFourActionsPrintUsage) {
  for (const char* arg : {static_cast<const char*>(nullptr), "", "bogus", "START"}) {
    Outcome o = run(arg);
    EXPECT_EQ(o.out, "Usage: " + script_ + " {start|stop|restart|status}\n") << (arg ? arg : "(none)");
    EXPECT_EQ(o.status, 1) << (arg ? arg : "(none)");
  }
}

// What the pid file holds when an action begins.
enum class PidFile {
  kAbsent,
  kEmpty,
  kJunk,
  kZero,      // "kill 0" would signal the caller's whole process group
  kForeign,   // a live program that is not the service, called by its path
  kDead,      // a process that has ended
  kZombie,    // the service ended, its parent has not reaped it
  kService,   // the service itself
};

const char* stateName(PidFile state) {
  switch (state) {
    case PidFile::kAbsent: return "Absent";
    case PidFile::kEmpty: return "Empty";
    case PidFile::kJunk: return "Junk";
    case PidFile::kZero: return "Zero";
    case PidFile::kForeign: return "ForeignProcess";
    case PidFile::kDead: return "DeadProcess";
    case PidFile::kZombie: return "Zombie";
    case PidFile::kService: return "Service";
  }
  return "?";
}

struct Row {
  PidFile state;
  std::string action;
  Starter starter;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << stateName(row.state) << " " << row.action << (row.starter == Starter::kDpkg ? " (dpkg)" : " (BusyBox)");
}

class InitScriptPidFileTest : public InitScriptTest, public testing::WithParamInterface<Row> {
 protected:
  // Puts the pid file into `state`; `*survivor` is the process that must
  // outlive the action untouched, `*service` the running service.
  void prepare(PidFile state, pid_t* survivor, pid_t* service) {
    *survivor = *service = 0;
    switch (state) {
      case PidFile::kAbsent:
        return;
      case PidFile::kEmpty:
        return writePidFile("");
      case PidFile::kJunk:
        return writePidFile("12ab\n");
      case PidFile::kZero:
        return writePidFile("0\n");
      case PidFile::kForeign: {
        // Its command line begins with the service's path; the kernel
        // names it after what it runs, "sleep".
        std::string sleep = findTool("sleep");
        ASSERT_FALSE(sleep.empty());
        *survivor = spawn(sleep, {bin_, "300"});
        ASSERT_TRUE(waitUntil([&] { return nameOf(*survivor) == "sleep"; }, 10s));
        return writePidFile(std::to_string(*survivor) + "\n");
      }
      case PidFile::kDead: {
        pid_t gone = fork();
        if (gone == 0) _exit(0);
        ASSERT_GE(reaper_.waitFor(gone, 10s), 0);
        return writePidFile(std::to_string(gone) + "\n");
      }
      case PidFile::kZombie: {
        // A child of this process starts the service (which exits at once)
        // and then becomes a "sleep" that never reaps it.  (Not a shell: dash
        // reaps a background job that has ended before its next command.)
        std::string sleep = findTool("sleep");
        ASSERT_FALSE(sleep.empty());
        ChildEnvironment envp({"STANDIN_MODE=fail"});
        std::string sleepName = "sleep", forever = "300";
        char* serviceArgv[] = {bin_.data(), nullptr};
        char* sleepArgv[] = {sleepName.data(), forever.data(), nullptr};
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0) << strerror(errno);
        pid_t parent = fork();
        if (parent == 0) {
          setpgid(0, 0);
          pid_t child = fork();
          if (child == 0) {
            execve(bin_.c_str(), serviceArgv, envp.get());
            _exit(127);
          }
          ssize_t ignored = write(fds[1], &child, sizeof child);
          (void)ignored;
          execve(sleep.c_str(), sleepArgv, environ);
          _exit(127);
        }
        close(fds[1]);
        pid_t zombie = 0;
        ssize_t got = read(fds[0], &zombie, sizeof zombie);
        close(fds[0]);
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof zombie));
        ASSERT_TRUE(waitUntil(
            [&] {
              ProcStat st;
              return readStat(zombie, &st) && st.state == 'Z';
            },
            10s));
        ASSERT_EQ(nameOf(zombie), "torlen-keenetic");
        return writePidFile(std::to_string(zombie) + "\n");
      }
      case PidFile::kService:
        *service = spawn(bin_, {bin_, "-log-file", logFile_});
        ASSERT_TRUE(waitUntil([&] { return nameOf(*service) == "torlen-keenetic"; }, 10s));
        return writePidFile(std::to_string(*service) + "\n");
    }
  }
};

TEST_P(InitScriptPidFileTest, ActsOnlyOnTheServiceItself) {
  const Row& row = GetParam();
  installService();
  useStarter(row.starter);
  pid_t survivor = 0, service = 0;
  ASSERT_NO_FATAL_FAILURE(prepare(row.state, &survivor, &service));

  Outcome o = run(row.action.c_str());

  if (row.state == PidFile::kService) {
    if (row.action == "status") {
      EXPECT_EQ(o.out, "torlen-keenetic running\n");
      EXPECT_EQ(o.status, 0);
    } else if (row.action == "start") {
      EXPECT_EQ(o.out, "torlen-keenetic already running\n");
      EXPECT_EQ(o.status, 0);
    } else {
      EXPECT_EQ(o.out, "torlen-keenetic stopped\n");
      EXPECT_EQ(o.status, 0);
    }
    if (row.action == "stop") {
      EXPECT_GE(reaper_.waitFor(service, 10s), 0) << "the service still runs";
      EXPECT_FALSE(pidFileExists());
      EXPECT_EQ(children("torlen-keenetic"), std::vector<pid_t>{});
    } else {
      EXPECT_TRUE(running(service));
      EXPECT_EQ(pidInFile(), service);
      EXPECT_EQ(children("torlen-keenetic"), std::vector<pid_t>{service}) << "a second copy was started";
    }
  } else {
    // Stale: the file goes, nothing is signalled, and start starts afresh.
    if (row.action == "status") {
      EXPECT_EQ(o.out, "torlen-keenetic stopped\n");
      EXPECT_EQ(o.status, 1);
    } else if (row.action == "start") {
      EXPECT_EQ(o.out, "torlen-keenetic started\n");
      EXPECT_EQ(o.status, 0);
    } else if (row.state == PidFile::kAbsent) {
      EXPECT_EQ(o.out, "torlen-keenetic not running\n");
      EXPECT_EQ(o.status, 0);
    } else {
      // A pid file whose process is gone: the service is stopped now.
      EXPECT_EQ(o.out, "torlen-keenetic stopped\n");
      EXPECT_EQ(o.status, 0);
    }
    if (row.action == "start") {
      pid_t started = pidInFile();
      EXPECT_TRUE(running(started));
      EXPECT_EQ(nameOf(started), "torlen-keenetic");
      EXPECT_EQ(children("torlen-keenetic"), std::vector<pid_t>{started});
    } else {
      EXPECT_FALSE(pidFileExists()) << readText(pidFile_);
      EXPECT_EQ(children("torlen-keenetic"), std::vector<pid_t>{});
    }
  }
  if (survivor) {
    EXPECT_TRUE(running(survivor)) << "another program was signalled";
  }
}

std::vector<Row> pidFileRows() {
  std::vector<Row> rows;
  for (PidFile state : {PidFile::kAbsent, PidFile::kEmpty, PidFile::kJunk, PidFile::kZero, PidFile::kForeign,
                        PidFile::kDead, PidFile::kZombie, PidFile::kService}) {
    rows.push_back({state, "status", Starter::kDpkg});
    rows.push_back({state, "stop", Starter::kDpkg});
    rows.push_back({state, "start", Starter::kDpkg});
    rows.push_back({state, "start", Starter::kBusyBox});
  }
  return rows;
}

std::string starterName(Starter starter) { return starter == Starter::kDpkg ? "Dpkg" : "BusyBox"; }

INSTANTIATE_TEST_SUITE_P(States, InitScriptPidFileTest, testing::ValuesIn(pidFileRows()),
                         [](const testing::TestParamInfo<Row>& info) {
                           std::string name = stateName(info.param.state) + std::string("_") + info.param.action;
                           if (info.param.action == "start") name += "_" + starterName(info.param.starter);
                           return name;
                         });

void PrintTo(Starter starter, std::ostream* os) { *os << starterName(starter); }

class InitScriptFullOptTest : public InitScriptTest, public testing::WithParamInterface<Starter> {};

// On a full drive the pid file cannot be written: dpkg's start-stop-daemon
// then gives up before the service runs, BusyBox's starts it and leaves the
// file empty.  Either way start fails and nothing runs without a record.
TEST_P(InitScriptFullOptTest, StartFailsAndLeavesNothingRunning) {
  if (geteuid() != 0) GTEST_SKIP() << "a small /opt is a tmpfs mount, which needs root";
  std::string opt = root_ + "/opt";
  uintmax_t size = std::filesystem::file_size(SERVICE_STANDIN);
  std::string options = "size=" + std::to_string(size / 1024 + 256) + "k";
  if (mount("tmpfs", opt.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    if (getenv("CI")) FAIL() << "mount tmpfs: " << strerror(errno);
    GTEST_SKIP() << "cannot mount a tmpfs: " << strerror(errno);
  }
  mounted_ = true;
  for (const char* dir : {"/bin", "/var/run/torlen", "/var/log/torlen", "/etc/torlen", "/var/lib/torlen"})
    std::filesystem::create_directories(opt + dir);
  installService();
  useStarter(GetParam());

  std::string filler = opt + "/filler";
  int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::string zeros(4096, '\0');
  while (write(fd, zeros.data(), zeros.size()) > 0) {
  }
  int filled = errno;
  close(fd);
  ASSERT_EQ(filled, ENOSPC);
  std::ofstream probe(opt + "/var/run/torlen/probe");
  probe << "12345\n";
  probe.close();
  ASSERT_TRUE(probe.fail()) << "a pid file still fits";

  Outcome full = run("start");
  EXPECT_EQ(full.out, "torlen-keenetic failed\n");
  EXPECT_EQ(full.status, 1);
  EXPECT_FALSE(pidFileExists()) << "[" << readText(pidFile_) << "]";
  EXPECT_TRUE(waitUntil([&] { return children("torlen-keenetic").empty(); }, 10s))
      << "a service runs without a record";

  // With room again it starts (an empty pid file left behind would read as
  // "already running" to a check that only sends signal 0).
  std::filesystem::remove(filler);
  Outcome freed = run("start");
  EXPECT_EQ(freed.out, "torlen-keenetic started\n");
  EXPECT_EQ(freed.status, 0);
  EXPECT_EQ(children("torlen-keenetic"), std::vector<pid_t>{pidInFile()});
}

INSTANTIATE_TEST_SUITE_P(Starters, InitScriptFullOptTest, testing::Values(Starter::kDpkg, Starter::kBusyBox),
                         [](const testing::TestParamInfo<Starter>& info) { return starterName(info.param); });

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
  EXPECT_FALSE(pidFileExists());
  EXPECT_NE(readText(logFile_).find("args: -log-file " + logFile_ + "\n"), std::string::npos);
}

TEST_F(InitScriptTest, StopEndsAServiceThatIgnoresTerminationWithSigkill) {
  setScriptVariable("STOP_WAIT", "2");
  installService();
  ASSERT_EQ(run("start", "ignore-term").status, 0);
  pid_t pid = pidInFile();

  Outcome o = run("stop");
  EXPECT_EQ(o.out, "torlen-keenetic stopped\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_GE(reaper_.waitFor(pid, 5s), 0) << "the service still runs";
  EXPECT_FALSE(pidFileExists());
}

// A service that needs a few seconds to end after SIGTERM: "stopped" only
// once it has, and a restart leaves one copy.
TEST_F(InitScriptTest, ASlowStopIsWaitedFor) {
  installService();
  ASSERT_EQ(run("start", "slow-term").status, 0);
  pid_t first = pidInFile();
  Outcome stop = run("stop");
  EXPECT_EQ(stop.out, "torlen-keenetic stopped\n");
  EXPECT_EQ(stop.status, 0);
  EXPECT_FALSE(running(first)) << "stopped while it still runs";
  EXPECT_FALSE(pidFileExists());

  ASSERT_EQ(run("start", "slow-term").status, 0);
  pid_t second = pidInFile();
  Outcome restart = run("restart", "slow-term");
  EXPECT_EQ(restart.out, "torlen-keenetic stopped\ntorlen-keenetic started\n");
  EXPECT_EQ(restart.status, 0);
  EXPECT_FALSE(running(second));
  EXPECT_EQ(children("torlen-keenetic"), std::vector<pid_t>{pidInFile()});
}

// Entware's rc.unslung at boot and an installer, or two installers: the
// second start waits for the first and finds the service running.
TEST_F(InitScriptTest, TwoStartsCloseTogetherStartOneCopy) {
  installService();
  Outcome first, second;
  std::thread a([&] { first = run("start"); });
  std::this_thread::sleep_for(300ms);
  std::thread b([&] { second = run("start"); });
  a.join();
  b.join();
  std::vector<std::string> said = {first.out, second.out};
  std::sort(said.begin(), said.end());
  EXPECT_EQ(said, (std::vector<std::string>{"torlen-keenetic already running\n",
                                            "torlen-keenetic started\n"}));
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(second.status, 0);
  pid_t pid = pidInFile();
  EXPECT_TRUE(running(pid));
  EXPECT_EQ(children("torlen-keenetic"), std::vector<pid_t>{pid});
}

TEST_F(InitScriptTest, TheLockOfAHolderThatHasGoneKeepsNothing) {
  setScriptVariable("LOCK_WAIT", "1");
  installService();
  const std::string lock = root_ + "/opt/var/run/torlen/torlen-keenetic.lock";
  std::filesystem::create_directories(root_ + "/opt/var/run/torlen");
  struct Case {
    const char* name;
    std::string holder;  // the lock's target
    std::string out;
    int status;
  };
  const Case cases[] = {
      // The number of a process that has ended; this process's number
      // with another start time (the number given to it since).
      {"gone", std::to_string(deadPid()) + ":1", "torlen-keenetic started\n", 0},
      {"number reused", std::to_string(getpid()) + ":1", "torlen-keenetic started\n", 0},
      {"junk", "x", "torlen-keenetic started\n", 0},
      {"alive", processId(getpid()),
       "torlen-keenetic busy: another start or stop holds " + lock + "\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run("stop");
    std::filesystem::remove(lock);
    ASSERT_EQ(symlink(c.holder.c_str(), lock.c_str()), 0);
    Outcome o = run("start");
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(std::filesystem::is_symlink(lock), c.status != 0) << "the lock after the start";
  }
}

// An executable that turns into another program (here a script whose
// process becomes "sleep") is not the service: start reports the failure
// and neither start nor stop signals that process.
TEST_F(InitScriptTest, AProgramThatIsNotTheServiceIsNeitherStartedNorStopped) {
  writeText(bin_, "#!/bin/sh\nexec sleep 300\n", 0755);
  Outcome start = run("start");
  EXPECT_EQ(start.out, "torlen-keenetic failed\n");
  EXPECT_EQ(start.status, 1);
  EXPECT_FALSE(pidFileExists());
  std::vector<pid_t> sleeping = children("sleep");
  ASSERT_EQ(sleeping.size(), 1u);

  Outcome stop = run("stop");
  EXPECT_EQ(stop.out, "torlen-keenetic not running\n");
  EXPECT_TRUE(running(sleeping[0]));
}

}  // namespace
}  // namespace torlen
