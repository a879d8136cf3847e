// The HTTP listener: one thread runs an event loop over the listening
// socket and every open connection, so a slow or silent client never holds
// up another.  Each connection carries one request and gets one response;
// the request must arrive completely within the request deadline, otherwise
// the client gets 408 and is dropped.  Open connections are capped; beyond
// the cap new ones are closed at once.  Implemented in server-posix.cc.
//
// serve() runs on one thread; stop() may be called from any thread and from
// a signal handler.
#pragma once

#include <functional>
#include <string>

#include "http.h"
#include "log.h"

namespace svc {

struct ServerOptions {
  std::string listen = "0.0.0.0:8090";  // IPv4 address and port; port 0 picks a free one
  int requestTimeoutMs = 10000;          // whole request, from accept to its last byte
  int writeTimeoutMs = 10000;            // whole response
  int maxConnections = 64;
};

class Server {
 public:
  /// `handler` answers one complete request and may leave a remark for the
  /// log line in its second argument.
  using Handler = std::function<Response(const Request&, std::string*)>;

  Server(Handler handler, Log* log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Binds and listens.  Fails on a malformed address or a busy port.
  bool listen(const ServerOptions& options, std::string* err);

  /// The bound port; valid after listen().
  int port() const { return port_; }

  /// Serves until stop() is called.
  void serve();

  /// Makes serve() return soon.  Async-signal-safe.
  void stop();

 private:
  struct Conn;
  void acceptAll();
  void onReadable(Conn& c);
  void onWritable(Conn& c);
  void respond(Conn& c, const Response& resp, const std::string& note);

  Handler handler_;
  Log* log_;
  ServerOptions options_;
  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int port_ = 0;
  struct State;
  State* state_ = nullptr;
};

/// Splits "ADDR:PORT" (ADDR may be empty for all addresses) into its parts.
bool parseListenAddress(const std::string& text, std::string* addr, int* port);

}  // namespace svc
