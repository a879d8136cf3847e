#include "remote/byte_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace torlen {
namespace {

using namespace std::chrono_literals;
using Clock = ByteQueue::Clock;

std::string popAll(ByteQueue& q, size_t max = 1 << 20) {
  std::string out;
  uint8_t buf[4096];
  size_t got;
  while (out.size() < max &&
         q.pop(buf, std::min(sizeof buf, max - out.size()), &got, Clock::now() + 20ms) ==
             ByteQueue::Status::kData) {
    out.append(reinterpret_cast<char*>(buf), got);
  }
  return out;
}

TEST(ByteQueue, TryPushTakesWhatFitsAndTheListenerHearsOfRoom) {
  ByteQueue q(8);
  std::atomic<int> wakeups{0};
  q.setSpaceListener([&] { ++wakeups; });
  const std::string data = "0123456789abc";
  size_t took = q.tryPush(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  EXPECT_EQ(took, 8u);
  EXPECT_EQ(wakeups, 0);

  EXPECT_EQ(popAll(q, 3), "012");
  EXPECT_EQ(wakeups, 1) << "a turned-away producer must be woken";
  EXPECT_EQ(popAll(q, 1), "3");
  EXPECT_EQ(wakeups, 1) << "only once per turn-away";

  // Wrapping around the ring keeps the order.
  took = q.tryPush(reinterpret_cast<const uint8_t*>(data.data()) + 8, 5);
  EXPECT_EQ(took, 4u);
  EXPECT_EQ(popAll(q), "4567" "89ab");
}

TEST(ByteQueue, PopThroughEndsEachPieceAtTheFirstStopByte) {
  struct Case {
    const char* name;
    size_t skip;  // bytes pushed and taken first: where in the ring the data starts
    const char* data;
    size_t max;
    std::vector<std::string> pieces;  // what successive popThrough('D', ...) take
  };
  const Case cases[] = {
      {"stop bytes end the pieces", 0, "abDcDD", 16, {"abD", "cD", "D"}},
      {"no stop byte: all that is held", 0, "abcdef", 16, {"abcdef"}},
      {"max comes before the stop byte", 0, "abcdeD", 4, {"abcd", "eD"}},
      {"stop byte before the ring's end", 10, "aDbcdefg", 16, {"aD", "bcdefg"}},
      {"stop byte after the ring's end", 10, "abcdefgDh", 16, {"abcdefgD", "h"}},
      {"stop byte the ring's last", 10, "abcdeDfg", 16, {"abcdeD", "fg"}},
      {"stop byte the ring's first", 10, "abcdefDg", 16, {"abcdefD", "g"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteQueue q(16);
    q.push(std::string(c.skip, '-'));
    EXPECT_EQ(popAll(q, c.skip), std::string(c.skip, '-'));
    q.push(std::string(c.data));
    std::vector<std::string> pieces;
    uint8_t buf[16] = {};
    size_t got;
    while (q.popThrough('D', buf, c.max, &got, Clock::now() + 20ms) == ByteQueue::Status::kData) {
      pieces.emplace_back(reinterpret_cast<char*>(buf), got);
    }
    EXPECT_EQ(pieces, c.pieces);
  }
}

TEST(ByteQueue, CloseDeliversWhatIsQueuedFirst) {
  ByteQueue q(16);
  q.push(std::string("tail"));
  q.close();
  EXPECT_EQ(popAll(q), "tail");
  uint8_t b;
  size_t got;
  EXPECT_EQ(q.pop(&b, 1, &got, Clock::now() + 1s), ByteQueue::Status::kClosed);
}

TEST(ByteQueue, PopTimesOutOnAnEmptyOpenQueue) {
  ByteQueue q(16);
  uint8_t b;
  size_t got = 99;
  EXPECT_EQ(q.pop(&b, 1, &got, Clock::now() + 10ms), ByteQueue::Status::kTimeout);
  EXPECT_EQ(got, 0u);
}

TEST(ByteQueue, BlockingPushWaitsForTheConsumerAndLosesNothing) {
  ByteQueue q(64);
  std::string sent;
  for (int i = 0; i < 5000; ++i) sent += static_cast<char>('a' + i % 26);
  std::thread producer([&] {
    q.push(sent);
    q.close();
  });
  std::string got;
  uint8_t buf[7];
  size_t n;
  while (q.pop(buf, sizeof buf, &n, Clock::now() + 5s) == ByteQueue::Status::kData) {
    got.append(reinterpret_cast<char*>(buf), n);
  }
  producer.join();
  EXPECT_EQ(got, sent);
}

TEST(ByteQueue, CloseReleasesABlockedProducer) {
  const std::string sent = "more than fits";
  ByteQueue q(4);
  std::promise<void> returned;
  std::thread producer([&] {
    q.push(sent);
    returned.set_value();
  });
  // The first byte arriving shows the push under way; the queue is full
  // again at once and far more than it holds is still to come, so the
  // producer is (or is about to be) waiting for room when the queue closes.
  uint8_t first;
  size_t got;
  ASSERT_EQ(q.pop(&first, 1, &got, Clock::now() + 10s), ByteQueue::Status::kData);
  q.close();
  const bool released =
      returned.get_future().wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(released) << "push still waiting after close";
  // What was queued before the close is delivered, the rest dropped.
  const std::string rest = popAll(q);
  producer.join();  // after the queue is emptied, even when push ignored the close
  EXPECT_EQ(first, 'm');
  EXPECT_LE(rest.size(), q.capacity());
  EXPECT_EQ(rest, sent.substr(1, rest.size()));
}

}  // namespace
}  // namespace torlen
