#include "remote/net.h"

#include <gtest/gtest.h>

#include <thread>

namespace torlen {
namespace {

// A refused connection is worded as the operator reads it; nothing listens
// on port 1 of the loopback address.
TEST(ConnectTcpTest, RefusedInRussian) {
  SocketHandle s = kNoSocket;
  Error err = connectTcp("127.0.0.1", "1", std::chrono::seconds(15), &s);
  EXPECT_EQ(err.text(), "подключение к 127.0.0.1:1: соединение отклонено");
  EXPECT_EQ(s, kNoSocket);
}

// The waits below are far longer than any test run: a wake-up that is lost
// shows as a test that never ends.
constexpr auto kForever = std::chrono::minutes(30);

TEST(WakerTest, WakesAWaitFromAnotherThread) {
  Waker waker;
  std::thread waiter([&] { waitSocket(kNoSocket, 0, waker, kForever); });
  waker.wake();
  waiter.join();
}

TEST(WakerTest, AWakeBeforeTheWaitIsKept) {
  Waker waker;
  waker.wake();
  waitSocket(kNoSocket, 0, waker, kForever);
}

}  // namespace
}  // namespace torlen
