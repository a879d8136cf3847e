// End-to-end tests of the installer's entry: the built program run with
// argument lists and standard input, its standard output, standard error
// and exit status compared byte for byte.  By default the program is the
// entry linked with a stand-in installation sequence that prints what it
// was handed; with TORLEN_INSTALLER set, the cases that end before the
// installation sequence run against that program instead.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/torlen-keenetic-installer/usage_listing_test.h"

#include "util/text.h"

namespace torlen {
namespace {


using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = 20s;
const char kProgram[] = "torlen-keenetic-installer";

const std::string kUsage =
    std::string("Usage of torlen-keenetic-installer:\n") + kUsageOptions;

const char kHostPrompt[] = "Адрес роутера (IP): ";
const char kPasswordPrompt[] = "Пароль admin роутера: ";
const char kBundlePrompt[] =
    "Ссылка подписки torlen://… (можно пропустить и импортировать в "
    "панели): ";
const char kMissing[] = "✗ нужны адрес роутера и пароль\n";

std::string installerPath() {
  const char* env = std::getenv("TORLEN_INSTALLER");
  return env && *env ? env : TORLEN_INSTALLER_PROBE;
}
bool runningProbe() {
  const char* env = std::getenv("TORLEN_INSTALLER");
  return !(env && *env);
}

std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> v;
  for (auto& a : args) v.push_back(a.data());
  v.push_back(nullptr);
  return v;
}

// Waits for `pid` until `deadline`, then kills it; -1 when it had to be
// killed, otherwise the raw wait status.
int waitUntil(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(2000);
  }
}

struct Result {
  std::string out, err;
  int status = -1;   // exit status, or -1 when it did not exit normally
  off_t consumed = 0;  // bytes of standard input the program took
};

// Runs the installer with argv[0] = `argv0`, standard input a file holding
// `input`, and captures both output streams.
Result runInstaller(const std::vector<std::string>& args,
                    const std::string& input, std::string argv0 = kProgram) {
  Result res;
  FILE* in = tmpfile();
  EXPECT_NE(in, nullptr);
  fwrite(input.data(), 1, input.size(), in);
  fflush(in);
  rewind(in);
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(errPipe), 0);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fileno(in), 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  std::vector<std::string> all = {argv0};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv = argvOf(all);
  char* envp[] = {nullptr};
  pid_t pid;
  const std::string path = installerPath();
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  close(outPipe[1]);
  close(errPipe[1]);
  EXPECT_EQ(rc, 0) << path;
  if (rc != 0) return res;

  const auto deadline = Clock::now() + kDeadline;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&res.out, &res.err};
  int open = 2;
  while (open > 0 && Clock::now() < deadline) {
    if (poll(fds, 2, 100) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, n);
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = waitUntil(pid, deadline);
  if (status != -1 && WIFEXITED(status)) res.status = WEXITSTATUS(status);
  res.consumed = lseek(fileno(in), 0, SEEK_CUR);
  fclose(in);
  return res;
}

std::string show(const std::vector<std::string>& args, const std::string& in) {
  std::string s = "args:";
  for (const auto& a : args) s += " " + quote(a);
  return s + " stdin: " + quote(in);
}

struct Row {
  std::vector<std::string> args;
  std::string input;
  std::string out, err;
  int status;
  std::string unread;  // the end of `input` the program must leave alone
};

void check(const Row& row) {
  Result got = runInstaller(row.args, row.input);
  const std::string where = show(row.args, row.input);
  EXPECT_EQ(got.out, row.out) << where;
  EXPECT_EQ(got.err, row.err) << where;
  EXPECT_EQ(got.status, row.status) << where;
  EXPECT_EQ(got.consumed,
            static_cast<off_t>(row.input.size() - row.unread.size()))
      << where;
  EXPECT_TRUE(row.input.ends_with(row.unread)) << where;
}

