#include "remote/ssh.h"

#include <libssh2.h>

#include <mutex>

#include "remote/channel_pump.h"
#include "remote/hostport.h"
#include "remote/io_thread.h"
#include "remote/known_hosts.h"
#include "remote/net.h"
#include "util/debug.h"

namespace torlen {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kCloseStepLimit = 2s;

// Algorithm preferences.  A router's processor (MIPS, no AES instructions)
// decrypts everything the upload sends: ChaCha20-Poly1305 costs it about
// half of what AES-CTR with an HMAC does, and AES-GCM is still cheaper than
// AES-CTR with a separate MAC, so the ciphers go in that order, with the
// older ones last for old routers.  Encrypt-then-MAC is the sounder
// construction, so those MACs come first.  libssh2 drops names it does not
// know.  Key exchange and host keys stay as libssh2 orders them, except
// that a host key type already stored for the router is asked for first.
constexpr const char* kCiphers =
    "chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,"
    "aes256-gcm@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr,"
    "aes256-cbc,rijndael-cbc@lysator.liu.se,aes192-cbc,aes128-cbc,3des-cbc";
constexpr const char* kMacs =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,"
    "hmac-sha1-etm@openssh.com,hmac-sha2-256,hmac-sha2-512,hmac-sha1,"
    "hmac-sha1-96,hmac-md5,hmac-md5-96";

// The encoded terminal modes: ECHO (53) = 0, then the end opcode.
constexpr char kPtyModes[] = {53, 0, 0, 0, 0, 0};

void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

static_assert(IoThread::kAgain == LIBSSH2_ERROR_EAGAIN);
static_assert(IoThread::kTimedOut == LIBSSH2_ERROR_TIMEOUT);
static_assert(IoThread::kStopped == LIBSSH2_ERROR_SOCKET_DISCONNECT);

}  // namespace

// One SSH session and its socket, owned by the I/O thread: the session and
// the channel are touched only in steps run by call() and in the thread's
// turn.
class SshSession {
 public:
  // `setUpLimit` bounds opening the terminal, as the login is bounded.
  SshSession(SocketHandle sock, std::chrono::milliseconds setUpLimit)
      : setUpLimit(setUpLimit), sock_(sock) {
    io_ = std::make_unique<IoThread>(
        sock_, [this](bool steps_waiting) { return turn(steps_waiting); },
        [this] { release(); });
  }
  const std::chrono::milliseconds setUpLimit;

  ~SshSession() {
    shutdown();
    io_.reset();
    closeSocket(sock_);
  }

  // Runs step on the I/O thread (see IoThread::call).  The step gets the
  // session, created on first use.
  int call(const std::function<int(LIBSSH2_SESSION*)>& step,
           Clock::time_point deadline) {
    return io_->call([&]() -> int { return step(session_); }, deadline);
  }

  // The text of the session's last error; in a step only.
  std::string lastError() const {
    char* msg = nullptr;
    int len = 0;
    if (session_) libssh2_session_last_error(session_, &msg, &len, 0);
    return msg ? std::string(msg, len) : std::string("неизвестная ошибка");
  }

  // Creates the session with the algorithm preferences; in a step only.
  int create(const std::string& hostkey_pref) {
    if (session_) return 0;
    session_ = libssh2_session_init();
    if (!session_) return LIBSSH2_ERROR_ALLOC;
    libssh2_session_set_blocking(session_, 0);
    libssh2_session_method_pref(session_, LIBSSH2_METHOD_CRYPT_CS, kCiphers);
    libssh2_session_method_pref(session_, LIBSSH2_METHOD_CRYPT_SC, kCiphers);
    libssh2_session_method_pref(session_, LIBSSH2_METHOD_MAC_CS, kMacs);
    libssh2_session_method_pref(session_, LIBSSH2_METHOD_MAC_SC, kMacs);
    if (!hostkey_pref.empty()) {
      libssh2_session_method_pref(session_, LIBSSH2_METHOD_HOSTKEY,
                                  hostkey_pref.c_str());
    }
    return 0;
  }

  SocketHandle socket() const { return sock_; }
  ChannelPump& pump() { return pump_; }

