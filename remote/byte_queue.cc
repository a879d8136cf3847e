#include "remote/byte_queue.h"

#include <algorithm>
#include <cstring>

namespace torlen {

ByteQueue::ByteQueue(size_t capacity) : buf_(capacity == 0 ? 1 : capacity) {}

size_t ByteQueue::tryPush(const uint8_t* data, size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return n;
  size_t room = buf_.size() - size_;
  size_t take = std::min(room, n);
  size_t tail = (head_ + size_) % buf_.size();
  size_t first = std::min(take, buf_.size() - tail);
  std::memcpy(&buf_[tail], data, first);
  std::memcpy(&buf_[0], data + first, take - first);
  size_ += take;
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
  *got = 0;
  bool wake_producer = false;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (!readable_.wait_until(lock, deadline,
                              [this] { return size_ > 0 || closed_; })) {
      return Status::kTimeout;
    }
    if (size_ == 0) return Status::kClosed;
    size_t take = std::min(max, size_);
    size_t first = std::min(take, buf_.size() - head_);
    std::memcpy(out, &buf_[head_], first);
    std::memcpy(out + first, &buf_[0], take - first);
    head_ = (head_ + take) % buf_.size();
    size_ -= take;
    *got = take;
    writable_.notify_one();
    if (producer_waiting_) {
      producer_waiting_ = false;
      wake_producer = true;
    }
  }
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