// Cases that end before the installation sequence: help, option errors and
// missing address or password.
TEST(EntryTest, EndsBeforeInstalling) {
  const std::string prompts3 =
      std::string(kHostPrompt) + kPasswordPrompt + kBundlePrompt;
  const Row rows[] = {
      {{"-h"}, "x\n", "", kUsage, 0, "x\n"},
      {{"--help"}, "", "", kUsage, 0, ""},
      {{"-host", "h", "-help=no", "-nosuch"}, "", "", kUsage, 0, ""},
      {{"-nosuch"}, "x\n", "",
       std::string("flag provided but not defined: -nosuch\n") + kUsage, 2,
       "x\n"},
      {{"--Host=h"}, "", "",
       std::string("flag provided but not defined: -Host\n") + kUsage, 2, ""},
      {{"-password", "p", "-host"}, "", "",
       std::string("flag needs an argument: -host\n") + kUsage, 2, ""},
      {{"-debug=yes"}, "", "",
       std::string("invalid boolean value \"yes\" for -debug: parse error\n") +
           kUsage,
       2, ""},
      {{"--presets=нет\t"}, "", "",
       std::string("invalid boolean value \"нет\\t\" for -presets: parse "
                   "error\n") +
           kUsage,
       2, ""},
      {{"---host", "h"}, "", "",
       std::string("bad flag syntax: ---host\n") + kUsage, 2, ""},
      {{"-=x"}, "", "", std::string("bad flag syntax: -=x\n") + kUsage, 2, ""},
      // Missing values: every prompt is still asked, then the error line.
      {{}, "", prompts3, kMissing, 1, ""},
      {{}, "\n\n\n", prompts3, kMissing, 1, ""},
      {{}, "10.0.0.1\r\n\r\nlink\nmore\n", prompts3, kMissing, 1, "more\n"},
      // A link that is not UTF-8 is refused before anything else.
      {{"-host", "h", "-password", "p", "-bundle", "torlen://x\xff\xfe"}, "", "",
       "✗ ссылка подписки не в кодировке UTF-8 — скопируйте её заново целиком\n", 1, ""},
      {{"-host", "h", "-password", "p"}, "torlen://\xc3\n", std::string(kBundlePrompt),
       "✗ ссылка подписки не в кодировке UTF-8 — скопируйте её заново целиком\n", 1, ""},
      {{}, "\r\npw\n", prompts3, kMissing, 1, ""},
      {{"-password", "pw"}, "\n\n\n", std::string(kHostPrompt) + kBundlePrompt,
       kMissing, 1, "\n"},
      // A blank host is a value; an empty one given with "=" is not.
      {{"-host", " ", "-password="}, "",
       std::string(kPasswordPrompt) + kBundlePrompt, kMissing, 1, ""},
      {{"-host", "h", "-bundle", "b"}, "\nnext\n", kPasswordPrompt, kMissing,
       1, "next\n"},
      // A separate word after an on/off option ends parsing: the host and
      // password after it are ignored.
      {{"-presets", "false", "-host", "h", "-password", "p"}, "", prompts3,
       kMissing, 1, ""},
      {{"-host", "h", "--", "-password", "p"}, "",
       std::string(kPasswordPrompt) + kBundlePrompt, kMissing, 1, ""},
      // A control byte in the address, port or user is refused, shown
      // escaped: a NUL would cut the address that is connected to.
      {{"-password", "p", "-bundle", "b"}, std::string("10.0.0.1") + '\0' + "evil\nrest",
       kHostPrompt,
       "✗ адрес роутера \"10.0.0.1\\x00evil\" содержит управляющий символ — укажите его "
       "заново без него\n",
       1, "rest"},
      {{"-host", "10.0.0.1\x1b[2J", "-password", "p", "-bundle", "b"}, "", "",
       "✗ адрес роутера \"10.0.0.1\\x1b[2J\" содержит управляющий символ — укажите его "
       "заново без него\n",
       1, ""},
      {{"-host", "h", "-port", "22\n", "-password", "p", "-bundle", "b"}, "", "",
       "✗ SSH-порт (-port) \"22\\n\" содержит управляющий символ — укажите его заново без "
       "него\n",
       1, ""},
      {{"-host", "h", "-user", "ad\x7fmin", "-password", "p", "-bundle", "b"}, "", "",
       "✗ имя пользователя (-user) \"ad\\x7fmin\" содержит управляющий символ — укажите "
       "его заново без него\n",
       1, ""},
      // The dry run and the removal use no link: it is not asked for, and
      // the line after the password stays unread.
      {{"-check"}, "\n\nlink\n", std::string(kHostPrompt) + kPasswordPrompt, kMissing, 1,
       "link\n"},
      {{"-uninstall", "-host", "h"}, "\nlink\n", kPasswordPrompt, kMissing, 1, "link\n"},
      // With -json, standard output is the result alone: the prompts go to
      // standard error, and a refusal is a result too.
      {{"-json", "-host", "h"}, "\n\n",
       "{\"status\":\"failed\",\"router\":\"h\",\"panel\":null,\"token\":null,"
       "\"changed\":false,\"imported\":false,\"warnings\":[],\"service\":null,"
       "\"purged\":null,\"error\":{\"kind\":\"input\",\"text\":\"нужны адрес роутера и "
       "пароль\"}}\n",
       std::string(kPasswordPrompt) + kBundlePrompt + kMissing, 1, ""},
      {{"-purge", "-host", "h", "-password", "p", "-bundle", "b"}, "", "",
       "✗ параметр -purge действует только вместе с -uninstall\n", 1, ""},
      {{"-json", "-check", "-uninstall", "-host", "h\"", "-password", "p"}, "",
       "{\"status\":\"failed\",\"router\":\"h\\\"\",\"panel\":null,\"token\":null,"
       "\"changed\":false,\"imported\":false,\"warnings\":[],\"service\":null,"
       "\"purged\":null,\"error\":{\"kind\":\"input\",\"text\":\"параметры -check и "
       "-uninstall вместе не применяются: проверка показывает, что сделает установка\"}}\n",
       "✗ параметры -check и -uninstall вместе не применяются: проверка показывает, что "
       "сделает установка\n",
       1, ""},
  };
  for (const Row& row : rows) check(row);
}

