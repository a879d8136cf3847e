// A shell over an in-memory channel for tests, with the waits shortened and
// optionally a FakeRouter answering on the router's side.
#pragma once

#include <memory>

#include "remote/fake_channel.h"
#include "remote/shell.h"

namespace torlen {

inline ShellTimings fastTimings() {
  using namespace std::chrono_literals;
  ShellTimings t;
  t.pre_discard = 20ms;
  t.run_limit = 300ms;
  t.long_run_limit = 600ms;
  t.upload_after_command = 1ms;
  t.upload_before_eof = 1ms;
  t.upload_limit = 300ms;
  t.upload_status_limit = 100ms;
  return t;
}

struct TestShell {
  explicit TestShell(size_t capacity = ByteQueue::kDefaultCapacity,
                     ShellTimings timings = fastTimings()) {
    auto fake = std::make_unique<FakeChannel>(capacity);
    channel = fake.get();
    sh = std::make_unique<Shell>(std::move(fake), timings);
  }
  /// Lets `router` answer everything typed from now on.
  void useRouter() { channel->setResponder(router.responder()); }

  FakeChannel* channel;
  FakeRouter router;
  std::unique_ptr<Shell> sh;
};

}  // namespace torlen
