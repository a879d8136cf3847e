/*
 * Tests the service over real TCP connections on the loopback address at two levels. ServerTest
 * runs Server with Api and Store in this process, on a thread of its own; ServiceProgramTest
 * starts the built binary as a child process and judges it by its answers, files, log and exit
 * status. Both send raw request text, so malformed and partial requests can be tried. Each test
 * gets its own temporary directory, and the short request deadline of ServerTest keeps the timeout
 * cases to about half a second.
 */
#include "server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "api.h"
#include "store.h"
#include "testing/test_util.h"

namespace svc {
namespace {

using namespace std::chrono_literals;
using svc::testing::bodyOf;
using svc::testing::httpExchange;
using svc::testing::modeOf;
using svc::testing::readText;
using svc::testing::statusOf;
using svc::testing::TempDir;

int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A gtest ASSERT returns from the enclosing function without a value, so this helper must be void;
// a failure ends the helper but not the test that called it.
void sendText(int fd, const std::string& s) { ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }

// Reads until the peer closes or `limit` passes.
std::string readAll(int fd, std::chrono::milliseconds limit) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    // The limit covers the whole call: each wait gets what is left of it, so a peer that trickles
    // bytes cannot prolong it. On a timeout the caller gets what has arrived, just as after a
    // close.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    struct pollfd p = {fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// The service's API served in-process on a free port, with short deadlines.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(store_.open(&err)) << err;
    ServerOptions o;
    o.listen = "127.0.0.1:0";
    o.requestTimeoutMs = 500;
    o.maxConnections = 4;
    ASSERT_TRUE(log_.open(dir_.path() + "/log", &err)) << err;
    ASSERT_TRUE(server_.listen(o, &err)) << err;
    // Started last: listen() has already bound the socket, so a client that connects before
    // serve() polls waits in the backlog instead of being refused.
    thread_ = std::thread([this] { server_.serve(); });
  }
  void TearDown() override {
    server_.stop();
    // SetUp() may fail before the thread exists, hence the check. The join must come before the
    // members are destroyed, as the thread uses them.
    if (thread_.joinable()) thread_.join();
  }

  std::string get(const std::string& path, const std::string& token = "") {
    std::string raw = "GET " + path + " HTTP/1.1\r\nHost: x\r\n";
    if (!token.empty()) raw += "X-Torlen-Token: " + token + "\r\n";
    return httpExchange(server_.port(), raw + "\r\n");
  }

  // The order matters: store_ takes its path from dir_, api_ points to store_, and server_ uses
  // api_ and log_. Destruction runs in reverse, so the directory goes last.
  TempDir dir_;
  Store store_{dir_.path()};
  Api api_{&store_};
  Log log_;
  Server server_{[this](const Request& r, std::string* note) { return api_.handle(r, note); }, &log_};
  std::thread thread_;
};

TEST_F(ServerTest, AnswersOverTheWire) {
  EXPECT_EQ(statusOf(get("/api/status")), 401);
  std::string ok = get("/api/status", store_.token());
  EXPECT_EQ(statusOf(ok), 200) << ok;
  EXPECT_EQ(bodyOf(ok), "{\"running\":true,\"subscription\":false,\"auto_start\":false}");
  EXPECT_EQ(statusOf(get("/")), 200);
}