// The password and the link given as options are overwritten in the
// process's own argument list once parsed: the process list (what
// /proc/PID/cmdline shows) no longer holds them, while the options do.
TEST(EntryTest, SecretArgumentsLeaveTheProcessList) {
  if (!runningProbe()) GTEST_SKIP() << "needs the stand-in sequence";
  const struct {
    std::vector<std::string> args;
    std::string shown;  // the command line as the process list shows it, NULs as blanks
  } cases[] = {
      {{"-password", "pw-SECRET", "-bundle=torlen://SECRET", "-host="},
       "torlen-keenetic-installer -password ********* -bundle=*************** -host="},
      {{"--password=pw-SECRET", "-user", "u", "--bundle", "torlen://SECRET", "-host="},
       "torlen-keenetic-installer --password=********* -user u --bundle *************** "
       "-host="},
  };
  for (const auto& c : cases) {
    // The host is asked for: the program waits at its prompt while the
    // test reads its process list entry.
    // Not inherited: the program must see its input end.
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    std::vector<std::string> all = {kProgram};
    all.insert(all.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv = argvOf(all);
    char* envp[] = {nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, installerPath().c_str(), &fa, nullptr, argv.data(), envp), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    // The prompt shows once parsing is done.
    std::string seen;
    const auto deadline = Clock::now() + kDeadline;
    while (seen.find(kHostPrompt) == std::string::npos && Clock::now() < deadline) {
      pollfd p = {out[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, n);
    }
    EXPECT_NE(seen.find(kHostPrompt), std::string::npos) << seen;
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), "r");
    std::string cmdline;
    if (f != nullptr) {
      for (int ch; (ch = fgetc(f)) != EOF;) cmdline += ch == '\0' ? ' ' : static_cast<char>(ch);
      fclose(f);
    }
    if (!cmdline.empty()) cmdline.pop_back();
    EXPECT_EQ(cmdline, c.shown);
    // Closing its input ends it at the missing address.
    close(in[1]);
    EXPECT_NE(waitUntil(pid, Clock::now() + kDeadline), -1);
    close(out[0]);
  }
}

TEST(EntryTest, UsageHeaderNamesProgramAsInvoked) {
  for (std::string argv0 : {"./bin/x y", "", "установщик.exe"}) {
    Result got = runInstaller({"-h"}, "", argv0);
    EXPECT_EQ(got.err, "Usage of " + argv0 + ":\n" +
                           std::string(kUsage).substr(
                               std::string("Usage of ").size() +
                               std::string(kProgram).size() + 2));
    EXPECT_EQ(got.status, 0);
  }
}

