// Helpers of test_util.h.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "test_util.h"

namespace svc::testing {

TempDir::TempDir() {
  // mkdtemp writes the final name over the X's, so this must be a writable array; path_ copies the
  // result before the array goes away.
  char tmpl[] = "/tmp/router_service_test.XXXXXX";
  path_ = mkdtemp(tmpl);
}

TempDir::~TempDir() {
  std::string cmd = "rm -rf '" + path_ + "'";
  // A failed removal is ignored; the empty branch only uses up system()'s result.
  if (system(cmd.c_str()) != 0) {
  }
}

std::string httpExchange(int port, const std::string& raw, int timeoutMs) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return out;
  }
  size_t sent = 0;
  while (sent < raw.size()) {
    // send may take only part of the data, hence the loop. Without MSG_NOSIGNAL, a server that
    // closes early would end the test process with SIGPIPE.
    ssize_t n = send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
    // Only the sending stops here: a reply the server wrote before closing can still be read
    // below.
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  // One deadline covers the whole reply, counted from the end of sending. Each poll gets just the
  // time left, so a server that trickles bytes cannot extend it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

int statusOf(const std::string& response) {
  // The prefix takes 9 characters and the code 3, so 12 is the shortest usable response.
  if (response.compare(0, 9, "HTTP/1.1 ") != 0 || response.size() < 12) return 0;
  return atoi(response.substr(9, 3).c_str());
}

std::string bodyOf(const std::string& response) {
  size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? "" : response.substr(at + 4);
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

int modeOf(const std::string& path) {
  struct stat st;
  // The mask drops the file type bits, so the result compares directly with a value such as 0600.
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace svc::testing
