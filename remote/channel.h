// Channel: the byte stream of one interactive terminal session, as the
// shell sees it.  The SSH transport implements it over a libssh2 session
// channel; tests implement it in memory.
//
// Writes are made by the main sequence only.  The output side is a
// ByteQueue that the channel's own reader fills and closes when the
// session's output ends; the main sequence empties it.
#pragma once

#include <cstdint>
#include <string_view>

#include "remote/byte_queue.h"
#include "util/error.h"

namespace torlen {

/// The two ways an exchange with the router fails: no answer in time, and
/// the session's end.
inline constexpr std::string_view kErrTimeout = "таймаут ожидания ответа роутера";
inline constexpr std::string_view kErrClosed = "сессия закрыта";

class Channel {
 public:
  virtual ~Channel() = default;

  /// Types bytes into the session's standard input, in order.  The bytes
  /// may be handed on asynchronously (the transport may pack several
  /// writes into one larger channel write; the byte stream stays as
  /// written).  Returns an error when the channel has failed: the failure
  /// of an earlier write is reported by the next write.  A write to a
  /// session that has ended fails with kErrClosed.
  virtual Error write(std::string_view bytes) = 0;

  /// How many bytes of those written the channel has taken so far.  Safe
  /// to call from the main sequence while writes are in flight.
  virtual uint64_t bytesTaken() const = 0;

  /// The output queue.
  virtual ByteQueue& output() = 0;

  /// Closes the session channel without waiting for the remote shell.
  /// Bytes already written are sent first, within a short bound.
  virtual void close() = 0;
};

}  // namespace torlen
