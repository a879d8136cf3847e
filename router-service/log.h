// The request log: one line per request (and a few start-up lines),
// prefixed with the UTC time, appended with a single write so that lines
// from this process and from whoever else appends to the file (the init
// script sends the service's standard output there) never interleave.
// Used by the server's one thread; open() before the server starts.
#pragma once

#include <string>
#include <string_view>

namespace svc {

class Log {
 public:
  Log() = default;
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  /// Appends to `path` (created 0640 when missing) from now on.  Until then,
  /// and when this fails, lines go to standard error.
  bool open(const std::string& path, std::string* err);

  /// Writes "<time> <text>\n"; control characters in `text` become '?'.
  void line(std::string_view text);

 private:
  int fd_ = 2;
};

}  // namespace svc