// Cases that reach the installation sequence; the stand-in prints what it
// received, so the values handed over are checked exactly.
TEST(EntryTest, ProbeReceivesValues) {
  if (!runningProbe()) GTEST_SKIP() << "needs the stand-in sequence";
  auto runLine = [](std::string host, std::string port, std::string user,
                    std::string password, std::string bundle, bool presets,
                    bool autostart, bool debug) {
    auto b = [](bool v) { return v ? "true" : "false"; };
    return "run host=" + quote(host) + " port=" + quote(port) +
           " user=" + quote(user) + " password=" + quote(password) +
           " bundle=" + quote(bundle) + " presets=" + b(presets) +
           " autostart=" + b(autostart) + " debug=" + b(debug) + "\n";
  };
  const std::string prompts3 =
      std::string(kHostPrompt) + kPasswordPrompt + kBundlePrompt;
  const Row rows[] = {
      // All three given: nothing printed before the sequence, stdin unread.
      {{"-host", "10.0.0.1", "-password", "pw", "-bundle", "torlen://x"},
       "never read\n",
       runLine("10.0.0.1", "22", "admin", "pw", "torlen://x", true, true,
               false),
       "", 0, "never read\n"},
      // Answers are trimmed; each prompt takes one line and no more.
      {{}, "  10.0.0.1 \r\n\tp w\u00a0\r\n torlen://import/a \r\nrest\n",
       prompts3 + runLine("10.0.0.1", "22", "admin", "\tp w\u00a0",
                          "torlen://import/a", true, true, false),
       "", 0, "rest\n"},
      // A blank link is a value: no link prompt.
      {{"-bundle", " "}, "h\np\nrest",
       std::string(kHostPrompt) + kPasswordPrompt +
           runLine("h", "22", "admin", "p", " ", true, true, false),
       "", 0, "rest"},
      // An empty link answer is fine; so is end of input without a line
      // feed.
      {{"-host", "h"}, "p\n",
       std::string(kPasswordPrompt) + kBundlePrompt +
           runLine("h", "22", "admin", "p", "", true, true, false),
       "", 0, ""},
      {{"-host", "h"}, "p",
       std::string(kPasswordPrompt) + kBundlePrompt +
           runLine("h", "22", "admin", "p", "", true, true, false),
       "", 0, ""},
      // Command-line values are kept exactly.
      {{"-host", " 10.0.0.1", "-password", " p ", "-bundle", "b", "-port",
        "x22", "--user=root"},
       "",
       runLine(" 10.0.0.1", "x22", "root", " p ", "b", true, true, false), "",
       0, ""},
      {{"-presets=false", "--autostart=0", "-debug", "-host=h", "-password=p",
        "-bundle=b", "-host", "h2"},
       "", runLine("h2", "22", "admin", "p", "b", false, false, true), "", 0,
       ""},
      {{"-debug", "-debug=F", "-presets", "false", "-debug"}, "h\np\n\n",
       prompts3 + runLine("h", "22", "admin", "p", "", true, true, false), "",
       0, ""},
      // Off a terminal a line has no length limit.
      {{"-host", "h", "-password", "p"}, std::string(5000, 'l') + "\n",
       std::string(kBundlePrompt) +
           runLine("h", "22", "admin", "p", std::string(5000, 'l'), true, true, false),
       "", 0, ""},
      // An error from the sequence becomes the error line, status 1.
      {{"-host", "fail", "-password", "p", "-bundle", "b"}, "",
       runLine("fail", "22", "admin", "p", "b", true, true, false),
       "✗ стадия: отказ\n", 1, ""},
  };
  for (const Row& row : rows) check(row);
}

// A pseudo-terminal with the installer on its slave side as the
// controlling terminal of a new session, as when run from a console.
class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!runningProbe()) GTEST_SKIP() << "needs the stand-in sequence";
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &initial_), 0);
    ASSERT_TRUE(initial_.c_lflag & ECHO);
  }
  void TearDown() override {
    if (pid_ > 0) waitUntil(pid_, Clock::now());
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  void start(std::vector<std::string> args) {
    // Forget what an earlier run in the same test left on the terminal.
    for (pollfd p = {master_, POLLIN, 0}; poll(&p, 1, 0) > 0;) {
      char buf[1024];
      if (read(master_, buf, sizeof buf) <= 0) break;
    }
    transcript_.clear();
    used_ = 0;
    std::vector<std::string> all = {kProgram};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv = argvOf(all);
    const std::string path = installerPath();
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // The terminal's signals as an operator's shell leaves them: a test
      // runner may have started this one with SIGINT ignored (a shell's
      // background job), which the installer, rightly, keeps ignoring.
      signal(SIGINT, SIG_DFL);
      signal(SIGQUIT, SIG_DFL);
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      close(master_);
      close(slave_);
      char* envp[] = {nullptr};
      execve(path.c_str(), argv.data(), envp);
      _exit(127);
    }
  }

  // Reads from the terminal until `text` has appeared; returns everything
  // read up to and including it.
  std::string readUntil(const std::string& text) {
    const auto deadline = Clock::now() + kDeadline;
    while (transcript_.find(text, used_) == std::string::npos &&
           Clock::now() < deadline) {
      pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[1024];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      transcript_.append(buf, n);
    }
    size_t at = transcript_.find(text, used_);
    EXPECT_NE(at, std::string::npos)
        << "waiting for " << quote(text) << ", got " << quote(transcript_);
    if (at == std::string::npos) return "";
    std::string part = transcript_.substr(used_, at + text.size() - used_);
    used_ = at + text.size();
    return part;
  }

  void type(std::string_view keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()),
              static_cast<ssize_t>(keys.size()));
  }

  bool echoOn() {
    termios t;
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    return t.c_lflag & ECHO;
  }

  // True when the terminal's settings are what they were before the run.
  bool asBefore() {
    termios t;
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    return t.c_iflag == initial_.c_iflag && t.c_oflag == initial_.c_oflag &&
           t.c_cflag == initial_.c_cflag && t.c_lflag == initial_.c_lflag &&
           std::equal(std::begin(t.c_cc), std::end(t.c_cc),
                      std::begin(initial_.c_cc));
  }

  int exitStatus() {
    int status = waitUntil(pid_, Clock::now() + kDeadline);
    pid_ = -1;
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  termios initial_;
  std::string transcript_;
  size_t used_ = 0;
};