TEST_F(ServerTest, BadRequestsGetTheirStatus) {
  struct Case {
    const char* name;
    std::string raw;
    int want;
  };
  // The last case promises 10 bytes and sends 2, so its 408 comes only after the 500 ms request
  // deadline. The oversized body exercises draining: the client may still be sending when the
  // answer goes out, and must yet be able to read the 413.
  const Case cases[] = {
      {"garbage", "\x16\x03\x01 hello\r\n\r\n", 400},
      {"head too large", "GET / HTTP/1.1\r\nX: " + std::string(10000, 'a') + "\r\n\r\n", 431},
      {"endless head line", "GET /" + std::string(20000, 'a'), 431},
      {"body too large, sent anyway",
       "POST /api/import-uri HTTP/1.1\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'x'), 413},
      {"chunked body", "POST /api/import-uri HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
      {"bad JSON", "POST /api/import-uri HTTP/1.1\r\nX-Torlen-Token: " + store_.token() +
                       "\r\nContent-Length: 3\r\n\r\n{\"u", 400},
      {"body shorter than announced", "POST /api/import-uri HTTP/1.1\r\nContent-Length: 10\r\n\r\n{}", 408},
  };
  for (const Case& c : cases) EXPECT_EQ(statusOf(httpExchange(server_.port(), c.raw)), c.want) << c.name;
  EXPECT_EQ(statusOf(get("/api/status")), 401) << "the service still answers";
}

TEST_F(ServerTest, ASlowClientDoesNotHoldUpOthers) {
  int slow = connectTo(server_.port());
  ASSERT_GE(slow, 0);
  // No blank line follows, so the head stays incomplete. Having sent some bytes is what earns the
  // 408 at the deadline; a silent client is closed without one.
  sendText(slow, "GET /api/sta");
  EXPECT_EQ(statusOf(get("/api/status")), 401) << "answered while the slow client is still sending";
  std::string late = readAll(slow, 5s);
  EXPECT_EQ(statusOf(late), 408) << late;
  close(slow);
}

TEST_F(ServerTest, ConnectionsBeyondTheCapAreRefusedUntilIdleOnesExpire) {
  // Four equals maxConnections, so these fill every slot. They must still be open when the fifth
  // connects, and the 50 ms pause is well within their 500 ms deadline.
  int idle[4];
  for (int& fd : idle) {
    fd = connectTo(server_.port());
    ASSERT_GE(fd, 0);
  }
  std::this_thread::sleep_for(50ms);  // let the server accept them
  EXPECT_EQ(get("/api/status"), "") << "a fifth connection is closed at once";
  for (int fd : idle) {
    EXPECT_EQ(readAll(fd, 5s), "") << "an idle connection is closed without an answer";
    close(fd);
  }
  EXPECT_EQ(statusOf(get("/api/status")), 401);
}

TEST_F(ServerTest, ExpectContinueGetsAnInterimAnswer) {
  const std::string body = "{\"uri\":\"torlen://x\"}";
  int fd = connectTo(server_.port());
  ASSERT_GE(fd, 0);
  // Only the head goes out, because the server sends the interim answer just when no body byte
  // came with it. The 20 bytes of body follow once that answer has been read.
  sendText(fd, "POST /api/import-uri HTTP/1.1\r\nX-Torlen-Token: " + store_.token() +
                   "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  char buf[64];
  struct pollfd p = {fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
  sendText(fd, body);
  EXPECT_EQ(statusOf(readAll(fd, 5s)), 200);
  close(fd);
}

// The built service program, started as the init script would start it but
// with its files and port moved.
class ServiceProgramTest : public ::testing::Test {
 protected:
  static int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the zeroed address asks the kernel for an unused port, which getsockname() then
    // tells. The socket is closed before returning so that the service can bind the number itself.
    bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
  }

  pid_t start(std::vector<std::string> args) {
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(SERVICE_BINARY));
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(SERVICE_BINARY, argv.data());
      // Reached only when execv() fails. _exit() keeps the child from running the test program's
      // exit handlers and flushing its buffers a second time; waitExit() then returns 127.
      _exit(127);
    }
    return pid;
  }

  static int waitExit(pid_t pid) {
    // 1000 tries 10 ms apart allow about 10 s. The result is the exit code, -1 when a signal ended
    // the child, or -2 after a timeout, when the child is killed and reaped so that none is left
    // behind.
    for (int i = 0; i < 1000; ++i) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -2;
  }

  TempDir dir_;
};

TEST_F(ServiceProgramTest, StartsServesAndStopsOnSigterm) {
  const std::string conf = dir_.path() + "/etc/torlen";
  const std::string logFile = dir_.path() + "/keenetic.log";
  const int port = freePort();
  pid_t pid = start({"-log-file", logFile, "-config-dir", conf, "-listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_GT(pid, 0);

  std::string first;
  // An empty answer is taken to mean that the program is still starting; 200 tries with 25 ms
  // between them give it about 5 s.
  for (int i = 0; i < 200 && first.empty(); ++i) {
    first = httpExchange(port, "GET /api/status HTTP/1.1\r\n\r\n");
    if (first.empty()) std::this_thread::sleep_for(25ms);
  }
  EXPECT_EQ(statusOf(first), 401) << "the service did not come up";
  const std::string token = tokenFromText(readText(conf + "/admin-token"));
  ASSERT_FALSE(token.empty()) << "token file missing once the service answers";
  EXPECT_EQ(modeOf(conf + "/admin-token"), 0600);
  EXPECT_EQ(modeOf(conf + "/keenetic.json"), 0600);

  const std::string link = "torlen://secret-credentials@example.org/sub";
  const std::string body = "{\"uri\":\"" + link + "\"}";
  std::string imported = httpExchange(port, "POST /api/import-uri HTTP/1.1\r\nX-Torlen-Token: " + token +
                                            "\r\nContent-Type: application/json\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(statusOf(imported), 200) << imported;
  // The whole file is compared: the import adds its key and keeps auto_start from the initial
  // configuration.
  EXPECT_EQ(readText(conf + "/keenetic.json"), "{\"auto_start\":false,\"subscription\":\"" + link + "\"}");

  kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(pid), 0);
  std::string log = readText(logFile);
  EXPECT_NE(log.find("GET /api/status 401"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /api/import-uri 200"), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos) << "the log shows the token";
  EXPECT_EQ(log.find("secret-credentials"), std::string::npos) << "the log shows the link";
}

TEST_F(ServiceProgramTest, RejectsBadCommandLinesAndBusyPorts) {
  EXPECT_EQ(waitExit(start({"-bogus"})), 2);
  EXPECT_EQ(waitExit(start({"-log-file"})), 2);
  EXPECT_EQ(waitExit(start({"stray"})), 2);

  int busy = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(busy, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa), 0);
  // A listening socket holds the port, so the service's bind() fails even though it sets
  // SO_REUSEADDR.
  ASSERT_EQ(listen(busy, 1), 0);
  socklen_t len = sizeof sa;
  getsockname(busy, reinterpret_cast<struct sockaddr*>(&sa), &len);
  EXPECT_EQ(waitExit(start({"-log-file", dir_.path() + "/log", "-config-dir", dir_.path() + "/etc", "-listen",
                            "127.0.0.1:" + std::to_string(ntohs(sa.sin_port))})),
            1);
  close(busy);
  EXPECT_NE(readText(dir_.path() + "/log").find("start failed"), std::string::npos);
}

}  // namespace
}  // namespace svc
