#include "remote/channel_pump.h"

#include "remote/channel.h"
#include "remote/net.h"

namespace torlen {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Writes wait while this much is queued for the channel.
constexpr size_t kMaxQueued = 512 * 1024;
// A write that the channel does not take for this long fails.
constexpr auto kWriteStall = 120s;
// The reader's read size.
constexpr size_t kReadSize = 4096;
// Bytes written in one turn before the read side is served again.
constexpr size_t kWriteRound = 1024 * 1024;

}  // namespace

Error ChannelPump::write(std::string_view bytes) {
  std::unique_lock<std::mutex> lock(mu_);
  if (write_error_) return write_error_;
  auto stall_deadline = Clock::now() + kWriteStall;
  uint64_t seen = taken_;
  while (incoming_.size() + outgoing_left_ > kMaxQueued && !write_error_) {
    if (cv_.wait_until(lock, stall_deadline) == std::cv_status::timeout) {
      if (taken_ == seen) {
        write_error_ = writeStalled();
        break;
      }
      seen = taken_;
      stall_deadline = Clock::now() + kWriteStall;
    }
  }
  if (write_error_) return write_error_;
  // The I/O thread takes everything handed over at once; it needs waking
  // only for the first bytes after it last emptied the hand-over.
  const bool was_empty = incoming_.empty();
  incoming_.append(bytes);
  if (was_empty) wake_();
  return Error();
}

Error ChannelPump::flush(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, limit, [this] {
    return write_error_ || (incoming_.empty() && outgoing_left_ == 0);
  });
  return write_error_;
}

void ChannelPump::attach(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel,
                         std::shared_ptr<ByteQueue> queue) {
  session_ = session;
  channel_ = channel;
  queue_ = std::move(queue);
  auto wake = wake_;
  queue_->setSpaceListener([wake] { wake(); });
}

int ChannelPump::pump(bool steps_waiting, int session_wants) {
  if (!channel_) return session_wants;
  pumpRead();
  if (!channel_) return session_wants;
  const Write w = pumpWrite();
  if (w == Write::kMore) return -1;
  // With the reader held back and nothing to send, incoming data must stay
  // in the socket until the queue has room again: the space listener wakes
  // the thread then.
  if (reader_blocked_) {
    return w == Write::kBlocked || steps_waiting ? session_wants : 0;
  }
  return session_wants | kWaitRead;
}

void ChannelPump::pumpRead() {
  if (!pending_.empty()) {
    size_t took = queue_->tryPush(reinterpret_cast<const uint8_t*>(pending_.data()),
                                  pending_.size());
    pending_.erase(0, took);
    reader_blocked_ = !pending_.empty();
    if (reader_blocked_) return;
  }
  char buf[kReadSize];
  for (;;) {
    ssize_t n = libssh2_channel_read(channel_, buf, sizeof buf);
    if (n > 0) {
      size_t took = queue_->tryPush(reinterpret_cast<const uint8_t*>(buf), n);
      if (took < static_cast<size_t>(n)) {
        pending_.assign(buf + took, n - took);
        reader_blocked_ = true;
        return;
      }
      continue;
    }
    if (n == LIBSSH2_ERROR_EAGAIN) return;
    if (n == 0 && !libssh2_channel_eof(channel_)) return;
    // End of the output, or a failed read: the queue closes.
    end();
    return;
  }
}

ChannelPump::Write ChannelPump::pumpWrite() {
  size_t round = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (outgoing_pos_ == outgoing_.size()) {
        if (incoming_.empty()) return Write::kIdle;
        if (round >= kWriteRound) return Write::kMore;
        outgoing_.swap(incoming_);
        incoming_.clear();
        outgoing_pos_ = 0;
        outgoing_left_ = outgoing_.size();
      }
    }
    while (outgoing_pos_ < outgoing_.size()) {
      ssize_t n = libssh2_channel_write(channel_, outgoing_.data() + outgoing_pos_,
                                        outgoing_.size() - outgoing_pos_);
      if (n == LIBSSH2_ERROR_EAGAIN) return Write::kBlocked;
      if (n < 0) {
        const bool closed = n == LIBSSH2_ERROR_CHANNEL_CLOSED ||
                            n == LIBSSH2_ERROR_CHANNEL_EOF_SENT ||
                            n == LIBSSH2_ERROR_SOCKET_DISCONNECT ||
                            n == LIBSSH2_ERROR_SOCKET_SEND;
        std::string detail = "неизвестная ошибка";
        if (!closed) {
          char* msg = nullptr;
          int len = 0;
          libssh2_session_last_error(session_, &msg, &len, 0);
          if (msg) detail.assign(msg, len);
        }
        failWrites(closed ? sessionClosed()
                          : Error::New(Error::Kind::kIo, "запись в сессию: " + detail));
        return Write::kIdle;
      }
      std::lock_guard<std::mutex> lock(mu_);
      outgoing_pos_ += n;
      outgoing_left_ = outgoing_.size() - outgoing_pos_;
      taken_ += n;
      round += n;
      cv_.notify_all();
    }
  }
}

void ChannelPump::failWrites(Error err) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!write_error_) write_error_ = std::move(err);
  incoming_.clear();
  outgoing_.clear();
  outgoing_pos_ = 0;
  outgoing_left_ = 0;
  cv_.notify_all();
}

void ChannelPump::end() {
  if (channel_) libssh2_channel_free(channel_);
  channel_ = nullptr;
  if (queue_) queue_->close();
  failWrites(sessionClosed());
}

}  // namespace torlen
