#include "remote/io_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace torlen {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An I/O thread with nothing to pump: it waits on its waker alone.
struct Idle {
  IoThread io{kNoSocket, [](bool) { return 0; }, [] {}};
};

TEST(IoThread, AStepRunningAtItsDeadlineFinishesBeforeCallReturns) {
  Idle t;
  for (int i = 0; i < 3; ++i) {
    // The step writes into the caller's frame after the deadline; call must
    // not return (and end this scope) before it is done.
    // The deadline leaves seconds for the step to start, however slow the
    // machine; the step then runs past it.
    std::string detail;
    const auto deadline = Clock::now() + 1s;
    int rc = t.io.call(
        [&] {
          std::this_thread::sleep_until(deadline + 100ms);
          detail.assign(1000, 'x');
          return 7;
        },
        deadline);
    EXPECT_EQ(rc, 7);
    EXPECT_EQ(detail.size(), 1000u);
  }
}

TEST(IoThread, AStepStillWaitingAtItsDeadlineIsDroppedForGood) {
  Idle t;
  std::atomic<int> runs{0};
  int rc = t.io.call(
      [&] {
        ++runs;
        return IoThread::kAgain;
      },
      Clock::now() + 1s);  // seconds for the first run on a slow machine
  EXPECT_EQ(rc, IoThread::kTimedOut);
  const int seen = runs;
  EXPECT_GE(seen, 1);
  for (int i = 0; i < 5; ++i) {
    t.io.wake();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(runs, seen);
  // The thread goes on serving later steps.
  EXPECT_EQ(t.io.call([] { return 0; }, Clock::now() + 5s), 0);
}

TEST(IoThread, StepsRunInOrderUntilDoneAndNotAfterTheStop) {
  std::vector<int> order;
  int again = 3;
  bool done_ran = false;
  {
    IoThread io{kNoSocket, [](bool) { return 0; }, [&] { done_ran = true; }};
    EXPECT_EQ(io.call([&] { order.push_back(1); return again-- > 0 ? IoThread::kAgain : 0; },
                      Clock::now() + 10s),
              0);
    EXPECT_EQ(io.call([&] { order.push_back(2); return 0; }, Clock::now() + 10s), 0);
    EXPECT_TRUE(io.stop(2s, [] {}));
    EXPECT_TRUE(done_ran);
    EXPECT_EQ(io.call([&] { order.push_back(3); return 0; }, Clock::now() + 10s),
              IoThread::kStopped);
  }
  EXPECT_EQ(order, (std::vector<int>{1, 1, 1, 1, 2}));
}

}  // namespace
}  // namespace torlen
