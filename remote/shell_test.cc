/*
 * Exercises the shell's command exchange, start-up dialogue, draining and tracing against a fake
 * channel in place of a router. Where a test sets a responder, it is handed what was typed and
 * feeds scripted bytes, some of them delayed, into the output queue that the Shell reads from. The
 * tests then compare the returned text and error, what reached the channel, and the trace. Several
 * run a second command on the same Shell, because leftovers and a stored failure show only there.
 * Elapsed time is checked against a loose 10 s, well under the 20 or 30 s that a wrong wait would
 * take.
 */
#include "remote/shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "remote/test_shell.h"
#include "remote/upload.h"
#include "util/debug.h"
#include "util/trace_capture.h"

namespace torlen {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// The router answers every command line with the given pieces.
FakeChannel::Responder answer(std::vector<std::string> pieces) {
  // The pieces are captured by value, since the responder outlives this call; every write gets the
  // same ones again.
  return [pieces](FakeChannel& c, const std::string&) {
    for (const auto& p : pieces) c.feed(p, 5ms);
  };
}

TEST(ShellRun, TypesTheCommandWithTheSplitMarkerEcho) {
  TestShell bed;
  bed.channel->setResponder(answer({"OPT_OK\r\n__TRX__END0\r\n/ # "}));
  CommandResult r = bed.sh->run("[ -d /opt/bin ] && echo OPT_OK || echo OPT_MISSING");
  EXPECT_EQ(bed.channel->typed(),
            "[ -d /opt/bin ] && echo OPT_OK || echo OPT_MISSING; "
            "echo \"__TRX__\"\"END\"$?\n");
  // The status digit and the prompt after the marker stay in the queue: readUntil() takes nothing
  // past the marker's last byte, and run() does not read the status.
  EXPECT_EQ(r.out, "OPT_OK\r\n");
  EXPECT_TRUE(r.err.ok());
}

TEST(ShellRun, AnswerShapes) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string want;
  };
  const std::string echoed = "true; echo \"__TRX__\"\"END\"$?\r\n";
  // The marker is ten bytes, and the comparison is made only at a D, on the last ten bytes
  // collected. In the echoed line those are TRX__""END, so the typed quotes keep it from matching.
  // In the near-miss case they are a line feed and _TRX__END, one underscore short, so reading
  // goes on to the full marker.
  const Case cases[] = {
      {"nothing printed", {"__TRX__END0\r\n"}, ""},
      {"marker split across reads", {"abc\r\n__TR", "X__E", "ND0\r\n"}, "abc\r\n"},
      {"marker split byte by byte", {"x", "_", "_", "T", "R", "X", "_", "_", "E", "N", "D"}, "x"},
      {"echoed command line", {echoed, "out\r\n__TRX__END0\r\n"}, echoed + "out\r\n"},
      {"output holding the marker ends at the first",
       {"a__TRX__ENDb__TRX__END0\r\n"}, "a"},
      {"near misses are kept", {"__TRX__EN\r\n_TRX__END", "__TRX__END"}, "__TRX__EN\r\n_TRX__END"},
      {"non-UTF-8 bytes pass through", {std::string("\xff\x00\xd0", 3) + "__TRX__END"},
       std::string("\xff\x00\xd0", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestShell bed;
    bed.channel->setResponder(answer(c.pieces));
    CommandResult r = bed.sh->run("true");
    EXPECT_EQ(r.out, c.want);
    EXPECT_TRUE(r.err.ok()) << r.err.text();
  }
}

TEST(ShellRun, LeftoversOfOneExchangeFallToTheNextPreDiscard) {
  TestShell bed;
  int n = 0;
  bed.channel->setResponder([&n](FakeChannel& c, const std::string&) {
    if (n++ == 0) {
      c.feed("first__TRX__END rest of first__TRX__END0\r\n/ # ");
    } else {
      c.feed("second\r\n__TRX__END0\r\n", 40ms);  // after the pre-discard
    }
  });
  EXPECT_EQ(bed.sh->run("one").out, "first");
  // Without the drain at the start of run(), this would return " rest of first", the text up to
  // the marker still queued from the first exchange.
  EXPECT_EQ(bed.sh->run("two").out, "second\r\n");
}

TEST(ShellRun, TimeOutReturnsThePartialTextAndLeavesTheShellOutOfStep) {
  TestShell bed;
  int n = 0;
  // Both feeds belong to the first command: the first test raises n from 0 to 1, so the second
  // test holds in the same call. For a later command n is 2 and nothing is fed.
  bed.channel->setResponder([&n](FakeChannel& c, const std::string&) {
    // The first command answers late: its "200" would arrive during the
    // next exchange and be taken for that command's output.
    if (n++ == 0) c.feed("partial out");
    if (n == 1) c.feed("200__TRX__END0\r\n", 400ms);
  });
  CommandResult r = bed.sh->run("curl --max-time 60 …");
  EXPECT_EQ(r.out, "partial out");
  EXPECT_EQ(r.err.text(), "таймаут ожидания ответа роутера");
  EXPECT_TRUE(r.err.is(Error::Kind::kTimeout));

  // Taken after the timeout, so that any write by the next run or the upload would raise the
  // count.
  const size_t typed = bed.channel->writes().size();
  CommandResult next = bed.sh->run("rm -f /opt/tmp/x");
  // The output is empty because type() returns the stored error and run() then skips readUntil();
  // the late "200" is never picked up.
  EXPECT_EQ(next.out, "");
  EXPECT_EQ(next.err, r.err);
  EXPECT_EQ(upload(*bed.sh, std::string("x"), "/opt/tmp/y"), r.err);
  EXPECT_EQ(bed.channel->writes().size(), typed) << "typed into a shell out of step";
}

TEST(ShellRun, AFailedWriteEndsTheExchangeAtOnceWithItsError) {
  TestShell bed(ByteQueue::kDefaultCapacity, ShellTimings{});  // 30 s limit
  bed.channel->failWritesAfter(0);
  auto start = std::chrono::steady_clock::now();
  // The failed write is both returned and stored by type(), so run() never starts waiting for the
  // marker.
  CommandResult r = bed.sh->run("true");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "waited for an answer";
  EXPECT_EQ(r.err.text(), "сессия закрыта");
  EXPECT_TRUE(r.err.is(Error::Kind::kClosed));
  EXPECT_EQ(bed.sh->run("true").err, r.err);
  EXPECT_EQ(upload(*bed.sh, std::string("x"), "/opt/tmp/y"), r.err);
  EXPECT_TRUE(bed.channel->writes().empty());
}

// The switch to the POSIX shell types two lines; a channel that takes
// neither fails the start in its own words, not the first exchange.
TEST(StartShell, ALineThatCannotBeTypedFailsTheStart) {
  auto fake = std::make_unique<FakeChannel>(ByteQueue::kDefaultCapacity);
  fake->failWritesAfter(0);
  // The failed start takes the channel with it: what reached it is kept
  // here.
  std::vector<std::string> typed;
  fake->setResponder([&](FakeChannel&, const std::string& written) { typed.push_back(written); });
  std::unique_ptr<Shell> sh;
  Error err = startShell(std::move(fake), fastTimings(), &sh);
  // startShell() hands the shell over only after both lines were typed; on failure its own pointer
  // destroys the shell together with the channel.
  EXPECT_EQ(sh, nullptr);
  EXPECT_EQ(err.text(), "не удалось запустить оболочку на роутере: сессия закрыта");
  EXPECT_TRUE(err.is(Error::Kind::kClosed));
  EXPECT_TRUE(typed.empty());
}

TEST(StartShell, TypesTheSwitchAndEchoOff) {
  auto fake = std::make_unique<FakeChannel>(ByteQueue::kDefaultCapacity);
  // Ownership moves into the Shell, so this pointer stays valid only as long as sh holds it.
  FakeChannel* channel = fake.get();
  std::unique_ptr<Shell> sh;
  // Takes about 2.6 s even with the fast timings: the pauses of the dialogue are constants (700 +
  // 900 + 400 ms, then a 600 ms drain), not part of ShellTimings.
  Error err = startShell(std::move(fake), fastTimings(), &sh);
  ASSERT_TRUE(err.ok()) << err.text();
  ASSERT_NE(sh, nullptr);
  EXPECT_EQ(channel->typed(), "exec sh\nstty -echo 2>/dev/null; PS1= PS2=\n");
}

TEST(ShellRun, AnExchangeLimitOfItsOwnOutlastsTheCommand) {
  ShellTimings timings = fastTimings();
  // Only the long limit is raised; a run() that ignored Wait::kLong would still give up at 300 ms.
  timings.long_run_limit = 5s;
  TestShell bed(ByteQueue::kDefaultCapacity, timings);
  bed.channel->setResponder([](FakeChannel& c, const std::string&) {
    c.feed("200__TRX__END0\r\n", 600ms);  // past the run limit of 300 ms
  });
  CommandResult r = bed.sh->run("curl --max-time 60 …", Trace::kPlain, Shell::Wait::kLong);
  EXPECT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_EQ(r.out, "200");
}

TEST(ShellRun, AnEndlessAnswerIsKeptUpToTheCapAndTheMarkerStillEndsIt) {
  struct Case {
    const char* name;
    size_t before_marker;  // bytes of output before the marker
    size_t want;           // bytes kept
  };
  const size_t cap = Shell::kMaxAnswer;
  // In the straddling case the marker's first four bytes fill the kept text to the cap and the
  // other six are dropped. The window still sees all ten, and 10 - 6 = 4 bytes are cut from the
  // kept text, leaving cap - 4. With the marker right after the cap, all ten are dropped and
  // nothing is cut.
  const Case cases[] = {
      {"well past the cap", 3 * cap + 123, cap},
      {"marker straddles the cap", cap - 4, cap - 4},
      {"marker right after the cap", cap, cap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestShell bed(ByteQueue::kDefaultCapacity, [] {
      ShellTimings t = fastTimings();
      t.run_limit = std::chrono::milliseconds(60000);
      return t;
    }());
    const std::string out(c.before_marker, 'y');
    int n = 0;
    bed.channel->setResponder([&](FakeChannel& ch, const std::string&) {
      if (n++ == 0) {
        ch.feed(out + "__TRX__END0\r\n");
      } else {
        ch.feed("next__TRX__END0\r\n");
      }
    });
    CommandResult r = bed.sh->run("yes");
    ASSERT_TRUE(r.err.ok()) << r.err.text();
    EXPECT_EQ(r.out.size(), c.want);
    EXPECT_EQ(r.out.find_first_not_of('y'), std::string::npos);
    EXPECT_EQ(bed.sh->run("echo next").out, "next");  // still in step
  }
}

TEST(ShellRun, SessionEndingMidAnswerKeepsWhatArrived) {
  TestShell bed(ByteQueue::kDefaultCapacity, ShellTimings{});  // 30 s limit
  bed.channel->setResponder([](FakeChannel& c, const std::string&) {
    c.feed("half an ans");
    c.endOutput();
  });
  CommandResult r = bed.sh->run("cat big");
  // The queue reports its end only after the bytes already in it were taken, and readUntil()
  // returns what it collected along with the error.
  EXPECT_EQ(r.out, "half an ans");
  EXPECT_EQ(r.err.text(), "сессия закрыта");

  // Every later exchange returns at once with nothing and the same error,
  // not after the run limit (30 s here).
  auto start = std::chrono::steady_clock::now();
  CommandResult again = bed.sh->run("true");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err.text(), "сессия закрыта");
}

TEST(ShellRun, AnswerLargerThanTheQueueArrivesWhole) {
  ShellTimings timings = fastTimings();
  timings.run_limit = std::chrono::seconds(30);  // the point is the size, not the time
  TestShell bed(ByteQueue::kDefaultCapacity, timings);  // 65,536-byte queue
  std::string big;
  // Counting numbers make a lost, repeated or swapped piece visible, which a run of one letter
  // would not. The text is over three times the queue's size, so it can only pass while the shell
  // is reading.
  for (int i = 0; big.size() < 200000; ++i) big += std::to_string(i) + ",";
  bed.channel->setResponder(answer({big, "__TRX__END0\r\n"}));
  CommandResult r = bed.sh->run("cat big");
  EXPECT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_EQ(r.out, big);
}

TEST(ShellDrain, ReturnsAtOnceWhenTheOutputHasEnded) {
  TestShell bed;
  bed.channel->feed("banner");
  bed.channel->endOutput();
  auto start = std::chrono::steady_clock::now();
  bed.sh->drainFor(30s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  uint8_t byte;
  size_t got;
  // The deadline is already due, so this does not wait; kData here would mean that drainFor() had
  // left part of the banner behind.
  EXPECT_EQ(bed.channel->output().pop(&byte, 1, &got, std::chrono::steady_clock::now()),
            ByteQueue::Status::kClosed);
}

TEST(ShellDrain, WindowIsNotExtendedByArrivingBytes) {
  TestShell bed;
  // Bytes keep arriving for 20 s; a window they extended would last as long.
  for (int i = 0; i < 2000; ++i) bed.channel->feed("x", 10ms);
  auto start = std::chrono::steady_clock::now();
  // drainFor() computes its deadline once, before its loop, so a steady stream cannot keep it
  // going.
  bed.sh->drainFor(100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

using TraceTest = Traced;

TEST_F(TraceTest, OneLinePerRunQuotedAndMasked) {
  const std::string token = "AbCdEfGhIjKlMnOpQrStUvWxYz012345_-";
  TestShell bed;
  int n = 0;
  bed.channel->setResponder([&](FakeChannel& c, const std::string&) {
    switch (n++) {
      case 0: c.feed(token + "\r\n__TRX__END0\r\n"); break;  // the token read
      case 1: c.feed("200__TRX__END0\r\n"); break;
      default: c.feed("Привет \"x\"\t\x01\xff"); break;        // times out
    }
  });
  // The shell has no secret yet at this point, so only the masking of token-shaped runs can hide
  // the token in this output.
  EXPECT_TRUE(
      bed.sh->run("cat /opt/etc/torlen/admin-token 2>/dev/null", Trace::kMaskTokenRuns).err.ok());
  bed.sh->setSecret(token);
  // Traced as kPlain: from here on the masking rests on the secret just set, in the command as
  // well as in the output.
  EXPECT_TRUE(
      bed.sh->run("curl -H \"X-Torlen-Token: " + token + "\" http://127.0.0.1:8090/").err.ok());
  EXPECT_EQ(bed.sh->run("echo").err, answerTimedOut());
  // Out of step now: nothing is typed, and the run is still traced.
  EXPECT_EQ(bed.sh->run("echo " + token).err, answerTimedOut());
  std::string err = trace();

  EXPECT_THAT(err, Not(HasSubstr(token)));
  std::vector<std::string> lines;
  // Splitting at line feeds is sound because quote() writes those inside commands and outputs as
  // \n, leaving one real line feed per run.
  for (size_t pos = 0, nl; (nl = err.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    lines.push_back(err.substr(pos, nl - pos));
  }
  ASSERT_EQ(lines.size(), 4u) << err;
  EXPECT_EQ(lines[0],
            "[dbg] cmd=\"cat /opt/etc/torlen/admin-token 2>/dev/null\" -> "
            "out=\"***\\r\\n\" err=<nil>");
  EXPECT_EQ(lines[1],
            "[dbg] cmd=\"curl -H \\\"X-Torlen-Token: ***\\\" "
            "http://127.0.0.1:8090/\" -> out=\"200\" err=<nil>");
  // A timed-out run is traced with its partial output. Control and non-UTF-8 bytes appear as
  // escapes, while Cyrillic stays readable.
  EXPECT_EQ(lines[2],
            "[dbg] cmd=\"echo\" -> out=\"Привет \\\"x\\\"\\t\\x01\\xff\" "
            "err=таймаут ожидания ответа роутера");
  EXPECT_EQ(lines[3], "[dbg] cmd=\"echo ***\" -> out=\"\" err=таймаут ожидания ответа роутера");
}

TEST(Trace, NothingTracedWhenTheSwitchIsOff) {
  std::string traced;
  static std::string* sink = &traced;
  setTraceSink([](std::string_view line) { *sink += line; });
  TestShell bed;
  bed.channel->setResponder(answer({"out__TRX__END0\r\n"}));
  EXPECT_TRUE(bed.sh->run("true").err.ok());
  // Only the trace matters here; the upload's outcome is tested with it.
  static_cast<void>(upload(*bed.sh, std::string("data"), "/opt/tmp/x"));
  // Removed before the string it writes to goes out of scope.
  setTraceSink(nullptr);
  EXPECT_EQ(traced, "");
}

}  // namespace
}  // namespace torlen
