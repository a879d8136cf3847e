// The SSH connection to the router and the terminal session on it.
//
// Every libssh2 call of a connection is made on that connection's own I/O
// thread, which owns the session in non-blocking mode: it runs the set-up
// steps the main sequence hands it, moves the session's output into the
// shell's output queue (and stops reading while the queue is full, which
// holds the router back through the channel's flow control), and performs
// the writes that the main sequence queues, packing the waiting bytes into
// large channel writes.  The main sequence calls everything here; nothing
// is meant to be called from other threads.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "remote/shell.h"
#include "util/error.h"

namespace torlen {

class SshCore;

/// An authenticated SSH connection.  Closed by close() or on destruction.
class Connection {
 public:
  explicit Connection(std::shared_ptr<SshCore> core);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// Disconnects and stops the I/O thread, each within a short bound.
  /// Idempotent.
  void close();

  SshCore& core() { return *core_; }

 private:
  std::shared_ptr<SshCore> core_;
};

/// Connects to host:port (joined as given, then split as a standard
/// host:port splitter does; the TCP connection, name resolution included,
/// is bounded to 15 s), verifies the router's host key against the
/// installer's known-hosts file (trust on first use) and logs in with the
/// password, the only authentication method tried.
std::pair<std::unique_ptr<Connection>, Error> dialRouter(
    const std::string& host, const std::string& port, const std::string& user,
    const std::string& password);

/// Opens the session channel, requests the terminal, starts the router's
/// command interface, switches it to the POSIX shell with echo off and
/// discards what the switch printed.
std::pair<std::unique_ptr<shell>, Error> newShell(Connection& connection,
                                                  ShellTimings timings = {});

}  // namespace torlen
