#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "remote/net.h"
#include "remote/net_test_support.h"

namespace torlen {

std::string closedLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  const bool ok = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  close(s);
  return ok ? std::to_string(ntohs(addr.sin_port)) : "";
}

int loopbackListener(int backlog, std::string* port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || listen(s, backlog) != 0) {
    close(s);
    return -1;
  }
  *port = std::to_string(ntohs(addr.sin_port));
  return s;
}

// A listening socket whose queue is full drops further connection
// requests, so the connection neither succeeds nor is refused: it runs
// out of time, as one to an unreachable router does.
TEST(ConnectTcpTest, AConnectionThatRunsOutOfTimeIsATimeOut) {
  std::string port;
  const int listener = loopbackListener(0, &port);
  ASSERT_GE(listener, 0);
  // Fill the queue (nothing accepts); each fill may itself time out.
  std::vector<SocketHandle> fills;
  for (int i = 0; i < 3; ++i) {
    SocketHandle s = kNoSocket;
    if (!connectTcp("127.0.0.1", port, std::chrono::milliseconds(300), &s)) fills.push_back(s);
  }
  SocketHandle s = kNoSocket;
  Error err = connectTcp("127.0.0.1", port, std::chrono::milliseconds(1000), &s);
  EXPECT_EQ(err.text(), "подключение к 127.0.0.1:" + port + ": время ожидания истекло (1 с)");
  EXPECT_TRUE(err.is(Error::Kind::kTimeout));
  EXPECT_EQ(s, kNoSocket);
  for (SocketHandle f : fills) closeSocket(f);
  close(listener);
}

}  // namespace torlen
