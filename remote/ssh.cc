#include "remote/ssh.h"

#include <libssh2.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "remote/hostport.h"
#include "remote/known_hosts.h"
#include "remote/net.h"

namespace torlen {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kConnectLimit = 15s;
// The handshake and the login have no limit of their own on the wire; this
// bound only keeps a peer that accepts TCP but never speaks SSH from
// hanging the installer.
constexpr auto kLoginLimit = 60s;
constexpr auto kCloseStepLimit = 2s;
// Writes wait while this much is queued for the channel.
constexpr size_t kMaxQueuedWrite = 512 * 1024;
// A write that the channel does not take for this long fails.
constexpr auto kWriteStall = 120s;
constexpr size_t kReadSize = 4096;
// Bytes written in one turn of the I/O loop before the read side is served.
constexpr size_t kWriteRound = 1024 * 1024;

// The encoded terminal modes: ECHO (53) = 0, then the end opcode.
constexpr char kPtyModes[] = {53, 0, 0, 0, 0, 0};

void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

}  // namespace

// The state shared by the main sequence and the I/O thread.  Fields marked
// "io" are touched by the I/O thread only; the rest are guarded by mu_.
class SshCore : public std::enable_shared_from_this<SshCore> {
 public:
  explicit SshCore(SocketHandle sock) : sock_(sock) {}
  ~SshCore() { closeSocket(sock_); }

  void start() {
    auto self = shared_from_this();
    io_ = std::thread([self] { self->loop(); });
  }

  // Runs step on the I/O thread until it returns something other than
  // LIBSSH2_ERROR_EAGAIN, or until the deadline; returns its result
  // (LIBSSH2_ERROR_TIMEOUT when the deadline passed first).
  int call(std::function<int()> step, Clock::time_point deadline) {
    auto task = std::make_shared<Task>();
    task->step = std::move(step);
    std::unique_lock<std::mutex> lock(mu_);
    if (stopping_) return LIBSSH2_ERROR_SOCKET_DISCONNECT;
    tasks_.push_back(task);
    waker_.wake();
    if (!cv_.wait_until(lock, deadline, [&] { return task->done; })) {
      task->abandoned = true;
      return LIBSSH2_ERROR_TIMEOUT;
    }
    return task->rc;
  }

  // The text of the session's last error; on the I/O thread only.
  std::string lastError() {
    char* msg = nullptr;
    int len = 0;
    libssh2_session_last_error(session_, &msg, &len, 0);
    return msg ? std::string(msg, len) : std::string("неизвестная ошибка");
  }

  // Starts moving channel output into queue.  On the I/O thread only.
  void startStreaming(LIBSSH2_CHANNEL* channel, std::shared_ptr<ByteQueue> queue) {
    channel_ = channel;
    queue_ = queue;
    streaming_ = true;
    std::weak_ptr<SshCore> weak = shared_from_this();
    queue->setSpaceListener([weak] {
      if (auto core = weak.lock()) core->waker_.wake();
    });
  }

  // --- the write hand-over, called by the main sequence ---

  Error write(std::string_view bytes) {
    std::unique_lock<std::mutex> lock(mu_);
    if (write_error_) return write_error_;
    auto stall_deadline = Clock::now() + kWriteStall;
    uint64_t seen = taken_;
    while (incoming_.size() + outgoing_left_ > kMaxQueuedWrite && !write_error_) {
      if (cv_.wait_until(lock, stall_deadline) == std::cv_status::timeout) {
        if (taken_ == seen) {
          write_error_ = Error::New(std::string(kErrTimeout));
          break;
        }
        seen = taken_;
        stall_deadline = Clock::now() + kWriteStall;
      }
    }
    if (write_error_) return write_error_;
    // The I/O thread takes everything queued here at once; it needs waking
    // only for the first bytes after it last emptied the hand-over.
    const bool was_empty = incoming_.empty();
    incoming_.append(bytes);
    if (was_empty) waker_.wake();
    return Error();
  }

