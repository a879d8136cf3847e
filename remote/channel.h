// Channel: the byte stream of the router's terminal, as the shell sees it.
// The SSH transport implements it over the session channel of its
// connection; tests implement it in memory.
//
// Writes are made by the main sequence only.  The output side is a
// ByteQueue that the channel's own reader fills and closes when the
// terminal's output ends; the main sequence empties it.
#pragma once

#include <cstdint>
#include <string_view>

#include "remote/byte_queue.h"
#include "util/error.h"

namespace torlen {

/// The terminal's end (Error::Kind::kClosed): its output ended, or a write
/// found the channel closed.
inline Error sessionClosed() {
  return Error::New(Error::Kind::kClosed, "сессия закрыта");
}

/// No answer from the router in time (Error::Kind::kTimeout).
inline Error answerTimedOut() {
  return Error::New(Error::Kind::kTimeout, "таймаут ожидания ответа роутера");
}

/// The channel took none of the bytes written for a long time
/// (Error::Kind::kTimeout).
inline Error writeStalled() {
  return Error::New(Error::Kind::kTimeout,
                    "таймаут записи: роутер перестал принимать данные");
}

class Channel {
 public:
  virtual ~Channel() = default;

  /// Types bytes into the session's standard input, in order.  The bytes
  /// may be handed on asynchronously (the transport may pack several
  /// writes into one larger channel write; the byte stream stays as
  /// written).  Returns an error when the channel has failed: the failure
  /// of an earlier write is reported by the next write.  A write to a
  /// terminal that has ended fails with sessionClosed().
  virtual Error write(std::string_view bytes) = 0;

  /// How many bytes of those written the channel has taken so far.  Safe
  /// to call from the main sequence while writes are in flight.
  virtual uint64_t bytesTaken() const = 0;

  /// The output queue.
  virtual ByteQueue& output() = 0;

  /// Closes the channel without waiting for the remote shell.
  /// Bytes already written are sent first, within a short bound.
  virtual void close() = 0;
};

}  // namespace torlen
