#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "remote/upload.h"
#include "remote/test_shell.h"
#include "util/test_support.h"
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
    Error err = upload(*bed.sh, data, "/opt/etc/init.d/S99torlen");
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

// A source over `data` that hands out at most `piece` bytes a call and
// remembers the largest buffer it was given.
struct PieceSource {
  std::string data;
  size_t piece = 4097;
  size_t pos = 0;
  size_t calls = 0;
  size_t largest_buffer = 0;
  // Fails on this call (counted from 1), 0 = never.
  size_t fail_on_call = 0;

  UploadSource source() {
    return [this](std::span<uint8_t> buf, size_t* got) {
      ++calls;
      largest_buffer = std::max(largest_buffer, buf.size());
      *got = 0;
      if (calls == fail_on_call) return Error::New(Error::Kind::kFailed, "источник испорчен");
      *got = std::min({buf.size(), piece, data.size() - pos});
      std::copy_n(data.begin() + pos, *got, buf.begin());
      pos += *got;
      return Error();
    };
  }
};

// What the router's terminal must receive for `data` uploaded to path:
// the system's base64 cut into 1,000-character lines.
std::vector<std::string> expectedWrites(const std::string& data, const std::string& path) {
  std::vector<std::string> w = {"base64 -d > " + path +
                                " || { cat > /dev/null; false; }; echo \"__TRX__\"\"END\"$?\n"};
  const std::string b64 = referenceBase64(data);
  for (size_t i = 0; i < b64.size(); i += 1000) w.push_back(b64.substr(i, 1000) + "\n");
  w.push_back("\x04");
  return w;
}

TEST(StreamFileFromSource, SendsTheSameBytesAsTheWholeContent) {
  const size_t sizes[] = {0, 1, 749, 750, 751, 1500, 3 * 1024 * 1024 + 123};
  for (size_t n : sizes) {
    SCOPED_TRACE("bytes=" + std::to_string(n));
    TestShell bed;
    bed.channel->setResponder(decoderExits("0"));
    PieceSource src{content(n)};
    Error err = upload(*bed.sh, src.source(), n, "/opt/bin/torlen-keenetic");
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_TRUE(bed.channel->writes() == expectedWrites(src.data, "/opt/bin/torlen-keenetic"));
    EXPECT_LE(src.largest_buffer, kUploadChunk);
    EXPECT_EQ(src.pos, n);
  }
}

using StreamFileFromSourceTraced = Traced;