  Error flush(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, limit, [this] {
      return write_error_ || (incoming_.empty() && outgoing_left_ == 0);
    });
    return write_error_;
  }

  uint64_t taken() const { return taken_.load(); }

  // Closes the channel after the queued writes went out, within a bound.
  void closeChannel() {
    flush(kCloseStepLimit);
    call(
        [this]() -> int {
          if (!channel_) return 0;
          int rc = libssh2_channel_close(channel_);
          if (rc == LIBSSH2_ERROR_EAGAIN) return rc;
          return dropChannel();
        },
        Clock::now() + kCloseStepLimit);
  }

  // Disconnects and stops the I/O thread, within bounds.
  void shutdown() {
    if (io_.joinable()) {
      call(
          [this]() -> int {
            if (!session_) return 0;
            if (channel_) dropChannel();
            int rc = libssh2_session_disconnect(session_, "closed");
            if (rc == LIBSSH2_ERROR_EAGAIN) return rc;
            return 0;
          },
          Clock::now() + kCloseStepLimit);
      {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
      }
      waker_.wake();
      if (!joinWithin(kCloseStepLimit)) {
        shutdownSocket(sock_);  // makes a stuck libssh2 call fail
        waker_.wake();
        if (!joinWithin(1s)) io_.detach();  // the thread holds its own reference
      }
    }
  }

  LIBSSH2_SESSION* session_ = nullptr;  // io
  SocketHandle sock_;

 private:
  struct Task {
    std::function<int()> step;
    int rc = 0;
    bool done = false;
    bool abandoned = false;
  };

  bool joinWithin(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, limit, [this] { return io_ended_; })) return false;
    lock.unlock();
    io_.join();
    return true;
  }

  int dropChannel() {
    if (channel_) libssh2_channel_free(channel_);
    channel_ = nullptr;
    streaming_ = false;
    endOutput();
    return 0;
  }

  // The session's output has ended: the queue closes and writes fail.
  void endOutput() {
    if (queue_) queue_->close();
    std::lock_guard<std::mutex> lock(mu_);
    if (!write_error_) write_error_ = Error::New(std::string(kErrClosed));
    incoming_.clear();
    outgoing_.clear();
    outgoing_pos_ = 0;
    outgoing_left_ = 0;
    cv_.notify_all();
  }

  void loop() {
    for (;;) {
      bool have_tasks = runTasks();
      Pump writes = Pump::kIdle;
      if (streaming_) {
        pumpRead();
        if (streaming_) writes = pumpWrite();
      }
      if (writes == Pump::kMore) continue;  // more to send, nothing to wait for
      const bool have_writes = writes == Pump::kBlocked;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopping_ && tasks_.empty()) break;
      }
      int want = 0;
      if (session_ != nullptr) {
        int dirs = libssh2_session_block_directions(session_);
        if (dirs & LIBSSH2_SESSION_BLOCK_INBOUND) want |= kWaitRead;
        if (dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) want |= kWaitWrite;
      }
      if (streaming_ && !reader_blocked_) want |= kWaitRead;
      // With the reader held back and nothing to send, incoming data must
      // stay in the socket until the queue has room again: the space
      // listener wakes this thread then.
      if (streaming_ && reader_blocked_ && !have_writes && !have_tasks) want = 0;
      waitSocket(sock_, want, waker_, 500ms);
    }
    if (channel_) libssh2_channel_free(channel_);
    channel_ = nullptr;
    if (queue_) queue_->close();
    if (session_) libssh2_session_free(session_);
    session_ = nullptr;
    std::lock_guard<std::mutex> lock(mu_);
    io_ended_ = true;
    if (!write_error_) write_error_ = Error::New(std::string(kErrClosed));
    cv_.notify_all();
  }

  // Runs queued set-up steps; returns true while one is still waiting.
  bool runTasks() {
    for (;;) {
      std::shared_ptr<Task> task;
      {
        std::lock_guard<std::mutex> lock(mu_);
        while (!tasks_.empty() && tasks_.front()->abandoned) tasks_.pop_front();
        if (tasks_.empty()) return false;
        task = tasks_.front();
      }
      int rc = task->step();
      if (rc == LIBSSH2_ERROR_EAGAIN) return true;
      std::lock_guard<std::mutex> lock(mu_);
      task->rc = rc;
      task->done = true;
      tasks_.pop_front();
      cv_.notify_all();
    }
  }

  void pumpRead() {
    if (!pending_.empty()) {
      size_t took = queue_->tryPush(
          reinterpret_cast<const uint8_t*>(pending_.data()), pending_.size());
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
      dropChannel();
      return;
    }
  }

  enum class Pump { kIdle, kBlocked, kMore };

  // Hands queued bytes to the channel until it would block, nothing is
  // left, or a round's worth went out (the read side gets its turn then).
  Pump pumpWrite() {
    size_t round = 0;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (outgoing_pos_ == outgoing_.size()) {
          if (incoming_.empty()) return Pump::kIdle;
          if (round >= kWriteRound) return Pump::kMore;
          outgoing_.swap(incoming_);
          incoming_.clear();
          outgoing_pos_ = 0;
          outgoing_left_ = outgoing_.size();
        }
      }
      while (outgoing_pos_ < outgoing_.size()) {
        ssize_t n = libssh2_channel_write(channel_, outgoing_.data() + outgoing_pos_,
                                          outgoing_.size() - outgoing_pos_);
        if (n == LIBSSH2_ERROR_EAGAIN) return Pump::kBlocked;
        std::lock_guard<std::mutex> lock(mu_);
        if (n < 0) {
          if (!write_error_) {
            write_error_ = n == LIBSSH2_ERROR_CHANNEL_CLOSED ||
                                   n == LIBSSH2_ERROR_CHANNEL_EOF_SENT ||
                                   n == LIBSSH2_ERROR_SOCKET_DISCONNECT ||
                                   n == LIBSSH2_ERROR_SOCKET_SEND
                               ? Error::New(std::string(kErrClosed))
                               : Error::New("запись в сессию: " + lastError());
          }
          outgoing_.clear();
          incoming_.clear();
          outgoing_pos_ = 0;
          outgoing_left_ = 0;
          cv_.notify_all();
          return Pump::kIdle;
        }
        outgoing_pos_ += n;
        outgoing_left_ = outgoing_.size() - outgoing_pos_;
        taken_ += n;
        round += n;
        cv_.notify_all();
      }
    }
  }

  std::thread io_;
  Waker waker_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Task>> tasks_;
  bool stopping_ = false;
  bool io_ended_ = false;
  std::string incoming_;       // written by the main sequence, not yet handed on
  size_t outgoing_left_ = 0;   // bytes of outgoing_ not yet taken
  Error write_error_;
  std::atomic<uint64_t> taken_{0};

  // io
  LIBSSH2_CHANNEL* channel_ = nullptr;
  std::shared_ptr<ByteQueue> queue_;
  bool streaming_ = false;
  bool reader_blocked_ = false;
  std::string pending_;     // read but not yet taken by the queue
  std::string outgoing_;    // being written to the channel
  size_t outgoing_pos_ = 0;
};

