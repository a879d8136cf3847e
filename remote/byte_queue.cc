/*
 * Keeps bytes in a ring guarded by one mutex: head_ marks the oldest byte and size_ the count, so
 * the write position is computed when needed. push() loops over tryPush(), and both pops share
 * take(). A tryPush() that falls short leaves a flag, which the next take() to return data clears
 * before calling the space listener.
 */
#include "remote/byte_queue.h"

#include <algorithm>
#include <cstring>

namespace torlen {

// At least one byte, because positions are taken modulo buf_.size().
ByteQueue::ByteQueue(size_t capacity) : buf_(capacity == 0 ? 1 : capacity) {}

size_t ByteQueue::tryPush(const uint8_t* data, size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return n;
  size_t room = buf_.size() - size_;
  size_t take = std::min(room, n);
  // With capacity 16, head_ 10 and size_ 0, eight bytes split into six at index 10 and two at
  // index 0.
  size_t tail = (head_ + size_) % buf_.size();
  size_t first = std::min(take, buf_.size() - tail);
  std::memcpy(&buf_[tail], data, first);
  std::memcpy(&buf_[0], data + first, take - first);
  size_ += take;
  // Set under the lock that measured the room, so no take() can slip in between and leave the
  // producer unwoken.
  if (take < n) producer_waiting_ = true;
  if (take > 0) readable_.notify_one();
  return take;
}

void ByteQueue::push(const uint8_t* data, size_t n) {
  while (n > 0) {
    size_t took = tryPush(data, n);
    data += took;
    n -= took;
    if (n == 0) return;
    std::unique_lock<std::mutex> lock(mu_);
    // The lock was free since tryPush(); the predicate catches room made or a close in that gap.
    writable_.wait(lock, [this] { return closed_ || size_ < buf_.size(); });
    if (closed_) return;
  }
}

void ByteQueue::close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  readable_.notify_all();
  writable_.notify_all();
}

void ByteQueue::setSpaceListener(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  on_space_ = std::move(fn);
}

ByteQueue::Status ByteQueue::pop(uint8_t* out, size_t max, size_t* got,
                                 Clock::time_point deadline) {
  return take(-1, out, max, got, deadline);
}

ByteQueue::Status ByteQueue::popThrough(uint8_t last, uint8_t* out, size_t max, size_t* got,
                                        Clock::time_point deadline) {
  return take(last, out, max, got, deadline);
}

ByteQueue::Status ByteQueue::take(int last, uint8_t* out, size_t max, size_t* got,
                                  Clock::time_point deadline) {
  *got = 0;
  bool wake_producer = false;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (!readable_.wait_until(lock, deadline,
                              [this] { return size_ > 0 || closed_; })) {
      return Status::kTimeout;
    }
    // An empty queue gets past the wait only when closed, so queued bytes go out first.
    if (size_ == 0) return Status::kClosed;
    size_t n = std::min(max, size_);
    size_t first = std::min(n, buf_.size() - head_);
    if (last >= 0) {
      // The held bytes are one run up to the end of the ring, then one
      // from its start.
      if (const void* hit = std::memchr(&buf_[head_], last, first)) {
        // Shrinking first as well leaves the second copy with zero bytes.
        n = first = static_cast<const uint8_t*>(hit) - &buf_[head_] + 1;
      } else if (const void* hit = std::memchr(&buf_[0], last, n - first)) {
        // With six bytes before the ring's end and the hit at index 1, n is 6 + 1 + 1 = 8.
        n = first + (static_cast<const uint8_t*>(hit) - &buf_[0]) + 1;
      }
    }
    std::memcpy(out, &buf_[head_], first);
    std::memcpy(out + first, &buf_[0], n - first);
    head_ = (head_ + n) % buf_.size();
    size_ -= n;
    *got = n;
    writable_.notify_one();
    if (producer_waiting_) {
      producer_waiting_ = false;
      wake_producer = true;
    }
  }
  // Runs after mu_ is released, so the listener may call the queue again without deadlock.
  if (wake_producer) notifySpace();
  return Status::kData;
}

void ByteQueue::notifySpace() {
  std::function<void()> fn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    fn = on_space_;
  }
  if (fn) fn();
}

}  // namespace torlen
