#include "remote/net.h"

#include <gtest/gtest.h>

#include <thread>

#include "remote/net_test_support.h"

namespace torlen {
namespace {

// A refused connection is worded as the operator reads it: nothing
// listens on a port just given up.
TEST(ConnectTcpTest, RefusedInRussian) {
  const std::string port = closedLoopbackPort();
  ASSERT_FALSE(port.empty()) << "no socket for a free port";
  SocketHandle s = kNoSocket;
  Error err = connectTcp("127.0.0.1", port, std::chrono::seconds(15), &s);
  EXPECT_EQ(err.text(), "подключение к 127.0.0.1:" + port + ": соединение отклонено");
  EXPECT_TRUE(err.is(Error::Kind::kRefused));
  EXPECT_EQ(s, kNoSocket);
}

// A woken wait returns at once; one whose wake-up was lost lasts its whole
// time-out, which is far longer than the bound checked.
constexpr auto kWaitLimit = std::chrono::seconds(30);
constexpr auto kWokenBound = std::chrono::seconds(10);

// How long a wait on nothing but the waker lasted.
std::chrono::steady_clock::duration timedWait(Waker& waker) {
  const auto start = std::chrono::steady_clock::now();
  waitSocket(kNoSocket, 0, waker, kWaitLimit);
  return std::chrono::steady_clock::now() - start;
}

TEST(WakerTest, WakesAWaitFromAnotherThread) {
  Waker waker;
  std::chrono::steady_clock::duration waited{};
  std::thread waiter([&] { waited = timedWait(waker); });
  waker.wake();
  waiter.join();
  EXPECT_LT(waited, kWokenBound) << "the wake-up was lost";
}

TEST(WakerTest, AWakeBeforeTheWaitIsKept) {
  Waker waker;
  waker.wake();
  EXPECT_LT(timedWait(waker), kWokenBound) << "the wake-up was lost";
}

}  // namespace
}  // namespace torlen
