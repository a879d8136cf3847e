// HTTP/1.1 message handling of the service: parsing a request head that has
// been read completely, and formatting a response.  Every response closes
// its connection, so there is no keep-alive or pipelining state here.  Pure
// functions; any thread may call them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace svc {

/// Largest request head (request line and header fields) that is accepted.
inline constexpr size_t kMaxHeadBytes = 8 * 1024;
/// Largest request body that is accepted; larger ones get 413.
inline constexpr size_t kMaxBodyBytes = 64 * 1024;

struct Request {
  std::string method;  // e.g. "GET"
  std::string target;  // as sent, query included
  std::string path;    // target without its query
  std::vector<std::pair<std::string, std::string>> headers;  // names lower case
  size_t contentLength = 0;
  bool expectContinue = false;  // "Expect: 100-continue" was sent
  std::string body;

  /// The value of the first header field named `name` (lower case), or
  /// nullptr.
  const std::string* header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra fields
};

/// Parses `head`, the bytes of a request up to and including the blank line
/// that ends its header fields.  Returns 0 and fills `req` (all but the body)
/// when the head is well formed, else the status to answer with: 400 for a
/// malformed head, 413 for a declared body over kMaxBodyBytes, 501 for a
/// transfer coding, 505 for an HTTP version other than 1.0 and 1.1.
int parseRequestHead(std::string_view head, Request* req);

/// The complete response message, with Content-Length and
/// "Connection: close".
std::string formatResponse(const Response& resp);

/// The standard reason phrase of `status` ("Unknown" for others).
const char* reasonPhrase(int status);

/// A response whose body is {"error":"<message>"}.
Response errorResponse(int status, std::string_view message);

}  // namespace svc