  // Closes the terminal channel after the queued writes went out, within a
  // bound.
  void closeChannel() {
    // The channel is closed whether or not the queued writes went out in
    // time: the terminal is done with either way.
    static_cast<void>(pump_.flush(kCloseStepLimit));
    io_->call(
        [this]() -> int {
          if (!pump_.attached()) return 0;
          int rc = libssh2_channel_close(pump_channel_);
          if (rc == LIBSSH2_ERROR_EAGAIN) return rc;
          pump_.end();
          pump_channel_ = nullptr;
          return 0;
        },
        Clock::now() + kCloseStepLimit);
  }

  // Starts pumping channel into queue; in a step only.
  void attach(LIBSSH2_CHANNEL* channel, std::shared_ptr<ByteQueue> queue) {
    pump_channel_ = channel;
    pump_.attach(session_, channel, std::move(queue));
  }

  // Disconnects and stops the I/O thread, within bounds.  Idempotent.
  void shutdown() {
    if (stopped_) return;
    stopped_ = true;
    io_->call(
        [this]() -> int {
          if (!session_) return 0;
          pump_.end();
          pump_channel_ = nullptr;
          int rc = libssh2_session_disconnect(session_, "closed");
          return rc == LIBSSH2_ERROR_EAGAIN ? rc : 0;
        },
        Clock::now() + kCloseStepLimit);
    // A call stuck on a dead peer fails once the socket is shut down.
    io_->stop(kCloseStepLimit, [this] { shutdownSocket(sock_); });
  }

 private:
  int turn(bool steps_waiting) {
    int want = 0;
    if (session_) {
      int dirs = libssh2_session_block_directions(session_);
      if (dirs & LIBSSH2_SESSION_BLOCK_INBOUND) want |= kWaitRead;
      if (dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) want |= kWaitWrite;
    }
    int w = pump_.pump(steps_waiting, want);
    return w < 0 ? IoThread::kTurnAgain : w;
  }

  // The I/O thread's last act: frees the channel and the session.
  //
  // libssh2 frees nothing while a channel still waits for the peer's answer
  // to its close and the socket could yet bring it (a router that hangs, or
  // one slower than the close's limit): the free returns "again".  The
  // session is over by now, so the socket is shut down, the wait fails at
  // once and the second free completes.
  void release() {
    pump_.end();
    pump_channel_ = nullptr;
    if (session_ && libssh2_session_free(session_) == LIBSSH2_ERROR_EAGAIN) {
      shutdownSocket(sock_);
      static_cast<void>(libssh2_session_free(session_));
    }
    session_ = nullptr;
  }

  SocketHandle sock_;
  LIBSSH2_SESSION* session_ = nullptr;     // I/O thread
  LIBSSH2_CHANNEL* pump_channel_ = nullptr;  // I/O thread
  ChannelPump pump_{[this] { io_->wake(); }};
  bool stopped_ = false;                   // main sequence
  std::unique_ptr<IoThread> io_;           // last: its thread uses the rest
};

namespace {

// The Channel of the shell, over the connection's I/O thread.
class SshChannel : public Channel {
 public:
  SshChannel(std::shared_ptr<SshSession> session, std::shared_ptr<ByteQueue> queue)
      : session_(std::move(session)), queue_(std::move(queue)) {}
  ~SshChannel() override { close(); }

  Error write(std::string_view bytes) override { return session_->pump().write(bytes); }
  uint64_t bytesTaken() const override { return session_->pump().taken(); }
  ByteQueue& output() override { return *queue_; }
  void close() override {
    if (closed_) return;
    closed_ = true;
    session_->closeChannel();
  }

 private:
  std::shared_ptr<SshSession> session_;
  std::shared_ptr<ByteQueue> queue_;  // shared with the pump
  bool closed_ = false;
};

std::string methodName(LIBSSH2_SESSION* s, int type) {
  const char* name = libssh2_session_methods(s, type);
  return name ? name : "";
}

}  // namespace

Connection::Connection(std::shared_ptr<SshSession> session)
    : session_(std::move(session)) {}

Connection::~Connection() { close(); }

void Connection::close() {
  if (session_) session_->shutdown();
}

