// ByteQueue: the shell's output queue.  A bounded first-in first-out queue
// of bytes between exactly one producer (the session's reader, which fills
// it and closes it once when the output ends) and one consumer (the main
// sequence, which empties it).  Bytes still queued when the producer closes
// are delivered before the close is seen.
//
// The producer never blocks inside the queue: it offers bytes with
// tryPush(), which takes what fits, and it may register a space listener to
// learn when the consumer has made room again.  That is how the session's
// I/O thread stops reading while the queue is full, which holds the router's
// output back through the SSH channel's flow control.  A blocking push() is
// offered for simple producers (tests, in-memory channels).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace torlen {

class ByteQueue {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr size_t kDefaultCapacity = 65536;

  explicit ByteQueue(size_t capacity = kDefaultCapacity);

  ByteQueue(const ByteQueue&) = delete;
  ByteQueue& operator=(const ByteQueue&) = delete;

  // --- producer side ---

  /// Takes as many of the n bytes as fit; returns how many it took.  Bytes
  /// offered after close() are dropped (and reported as taken).
  size_t tryPush(const uint8_t* data, size_t n);

  /// Takes all n bytes, waiting for room as needed.  Returns early, having
  /// dropped the rest, when the queue is closed meanwhile.
  void push(const uint8_t* data, size_t n);
  void push(const std::string& s) {
    push(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }

  /// Marks the end of the output.  Idempotent.
  void close();

  /// Registers a function that the consumer calls, outside the queue's
  /// lock, whenever it takes bytes out of a queue that had turned a
  /// producer away (tryPush() took less than offered).  Set it before the
  /// producer starts.
  void setSpaceListener(std::function<void()> fn);

  // --- consumer side ---

  enum class Status { kData, kTimeout, kClosed };

  /// Waits until a byte is available, the queue is closed and empty, or the
  /// deadline passes.  On kData moves up to max bytes into out.
  Status pop(uint8_t* out, size_t max, size_t* got, Clock::time_point deadline);

  /// As pop(), but the bytes moved end with the first one equal to last when
  /// it comes within max: a reader looking for a text that ends with last
  /// takes the stream in pieces without taking a byte past its end.
  Status popThrough(uint8_t last, uint8_t* out, size_t max, size_t* got,
                    Clock::time_point deadline);

  size_t capacity() const { return buf_.size(); }

 private:
  // pop() and popThrough(); last is -1 for none.
  Status take(int last, uint8_t* out, size_t max, size_t* got, Clock::time_point deadline);
  void notifySpace();

  std::mutex mu_;
  std::condition_variable readable_;
  std::condition_variable writable_;
  std::vector<uint8_t> buf_;  // ring buffer
  size_t head_ = 0;           // index of the oldest byte
  size_t size_ = 0;           // bytes held
  bool closed_ = false;
  bool producer_waiting_ = false;
  std::function<void()> on_space_;
};

}  // namespace torlen