TEST_F(StreamFileFromSourceTraced, AFailingOrMismeasuredSourceEndsTheData) {
  const size_t chunk = kUploadChunk;
  struct Case {
    const char* name;
    size_t bytes;       // what the source holds
    size_t announced;   // the size passed to upload
    size_t fail_on_call;
    size_t lines_typed;  // data lines that went out
    std::string want;
  };
  const std::string mismatch =
      "данные для заливки не совпали по размеру с заявленным (" +
      std::to_string(2 * chunk + 10) + " байт)";
  const Case cases[] = {
      {"fails at once", 2 * chunk + 10, 2 * chunk + 10, 1, 0, "источник испорчен"},
      {"fails after the first piece", 2 * chunk + 10, 2 * chunk + 10, 14, chunk / 750,
       "источник испорчен"},
      {"ends short in the first piece", 100, 2 * chunk + 10, 0, 0, mismatch},
      {"ends short later", 2 * chunk, 2 * chunk + 10, 0, 2 * chunk / 750, mismatch},
      {"holds more", 3 * chunk, 2 * chunk + 10, 0, 2 * chunk / 750, mismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture::text().clear();
    TestShell bed;
    bed.channel->setResponder(decoderExits("0"));
    PieceSource src{content(c.bytes)};
    src.fail_on_call = c.fail_on_call;
    Error err = upload(*bed.sh, src.source(), c.announced, "/opt/bin/torlen-keenetic");
    EXPECT_EQ(err.text(), c.want);

    std::vector<std::string> w = bed.channel->writes();
    if (c.lines_typed == 0) {
      EXPECT_TRUE(w.empty()) << "typed " << w.size() << " writes";
      EXPECT_EQ(trace(), "");
      continue;
    }
    // Whole lines of the content, then the framing's end, so the shell
    // stays in step: the next command goes through.
    ASSERT_EQ(w.size(), c.lines_typed + 2);
    EXPECT_EQ(w.back(), "\x04");
    std::vector<std::string> full = expectedWrites(src.data, "/opt/bin/torlen-keenetic");
    for (size_t i = 0; i <= c.lines_typed; ++i) EXPECT_EQ(w[i], full[i]) << "write " << i;
    EXPECT_EQ(trace(), "[dbg] streamFile /opt/bin/torlen-keenetic (" +
                           std::to_string(4 * ((c.announced + 2) / 3)) + " b64) err=" + c.want +
                           "\n");
    bed.channel->setResponder([](FakeChannel& ch, const std::string&) {
      ch.feed("__TRX__END0\r\n");
    });
    EXPECT_TRUE(bed.sh->run("true").err.ok());
  }
}

TEST(StreamFile, DecoderStatusDecidesTheOutcome) {
  using K = Error::Kind;
  struct Case {
    const char* name;
    std::string status;
    std::string want_error;
    K want_kind;
  };
  const Case cases[] = {
      {"written", "0", "", K::kNone},
      {"target not writable", "1",
       "не удалось записать /opt/tmp/trx_import.json на роутере (код 1)", K::kRefused},
      {"decoder killed", "137",
       "не удалось записать /opt/tmp/trx_import.json на роутере (код 137)", K::kRefused},
      {"status not readable", "garbage", "", K::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestShell bed;
    bed.channel->setResponder(decoderExits(c.status));
    Error err = upload(*bed.sh, std::string("{\"uri\":\"x\"}"), "/opt/tmp/trx_import.json");
    EXPECT_EQ(err.text(), c.want_error);
    EXPECT_EQ(err.kind(), c.want_kind);
  }
}

TEST(StreamFile, LeavesNothingForTheNextExchange) {
  TestShell bed;
  bed.channel->setResponder(decoderExits("0"));
  ASSERT_TRUE(upload(*bed.sh, content(10), "/tmp/x").ok());
  // Nothing but the prompt follows the status line.
  uint8_t buf[64];
  size_t got = 0;
  std::string rest;
  while (bed.channel->output().pop(buf, sizeof buf, &got, std::chrono::steady_clock::now() + 50ms) ==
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
  Error err = upload(*bed.sh, content(7500), "/opt/bin/torlen-keenetic");

  EXPECT_EQ(err.text(), "сессия закрыта");
  EXPECT_TRUE(err.is(Error::Kind::kClosed));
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
    // The trace is what this checks; the upload's outcomes have tests of
    // their own.
    static_cast<void>(upload(*bed.sh, content(1325), "/opt/etc/init.d/S99torlen"));
    EXPECT_EQ(trace(), c.want);
  }
}

TEST(StreamFile, ReportsProgressForLargeUploads) {
  TestShell bed;
  bed.channel->setResponder(decoderExits("0"));
  std::vector<std::pair<uint64_t, bool>> seen;
  uint64_t total_seen = 0;
  const UploadOptions watched{.progress = {[&](uint64_t taken, uint64_t total, bool done) {
                                             seen.push_back({taken, done});
                                             total_seen = total;
                                           },
                                           100000}};
  ASSERT_TRUE(upload(*bed.sh, content(300000), "/opt/bin/torlen-keenetic", watched).ok());
  ASSERT_FALSE(seen.empty());
  // The observer hears of the upload before its first byte, so that a speed
  // is reckoned from the upload's start, not from its first report.
  EXPECT_EQ(seen.front(), (std::pair<uint64_t, bool>{0, false}));
  EXPECT_EQ(total_seen, 400000u + 400u);  // Base64 characters and line feeds
  EXPECT_TRUE(seen.back().second);
  EXPECT_EQ(seen.back().first, total_seen);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].first, seen[i].first);

  // Small uploads stay silent.
  seen.clear();
  ASSERT_TRUE(upload(*bed.sh, content(100), "/tmp/x", watched).ok());
  EXPECT_TRUE(seen.empty());

  // Nor does an upload without an observer hear of one.
  seen.clear();
  ASSERT_TRUE(upload(*bed.sh, content(300000), "/opt/bin/torlen-keenetic").ok());
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace torlen
