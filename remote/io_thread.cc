/*
 * Runs callers' steps and the owner's turn on one thread. call() queues a shared Step, wakes
 * loop() and waits on cv_ until runSteps() marks it done or the deadline passes. The queue, step
 * states and stop flags change under mu_, while steps, the turn and done_ run without it.
 */
#include "remote/io_thread.h"

namespace torlen {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

IoThread::IoThread(SocketHandle sock, Turn turn, std::function<void()> done)
    : sock_(sock), turn_(std::move(turn)), done_(std::move(done)) {
  // Started in the body, once all the fields loop() uses are built.
  thread_ = std::thread([this] { loop(); });
}

IoThread::~IoThread() {
  stop(2s, [] {});
  // A thread that never ended still uses this object: wait for it rather
  // than free what it touches.
  if (thread_.joinable()) thread_.join();
}

int IoThread::call(std::function<int()> fn, Clock::time_point deadline) {
  auto step = std::make_shared<Step>();
  step->fn = std::move(fn);
  std::unique_lock<std::mutex> lock(mu_);
  // Checked under the lock that guards the push, so once stopping_ is set the queue can only
  // shrink.
  if (stopping_ || ended_) return kStopped;
  steps_.push_back(step);
  waker_.wake();
  cv_.wait_until(lock, deadline, [&] { return step->state == Step::kDone; });
  if (step->state == Step::kDone) return step->rc;
  // Out of time.  A step being run is waited for: it does not block, and it
  // may hold references to the caller's frame.
  cv_.wait(lock, [&] { return step->state != Step::kRunning; });
  if (step->state == Step::kDone) return step->rc;
  // The entry stays queued; runSteps() discards it on reaching the front, without running it
  // again.
  step->state = Step::kDropped;
  return kTimedOut;
}

// Returns true when the front step needs another turn; later steps wait behind it, which keeps
// them in order.
bool IoThread::runSteps() {
  for (;;) {
    std::shared_ptr<Step> step;
    {
      std::lock_guard<std::mutex> lock(mu_);
      while (!steps_.empty() && steps_.front()->state == Step::kDropped) {
        steps_.pop_front();
      }
      if (steps_.empty()) return false;
      step = steps_.front();
      step->state = Step::kRunning;
    }
    int rc = step->fn();
    std::lock_guard<std::mutex> lock(mu_);
    if (rc == kAgain) {
      step->state = Step::kQueued;  // the caller may drop it now
      cv_.notify_all();
      return true;
    }
    step->rc = rc;
    step->state = Step::kDone;
    // Still the same step: callers only append, and only this thread removes.
    steps_.pop_front();
    cv_.notify_all();
  }
}

void IoThread::loop() {
  for (;;) {
    const bool waiting = runSteps();
    const int want = turn_(waiting);
    // This also skips the stop check, so the thread can end only after a turn returns something
    // else.
    if (want == kTurnAgain) continue;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_ && steps_.empty()) break;
    }
    waitSocket(sock_, want, waker_, 500ms);
  }
  // Runs before ended_ is set, so whoever sees the thread ended finds this work complete.
  done_();
  std::lock_guard<std::mutex> lock(mu_);
  ended_ = true;
  for (auto& step : steps_) step->state = Step::kDropped;
  steps_.clear();
  cv_.notify_all();
}

bool IoThread::joinWithin(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_for(lock, limit, [this] { return ended_; })) return false;
  lock.unlock();
  if (thread_.joinable()) thread_.join();
  return true;
}

// Can take limit, plus unstick's own time, plus one second.
bool IoThread::stop(std::chrono::milliseconds limit,
                    const std::function<void()>& unstick) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  waker_.wake();
  if (joinWithin(limit)) return true;
  unstick();
  waker_.wake();
  return joinWithin(1s);
}

}  // namespace torlen
