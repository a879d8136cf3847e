// For tests: the debug switch on and every trace line collected, for as
// long as a TraceCapture lives; both are put back when it ends, also when
// an assertion leaves the test early.  Use it as a fixture member.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "util/debug.h"

namespace torlen {

class TraceCapture {
 public:
  TraceCapture() {
    text().clear();
    setDebugSwitch(true);
    setTraceSink([](std::string_view line) { text() += line; });
  }
  ~TraceCapture() {
    setDebugSwitch(false);
    setTraceSink(nullptr);
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  /// The trace lines handed over so far, each with its line feed.
  static std::string& text() {
    static std::string lines;
    return lines;
  }
};

/// A fixture for tests of what the trace shows.
class Traced : public ::testing::Test {
 protected:
  std::string trace() const { return TraceCapture::text(); }
  TraceCapture capture_;
};

}  // namespace torlen
