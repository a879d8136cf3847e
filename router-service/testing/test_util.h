// Helpers shared by the service's tests: a scratch directory and a raw
// HTTP exchange over a local TCP connection.  Test code only.
#pragma once

#include <string>

namespace svc::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// Sends `raw` to 127.0.0.1:`port` and returns everything the server
/// writes until it closes the connection or `timeoutMs` passes.
std::string httpExchange(int port, const std::string& raw, int timeoutMs = 5000);

/// The status code of a raw response, or 0.
int statusOf(const std::string& response);

/// The body of a raw response.
std::string bodyOf(const std::string& response);

std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);
/// Permission bits of a file, or -1.
int modeOf(const std::string& path);

}  // namespace svc::testing