TEST_F(TerminalTest, PasswordIsNotEchoedAndLineFeedFollows) {
  start({});
  readUntil(kHostPrompt);
  type("10.0.0.1\r");
  // The address is echoed as typed; then the password prompt.
  EXPECT_EQ(readUntil(kPasswordPrompt),
            std::string("10.0.0.1\r\n") + kPasswordPrompt);
  EXPECT_FALSE(echoOn());
  type("s3cret\r");
  // Nothing of the password shows; the entry's own line feed does.
  EXPECT_EQ(readUntil(kBundlePrompt), std::string("\r\n") + kBundlePrompt);
  EXPECT_TRUE(echoOn());
  type("\r");
  EXPECT_EQ(readUntil("\r\n"), "\r\n");
  EXPECT_EQ(readUntil("\n"),
            "run host=\"10.0.0.1\" port=\"22\" user=\"admin\" "
            "password=\"s3cret\" bundle=\"\" presets=true autostart=true "
            "debug=false\r\n");
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_TRUE(asBefore());
}

// The terminal's line editing keeps at most 4,095 bytes of a line and
// drops the rest without a word (Linux's canonical mode, also with echo
// off): an answer that reaches the limit is refused with the option that
// takes the value at any length; one byte less arrives whole.  The limit
// is in bytes: the Cyrillic letter counts two.
TEST_F(TerminalTest, AnswerReachingTheLineLimitIsRefused) {
  auto answerOf = [](size_t bytes) {
    std::string s = "torlen://import/ж";
    s.resize(bytes, 'x');
    return s;
  };
  struct Case {
    std::vector<std::string> args;
    const char* prompt;
    const char* option;
    size_t bytes;
    bool whole;
  };
  const Case cases[] = {
      {{"-host", "h", "-password", "p"}, kBundlePrompt, "-bundle", 4094, true},
      {{"-host", "h", "-password", "p"}, kBundlePrompt, "-bundle", 4095, false},
      {{"-host", "h", "-password", "p"}, kBundlePrompt, "-bundle", 5000, false},
      {{"-host", "h", "-bundle", "b"}, kPasswordPrompt, "-password", 4094, true},
      {{"-host", "h", "-bundle", "b"}, kPasswordPrompt, "-password", 5000, false},
      {{"-password", "p", "-bundle", "b"}, kHostPrompt, "-host", 4095, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + std::to_string(c.bytes));
    const std::string answer = answerOf(c.bytes);
    start(c.args);
    readUntil(c.prompt);
    type(answer + "\r");
    if (c.whole) {
      const bool password = std::string(c.option) == "-password";
      readUntil(std::string(password ? " password=" : " bundle=") + quote(answer) + " ");
      EXPECT_EQ(exitStatus(), 0);
    } else {
      readUntil("✗ ответ дошёл до предела строки терминала (4095 байт) и мог быть "
                "обрезан — передайте значение параметром " + std::string(c.option) +
                "\r\n");
      EXPECT_EQ(exitStatus(), 1);
      EXPECT_EQ(transcript_.find("run host="), std::string::npos) << quote(transcript_);
    }
    EXPECT_TRUE(asBefore());
  }
}

TEST_F(TerminalTest, CtrlCLeavesTerminalAsItWas) {
  struct Case {
    std::vector<std::string> args;
    const char* prompt;
    bool echoWhileAsking;
  };
  const Case cases[] = {
      {{"-host", "h"}, kPasswordPrompt, false},
      {{}, kHostPrompt, true},
      {{"-host", "h", "-password", "p"}, kBundlePrompt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    start(c.args);
    readUntil(c.prompt);
    EXPECT_EQ(echoOn(), c.echoWhileAsking);
    type("half");
    type(std::string(1, static_cast<char>(initial_.c_cc[VINTR])));
    EXPECT_EQ(exitStatus(), 130);
    EXPECT_TRUE(asBefore());
  }
}

}  // namespace
}  // namespace torlen