namespace {

// The failure of a set-up step: what failed, then libssh2's words, or the
// deadline's when the step ran out of time.
// The kind follows the code: the deadline passed (kTimeout), or the
// connection ended under the step (kClosed).
Error stepFailed(std::string what, int rc, std::string detail,
                 const char* timeout_detail = "время ожидания истекло") {
  Error::Kind kind = Error::Kind::kFailed;
  if (rc == IoThread::kTimedOut) {
    kind = Error::Kind::kTimeout;
    if (detail.empty()) detail = timeout_detail;
  } else if (rc == IoThread::kStopped) {
    kind = Error::Kind::kClosed;
    if (detail.empty()) detail = "соединение закрыто";
  }
  return Error::New(kind, std::move(what) + ": " + detail);
}

Error openChannel(SshSession& s, Clock::time_point deadline, LIBSSH2_CHANNEL** out) {
  std::string detail;
  int rc = s.call(
      [&](LIBSSH2_SESSION* session) -> int {
        *out = libssh2_channel_open_session(session);
        if (*out) return 0;
        int r = libssh2_session_last_errno(session);
        if (r != LIBSSH2_ERROR_EAGAIN) detail = s.lastError();
        return r == 0 ? LIBSSH2_ERROR_CHANNEL_FAILURE : r;
      },
      deadline);
  return rc == 0 ? Error() : stepFailed("не удалось открыть сеанс SSH", rc, detail);
}

// Standard error of the channel is read and thrown away, and a terminal is
// asked for.  Neither outcome stops the set-up: a router that refuses the
// terminal still gets a shell, and the mode switch fails only with a dead
// connection or a passed deadline, which the shell request then reports.
void requestTerminal(SshSession& s, LIBSSH2_CHANNEL* channel, Clock::time_point deadline) {
  (void)s.call(
      [&](LIBSSH2_SESSION*) -> int {
        return libssh2_channel_handle_extended_data2(
            channel, LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
      },
      deadline);
  (void)s.call(
      [&](LIBSSH2_SESSION*) -> int {
        return libssh2_channel_request_pty_ex(channel, "vt100", 5, kPtyModes,
                                              sizeof kPtyModes, 250, 200, 2000,
                                              1600);
      },
      deadline);
}

Error requestShell(SshSession& s, LIBSSH2_CHANNEL* channel, Clock::time_point deadline) {
  std::string detail;
  int rc = s.call(
      [&](LIBSSH2_SESSION*) -> int {
        int r = libssh2_channel_shell(channel);
        if (r < 0 && r != LIBSSH2_ERROR_EAGAIN) detail = s.lastError();
        return r;
      },
      deadline);
  return rc == 0 ? Error() : stepFailed("не удалось запустить оболочку на роутере", rc, detail);
}

// Starts moving the channel's bytes.  The step cannot fail, but it may
// never run (the deadline passed, the connection was stopped): then no
// output would ever arrive, so that is the shell's failure too.
Error startPump(SshSession& s, LIBSSH2_CHANNEL* channel, std::shared_ptr<ByteQueue> queue,
                Clock::time_point deadline) {
  int rc = s.call(
      [&](LIBSSH2_SESSION*) -> int {
        s.attach(channel, queue);
        return 0;
      },
      deadline);
  return rc == 0 ? Error() : stepFailed("не удалось запустить оболочку на роутере", rc, "");
}

}  // namespace

Error Connection::openTerminal(std::unique_ptr<Channel>* out) {
  SshSession& s = *session_;
  const auto deadline = Clock::now() + s.setUpLimit;
  LIBSSH2_CHANNEL* channel = nullptr;
  if (Error err = openChannel(s, deadline, &channel)) return err;
  requestTerminal(s, channel, deadline);
  if (Error err = requestShell(s, channel, deadline)) return err;
  auto queue = std::make_shared<ByteQueue>();
  if (Error err = startPump(s, channel, queue, deadline)) return err;
  *out = std::make_unique<SshChannel>(session_, queue);
  return Error();
}

namespace {

// The address to connect to: the host and the port number.  The port
// actually connected to names the router in the known-hosts file: "ssh",
// "022" and "22" are one router.
Error routerAddress(const std::string& host, const std::string& port, std::string* h,
                    std::string* number) {
  std::string named;
  if (Error err = splitHostPort(host + ":" + port, h, &named)) return err;
  return resolvePort(host, named, number);
}

// The SSH handshake, with a host key type already stored for the router
// asked for first.  With the debug switch on, one trace line names the
// negotiated algorithms.
Error handshake(SshSession& s, const std::string& prefer, const std::string& shown,
                Clock::time_point deadline) {
  std::string detail;
  std::string negotiated;
  int rc = s.call([&](LIBSSH2_SESSION*) -> int { return s.create(prefer); }, deadline);
  if (rc == 0) {
    rc = s.call(
        [&](LIBSSH2_SESSION* session) -> int {
          int r = libssh2_session_handshake(session,
                                            static_cast<libssh2_socket_t>(s.socket()));
          if (r < 0 && r != LIBSSH2_ERROR_EAGAIN) detail = s.lastError();
          if (r == 0) {
            negotiated = "[dbg] ssh kex=" + methodName(session, LIBSSH2_METHOD_KEX) +
                         " hostkey=" + methodName(session, LIBSSH2_METHOD_HOSTKEY) +
                         " cipher=" + methodName(session, LIBSSH2_METHOD_CRYPT_CS) +
                         " mac=" + methodName(session, LIBSSH2_METHOD_MAC_CS) + "\n";
          }
          return r;
        },
        deadline);
  }
  if (rc != 0) {
    return stepFailed("SSH-рукопожатие с " + shown + " не удалось", rc, detail,
                      "сервер не ответил на приветствие SSH");
  }
  if (debugSwitch()) traceLine(negotiated);
  return Error();
}

// The router's host key against the known-hosts file (trust on first use).
// A key that cannot be read (the session died, the deadline passed) fails
// here, in this step's words.
Error verifyHostKey(SshSession& s, const std::string& known_hosts, const std::string& label,
                    Clock::time_point deadline, std::string* notice) {
  HostKey key;
  const int rc = s.call(
      [&](LIBSSH2_SESSION* session) -> int {
        size_t len = 0;
        int type = 0;
        const char* blob = libssh2_session_hostkey(session, &len, &type);
        if (blob) key.blob.assign(blob, len);
        return 0;
      },
      deadline);
  if (rc != 0) {
    return stepFailed("не удалось получить ключ SSH роутера " + label, rc, "");
  }
  // No key, or one of no known shape: checkHostKey says so.
  key.type = keyTypeOfBlob(key.blob);
  return checkHostKey(known_hosts, label, key, notice);
}

Error logIn(SshSession& s, const std::string& user, const std::string& password,
            Clock::time_point deadline) {
  std::string detail;
  int rc = s.call(
      [&](LIBSSH2_SESSION* session) -> int {
        int r = libssh2_userauth_password_ex(
            session, user.data(), static_cast<unsigned>(user.size()),
            password.data(), static_cast<unsigned>(password.size()), nullptr);
        if (r < 0 && r != LIBSSH2_ERROR_EAGAIN) detail = s.lastError();
        return r;
      },
      deadline);
  if (rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED || rc == LIBSSH2_ERROR_PASSWORD_EXPIRED) {
    return Error::New(Error::Kind::kRefused,
                      "вход отклонён: неверный пароль пользователя " + user);
  }
  return rc == 0 ? Error() : stepFailed("вход по паролю не удался", rc, detail);
}

}  // namespace

Error dialRouter(const std::string& host, const std::string& port, const std::string& user,
                 const std::string& password, std::unique_ptr<Connection>* connection,
                 std::string* key_notice, const DialLimits& limits) {
  initLibrary();
  key_notice->clear();
  std::string h, p;
  if (Error err = routerAddress(host, port, &h, &p)) return err;
  SocketHandle sock = kNoSocket;
  if (Error err = connectTcp(h, p, limits.connect, &sock)) return err;
  auto session = std::make_shared<SshSession>(sock, limits.login);
  auto conn = std::make_unique<Connection>(session);
  const auto deadline = Clock::now() + limits.login;
  const std::string known_hosts = knownHostsPath();
  const std::string label = hostLabel(h, p);
  const std::string prefer = hostKeyMethodPref(preferredKeyType(known_hosts, label));
  if (Error err = handshake(*session, prefer, host + ":" + port, deadline)) return err;
  if (Error err = verifyHostKey(*session, known_hosts, label, deadline, key_notice)) return err;
  if (Error err = logIn(*session, user, password, deadline)) return err;
  *connection = std::move(conn);
  return Error();
}

}  // namespace torlen
