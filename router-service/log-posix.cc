/*
 * Appends time-stamped lines to a descriptor that is standard error until open() succeeds. The
 * complete line is built in memory first, so it normally goes out in one write.
 */
#include "log.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace svc {

Log::~Log() {
  // Descriptors up to 2 are the standard streams and stay open.
  if (fd_ > 2) close(fd_);
}

bool Log::open(const std::string& path, std::string* err) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) {
    *err = path + ": " + strerror(errno);
    return false;
  }
  // The old file is closed only after the new one has opened, so a failure keeps the previous
  // destination.
  if (fd_ > 2) close(fd_);
  fd_ = fd;
  return true;
}

void Log::line(std::string_view text) {
  char stamp[32];
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &tm);
  std::string out = stamp;
  for (char c : text) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
  out.push_back('\n');
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = write(fd_, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a log that cannot be written must not stop the service
    done += static_cast<size_t>(n);
  }
}

}  // namespace svc