namespace {

// The Channel of the shell, over the connection's I/O thread.
class SshChannel : public Channel {
 public:
  explicit SshChannel(std::shared_ptr<SshCore> core) : core_(std::move(core)) {}
  ~SshChannel() override { close(); }

  Error write(std::string_view bytes) override { return core_->write(bytes); }
  uint64_t bytesTaken() const override { return core_->taken(); }
  ByteQueue& output() override { return *queue_; }
  std::shared_ptr<ByteQueue> queue() const { return queue_; }
  void close() override {
    if (closed_) return;
    closed_ = true;
    core_->closeChannel();
  }

 private:
  std::shared_ptr<SshCore> core_;
  // Shared with the I/O thread, which may still hold it after a close
  // that ran out of time.
  std::shared_ptr<ByteQueue> queue_ = std::make_shared<ByteQueue>();
  bool closed_ = false;
};

}  // namespace

Connection::Connection(std::shared_ptr<SshCore> core) : core_(std::move(core)) {}

Connection::~Connection() { close(); }

void Connection::close() {
  if (core_) core_->shutdown();
}

std::pair<std::unique_ptr<Connection>, Error> dialRouter(
    const std::string& host, const std::string& port, const std::string& user,
    const std::string& password) {
  initLibrary();
  std::string h, p;
  if (Error err = splitHostPort(host + ":" + port, &h, &p)) return {nullptr, err};

  SocketHandle sock = kNoSocket;
  if (Error err = connectTcp(h, p, kConnectLimit, &sock)) return {nullptr, err};
  auto core = std::make_shared<SshCore>(sock);
  core->start();
  auto conn = std::make_unique<Connection>(core);
  const auto deadline = Clock::now() + kLoginLimit;
  std::string detail;

  const std::string known_hosts = knownHostsPath();
  const std::string label = hostLabel(h, p);
  const std::string prefer = hostKeyMethodPref(preferredKeyType(known_hosts, label));

  int rc = core->call(
      [&]() -> int {
        if (!core->session_) {
          core->session_ = libssh2_session_init();
          if (!core->session_) return LIBSSH2_ERROR_ALLOC;
          libssh2_session_set_blocking(core->session_, 0);
          if (!prefer.empty()) {
            libssh2_session_method_pref(core->session_, LIBSSH2_METHOD_HOSTKEY,
                                        prefer.c_str());
          }
        }
        int r = libssh2_session_handshake(core->session_,
                                          static_cast<libssh2_socket_t>(core->sock_));
        if (r < 0 && r != LIBSSH2_ERROR_EAGAIN) detail = core->lastError();
        return r;
      },
      deadline);
  if (rc != 0) {
    if (rc == LIBSSH2_ERROR_TIMEOUT && detail.empty()) {
      detail = "сервер не ответил на приветствие SSH";
    }
    return {nullptr, Error::New("SSH-рукопожатие с " + host + ":" + port +
                                " не удалось: " + detail)};
  }

  HostKey key;
  core->call(
      [&]() -> int {
        size_t len = 0;
        int type = 0;
        const char* blob = libssh2_session_hostkey(core->session_, &len, &type);
        if (blob) key.blob.assign(blob, len);
        return 0;
      },
      deadline);
  key.type = keyTypeOfBlob(key.blob);
  std::string announce;
  if (Error err = checkHostKey(known_hosts, label, key, &announce)) {
    return {nullptr, err};
  }
  if (!announce.empty()) {
    std::string line = announce + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

  rc = core->call(
      [&]() -> int {
        int r = libssh2_userauth_password_ex(
            core->session_, user.data(), static_cast<unsigned>(user.size()),
            password.data(), static_cast<unsigned>(password.size()), nullptr);
        if (r < 0 && r != LIBSSH2_ERROR_EAGAIN) detail = core->lastError();
        return r;
      },
      deadline);
  if (rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED ||
      rc == LIBSSH2_ERROR_PASSWORD_EXPIRED) {
    return {nullptr, Error::New("вход отклонён: неверный пароль пользователя " + user)};
  }
  if (rc != 0) {
    if (rc == LIBSSH2_ERROR_TIMEOUT && detail.empty()) detail = "время ожидания истекло";
    return {nullptr, Error::New("вход по паролю не удался: " + detail)};
  }
  return {std::move(conn), Error()};
}

std::pair<std::unique_ptr<shell>, Error> newShell(Connection& connection,
                                                  ShellTimings timings) {
  SshCore& core = connection.core();
  const auto deadline = Clock::now() + kLoginLimit;
  LIBSSH2_CHANNEL* channel = nullptr;
  std::string detail;

  auto failed = [&](const char* what, int rc) {
    if (rc == LIBSSH2_ERROR_TIMEOUT && detail.empty()) detail = "время ожидания истекло";
    return std::pair<std::unique_ptr<shell>, Error>(
        nullptr, Error::New(std::string(what) + ": " + detail));
  };

  int rc = core.call(
      [&]() -> int {
        channel = libssh2_channel_open_session(core.session_);
        if (channel) return 0;
        int r = libssh2_session_last_errno(core.session_);
        if (r != LIBSSH2_ERROR_EAGAIN) detail = core.lastError();
        return r == 0 ? LIBSSH2_ERROR_CHANNEL_FAILURE : r;
      },
      deadline);
  if (rc != 0) return failed("не удалось открыть сеанс SSH", rc);

  // Standard error of the session is read and thrown away; the terminal
  // request's outcome is ignored: a router that refuses it still gets a
  // shell.
  core.call(
      [&]() -> int {
        return libssh2_channel_handle_extended_data2(
            channel, LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
      },
      deadline);
  core.call(
      [&]() -> int {
        return libssh2_channel_request_pty_ex(channel, "vt100", 5, kPtyModes,
                                              sizeof kPtyModes, 250, 200, 2000,
                                              1600);
      },
      deadline);
  rc = core.call(
      [&]() -> int {
        int r = libssh2_channel_shell(channel);
        if (r < 0 && r != LIBSSH2_ERROR_EAGAIN) detail = core.lastError();
        return r;
      },
      deadline);
  if (rc != 0) return failed("не удалось запустить оболочку на роутере", rc);

  auto ssh_channel = std::make_unique<SshChannel>(
      std::static_pointer_cast<SshCore>(core.shared_from_this()));
  std::shared_ptr<ByteQueue> queue = ssh_channel->queue();
  core.call(
      [&]() -> int {
        core.startStreaming(channel, queue);
        return 0;
      },
      deadline);

  auto sh = std::make_unique<shell>(std::move(ssh_channel), timings);
  std::this_thread::sleep_for(timings.before_exec_sh);
  sh->type("exec sh\n");
  std::this_thread::sleep_for(timings.after_exec_sh);
  sh->type("stty -echo 2>/dev/null\n");
  std::this_thread::sleep_for(timings.after_stty);
  sh->drainFor(timings.initial_discard);
  return {std::move(sh), Error()};
}

}  // namespace torlen
