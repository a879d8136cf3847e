// The SSH connection to the router and the terminal session channel on it.
//
// Every libssh2 call of a connection is made on that connection's own I/O
// thread (IoThread), which owns the session in non-blocking mode: it runs
// the set-up steps the main sequence hands it, and pumps the terminal
// channel's bytes both ways (ChannelPump).  The main sequence calls
// everything here; nothing is meant to be called from other threads.  What
// is typed on the router, and when, is the shell's business (shell.h).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "remote/channel.h"
#include "util/error.h"

namespace torlen {

class SshSession;

/// An authenticated SSH connection.  Closed by close() or on destruction.
class Connection {
 public:
  explicit Connection(std::shared_ptr<SshSession> session);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// Opens the session channel, requests the terminal (a refusal does not
  /// stop the set-up), starts the router's shell and starts moving the
  /// channel's output into its queue, which becomes *channel.  Failures
  /// carry libssh2's words.
  Error openTerminal(std::unique_ptr<Channel>* channel);

  /// Disconnects and stops the I/O thread, each within a short bound.
  /// Idempotent.
  void close();

 private:
  std::shared_ptr<SshSession> session_;
};

/// How long dialRouter waits.  The defaults are the installer's; tests
/// shorten them.
struct DialLimits {
  /// The TCP connection, name resolution included.
  std::chrono::milliseconds connect{15000};
  /// The handshake, the host key check and the login together; again,
  /// opening the terminal (Connection::openTerminal).  They have
  /// no limit of their own on the wire; this bound only keeps a peer that
  /// accepts TCP but never speaks SSH from hanging the installer.
  std::chrono::milliseconds login{60000};
};

/// Connects to host:port (joined as given, then split as a standard
/// host:port splitter does; the TCP connection and then the handshake with
/// the login each within its limit), verifies the router's host key against the
/// installer's known-hosts file (trust on first use) and logs in with the
/// password, the only authentication method tried; the connection becomes
/// *connection.  With the debug switch on, one trace line names the
/// negotiated algorithms.
///
/// *key_notice gets a one-line announcement (without line end) when the
/// router's host key was seen for the first time and stored, also when a
/// later step fails; it stays empty otherwise.
Error dialRouter(const std::string& host, const std::string& port, const std::string& user,
                 const std::string& password, std::unique_ptr<Connection>* connection,
                 std::string* key_notice, const DialLimits& limits = {});

}  // namespace torlen
