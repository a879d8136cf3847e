// The progress line of a long upload on the operator's terminal: percentage,
// megabytes taken by the channel of the total, speed and time left, redrawn
// in place and removed when the upload ends.  Main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace torlen {

/// Text of the line for `taken` of `total` bytes after `elapsed`.
std::string progressText(uint64_t taken, uint64_t total,
                         std::chrono::duration<double> elapsed);

/// Observer of an upload (UploadProgress::report) that draws on standard
/// error.
class UploadProgressLine {
 public:
  void operator()(uint64_t taken, uint64_t total, bool done);

 private:
  bool started_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace torlen
