#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "remote/test_shell.h"
#include "util/test_support.h"
#include "remote/shell.h"
#include "util/debug.h"
#include "util/trace_capture.h"

namespace torlen {
namespace {

using namespace std::chrono_literals;

// The router's decoder: after the end-of-input byte it prints the marker
// with the given exit status, then the next prompt.
FakeChannel::Responder decoderExits(const std::string& status) {
  return [status](FakeChannel& c, const std::string& written) {
    if (written == "\x04") c.feed("__TRX__END" + status + "\r\n/ # ", 5ms);
  };
}

// Base64 of the content as the system's own base64 tool writes it.
std::string referenceBase64(const std::string& content) {
  TempDir dir;
  writeFile(dir.file("in"), content);
  return commandOutput("base64 -w0 '" + dir.file("in") + "'");
}

std::string content(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 256);
  return s;
}

TEST(StreamFile, FramesTheContentIntoThousandCharacterLines) {
  struct Case {
    size_t bytes;
    std::vector<size_t> line_lengths;
  };
  const Case cases[] = {
      {0, {}},
      {1, {4}},
      {750, {1000}},
      {751, {1000, 4}},
      {1325, {1000, 768}},
      {3000, {1000, 1000, 1000, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bytes=" + std::to_string(c.bytes));
    TestShell bed;
    bed.channel->setResponder(decoderExits("0"));
    const std::string data = content(c.bytes);
    Error err = bed.sh->streamFile(data, "/opt/etc/init.d/S99torlen");
    ASSERT_TRUE(err.ok()) << err.text();

    std::vector<std::string> w = bed.channel->writes();
    ASSERT_EQ(w.size(), c.line_lengths.size() + 2);
    EXPECT_EQ(w.front(),
              "base64 -d > /opt/etc/init.d/S99torlen || { cat > /dev/null; false; }; "
              "echo \"__TRX__\"\"END\"$?\n");
    std::string joined;
    for (size_t i = 0; i < c.line_lengths.size(); ++i) {
      const std::string& line = w[i + 1];
      ASSERT_EQ(line.size(), c.line_lengths[i] + 1) << "line " << i;
      EXPECT_EQ(line.back(), '\n');
      EXPECT_EQ(line.find('\r'), std::string::npos);
      joined += line.substr(0, line.size() - 1);
    }
    EXPECT_EQ(w.back(), "\x04");
    EXPECT_EQ(joined, referenceBase64(data));
  }
}

TEST(StreamFile, DecoderStatusDecidesTheOutcome) {
  struct Case {
    const char* name;
    std::string status;
    std::string want_error;
  };
  const Case cases[] = {
      {"written", "0", ""},
      {"target not writable", "1",
       "не удалось записать /opt/tmp/trx_import.json на роутере (код 1)"},
      {"decoder killed", "137",
       "не удалось записать /opt/tmp/trx_import.json на роутере (код 137)"},
      {"status not readable", "garbage", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestShell bed;
    bed.channel->setResponder(decoderExits(c.status));
    Error err = bed.sh->streamFile(std::string("{\"uri\":\"x\"}"), "/opt/tmp/trx_import.json");
    EXPECT_EQ(err.text(), c.want_error);
  }
}

TEST(StreamFile, LeavesNothingForTheNextExchange) {
  TestShell bed;
  bed.channel->setResponder(decoderExits("0"));
  ASSERT_TRUE(bed.sh->streamFile(content(10), "/tmp/x").ok());
  // Nothing but the prompt follows the status line.
  uint8_t buf[64];
  size_t got = 0;
  std::string rest;
  while (bed.sh->output().pop(buf, sizeof buf, &got, std::chrono::steady_clock::now() + 50ms) ==
         ByteQueue::Status::kData) {
    rest.append(reinterpret_cast<char*>(buf), got);
  }
  EXPECT_EQ(rest, "/ # ");
}

using StreamFileTraced = Traced;

TEST_F(StreamFileTraced, AFailedWriteEndsTheUploadAtOnce) {
  TestShell bed;
  bed.channel->setResponder(decoderExits("0"));
  bed.channel->failWritesAfter(3000);  // the command line and two data lines fit
  Error err = bed.sh->streamFile(content(7500), "/opt/bin/torlen-keenetic");

  EXPECT_EQ(err.text(), "сессия закрыта");
  std::vector<std::string> w = bed.channel->writes();
  ASSERT_EQ(w.size(), 3u);  // the command line and two lines; no end-of-input
  EXPECT_NE(w.back(), "\x04");
  EXPECT_EQ(trace(), "");
}

TEST_F(StreamFileTraced, TraceLineAndTimeOut) {
  struct Case {
    bool answers;
    std::string want;
  };
  const Case cases[] = {
      {true, "[dbg] streamFile /opt/etc/init.d/S99torlen (1768 b64) err=<nil>\n"},
      {false,
       "[dbg] streamFile /opt/etc/init.d/S99torlen (1768 b64) "
       "err=таймаут ожидания ответа роутера\n"},
  };
  for (const Case& c : cases) {
    TraceCapture::text().clear();
    TestShell bed;
    if (c.answers) bed.channel->setResponder(decoderExits("0"));
    bed.sh->streamFile(content(1325), "/opt/etc/init.d/S99torlen");
    EXPECT_EQ(trace(), c.want);
  }
}

TEST(StreamFile, ReportsProgressForLargeUploads) {
  TestShell bed;
  bed.channel->setResponder(decoderExits("0"));
  std::vector<std::pair<uint64_t, bool>> seen;
  uint64_t total_seen = 0;
  bed.sh->setUploadProgress(
      [&](uint64_t taken, uint64_t total, bool done) {
        seen.push_back({taken, done});
        total_seen = total;
      },
      100000);
  ASSERT_TRUE(bed.sh->streamFile(content(300000), "/opt/bin/torlen-keenetic").ok());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(total_seen, 400000u + 400u);  // Base64 characters and line feeds
  EXPECT_TRUE(seen.back().second);
  EXPECT_EQ(seen.back().first, total_seen);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].first, seen[i].first);

  // Small uploads stay silent.
  seen.clear();
  ASSERT_TRUE(bed.sh->streamFile(content(100), "/tmp/x").ok());
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace torlen
