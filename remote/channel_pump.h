// ChannelPump: moves the bytes of one SSH session channel in both
// directions, on the I/O thread, with back-pressure both ways.
//
// Read side: the channel's output goes into the shell's output queue; when
// the queue is full, reading stops (the rest of a read is held back) until
// the queue has room again, so the channel's flow control holds the router
// back and nothing is lost.  The queue is closed when the output ends.
//
// Write side: the main sequence hands bytes over with write(); the I/O
// thread packs everything handed over into large channel writes.  write()
// waits while too much is queued, and fails once the channel has failed
// (the failure of one write is reported by the next).
//
// Threads: write(), flush() and taken() on the main sequence; attach(),
// pump() and end() on the I/O thread.  The hand-over is guarded by mu_; the
// rest belongs to the I/O thread.
#pragma once

#include <libssh2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "remote/byte_queue.h"
#include "util/error.h"

namespace torlen {

class ChannelPump {
 public:
  /// `wake` makes the I/O thread turn (the queue's space listener uses it).
  explicit ChannelPump(std::function<void()> wake) : wake_(std::move(wake)) {}

  // --- main sequence ---

  /// Hands bytes over to be written.  Waits while more than kMaxQueued bytes
  /// wait for the channel; fails with writeStalled() when the channel takes
  /// nothing for kWriteStall, and with the channel's failure once it has
  /// failed (sessionClosed() after the terminal ended).
  Error write(std::string_view bytes);

  /// Waits until everything handed over has gone out, the channel failed,
  /// or limit passed.
  Error flush(std::chrono::milliseconds limit);

  /// Bytes the channel has taken so far.  Any thread.
  uint64_t taken() const { return taken_.load(); }

  // --- I/O thread ---

  /// Starts pumping `channel` of `session` into `queue`.
  void attach(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel,
              std::shared_ptr<ByteQueue> queue);
  bool attached() const { return channel_ != nullptr; }

  /// One turn: reads what the channel has (while the queue has room), then
  /// writes what was handed over.  Returns the socket directions to wait
  /// for, given those the session itself waits for (`session_wants`), or -1
  /// when there is more to write at once.
  int pump(bool steps_waiting, int session_wants);

  /// The channel is gone (closed, or the session ended): frees it, closes
  /// the queue and fails later writes with sessionClosed().
  void end();

 private:
  enum class Write { kIdle, kBlocked, kMore };
  void pumpRead();
  Write pumpWrite();
  void failWrites(Error err);

  std::function<void()> wake_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::string incoming_;      // handed over, not yet taken by the I/O thread
  size_t outgoing_left_ = 0;  // bytes of outgoing_ not yet written
  Error write_error_;
  std::atomic<uint64_t> taken_{0};

  // I/O thread only.
  LIBSSH2_SESSION* session_ = nullptr;
  LIBSSH2_CHANNEL* channel_ = nullptr;
  std::shared_ptr<ByteQueue> queue_;
  bool reader_blocked_ = false;
  std::string pending_;   // read but not yet taken by the queue
  std::string outgoing_;  // being written to the channel
  size_t outgoing_pos_ = 0;
};

}  // namespace torlen
