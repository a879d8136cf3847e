#include "deploy/deploy.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <zlib.h>

#include "deploy/payload.h"
#include "deploy/payload_test_support.h"
#include "remote/test_shell.h"
#include "util/test_support.h"

namespace torlen {
namespace {

// The command lines the steps type: the one place where the typed bytes
// themselves are pinned.  The other cases refer to them or to what the
// router did.  The order of the steps is the installation sequence's, and
// tested with it (install/stages_test.cc).
const std::string kChecksum =
    "sha256sum /opt/bin/torlen-keenetic.new 2>/dev/null | cut -d' ' -f1";
const std::vector<std::string> kInstallCommands = {
    "wc -c < /opt/etc/init.d/.S99torlen.new 2>/dev/null",
    "wc -c < /opt/etc/init.d/.torlen-swap 2>/dev/null",
    "{ mkdir -p /opt/etc/torlen /opt/var/lib/torlen /opt/var/log/torlen /opt/var/run/torlen "
    "&& chmod 0755 /opt/bin/torlen-keenetic.new /opt/etc/init.d/.S99torlen.new "
    "/opt/etc/init.d/.torlen-swap; } 2>&1 && "
    "echo INSTALL_OK",
};
// The swap is started detached, then followed by polls of its output.
bool startsWith(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }
std::string label(const std::string& cmd) {
  if (startsWith(cmd, "rm -f /tmp/torlen-swap.log ")) {
    return cmd.ends_with(" /opt/etc/init.d/.torlen-swap back") ? "start back" : "start swap";
  }
  if (startsWith(cmd, "r=; p=$(cat /tmp/torlen-swap.pid ")) return "poll";
  if (startsWith(cmd, "sh -c \"$(echo ") && cmd.ends_with(" renew 180")) return "renew";
  return cmd;
}
const std::vector<std::string> kSwap = {"start swap", "poll"};
const std::vector<std::string> kBack = {"start back", "poll"};
const std::vector<std::string> kStagedUploads = {
    "/opt/bin/torlen-keenetic.new", "/opt/etc/init.d/.S99torlen.new", "/opt/etc/init.d/.torlen-swap"};

// A report without an END line is polled until the limit, so the cases that lack one take about 50
// ms each. The error text still speaks of 3 minutes, as that wording does not follow these
// timings.
const SwapTimings kQuickSwap = {.limit = std::chrono::milliseconds(50),
                                .poll = std::chrono::milliseconds(1)};

// The swap script's report of a reinstallation that went well.
const std::string kSwapped =
    "STOP torlen-keenetic stopped\nKEPT\nSTART torlen-keenetic started\nEND started\n";

// Adding 16 to the window bits (15 + 16 = 31) makes zlib write a gzip header and trailer instead
// of its own format. The damage cases depend on that trailer.
std::vector<uint8_t> gzipOf(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest size the output can reach with these settings, so a single
  // deflate call with Z_FINISH completes the stream.
  std::vector<uint8_t> out(deflateBound(&z, data.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = data.size();
  z.next_out = out.data();
  z.avail_out = out.size();
  deflate(&z, Z_FINISH);
  // The buffer must end exactly where the stream does: the damage cases find the trailer by
  // counting back from size().
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The answers are read when a command arrives, not when the bed is built, so a case may change
// them at any point before its step. The router's answer function holds `this`, so the bed has to
// stay where it was constructed.
struct DeployBed : TestShell {
  // Declared before payload because members are initialised in declaration order and payload is
  // packed from this one.
  std::string executable;
  std::vector<uint8_t> payload;
  // Two lines end in CR LF and one in LF, 27 bytes in all. With line feeds only it is 25 bytes,
  // the size the short-upload case expects.
  std::string script = "#!/bin/sh\r\necho hi\r\nexit 0\n";
  std::string digest_answer;
  std::string install_answer = "INSTALL_OK\r\n";
  std::string swap_answer = kSwapped;
  std::string back_answer = "STOP torlen-keenetic stopped\nBACK torlen-keenetic started\nEND back\n";
  bool kept_previous = false;
  // The label of the run started last, "start swap" or "start back". Both runs are polled by the
  // same command, so a poll's reply is chosen by this.
  std::string mode;
  // The checksum and the folders command are answered before labelling and so do not appear here;
  // router.commands has those.
  std::vector<std::string> labels;
  // The literal is split because a hex escape takes in every hex digit that follows, and the E of
  // ELF is one.
  explicit DeployBed(std::string exe = "\x7f" "ELF stand-in executable")
      : executable(std::move(exe)), payload(gzipOf(executable)) {
    // Computed from the unpacked bytes directly, so the right answer does not depend on what
    // prepareExecutable recorded.
    digest_answer = sha256Hex(std::span<const uint8_t>(
                        reinterpret_cast<const uint8_t*>(executable.data()),
                        executable.size())) + "\r\n";
    router.answer = [this](const std::string& cmd) {
      if (cmd == kChecksum) return digest_answer;
      if (cmd == kInstallCommands[2]) return install_answer;
      const std::string l = label(cmd);
      labels.push_back(l);
      if (startsWith(l, "start ")) mode = l;
      if (l == "poll") return mode == "start back" ? back_answer : swap_answer;
      return std::string();
    };
    useRouter();
  }
  // The executable checked, uploaded and its digest compared.
  Error upload() {
    Executable exe;
    // A payload that fails the check returns here, before the shell is used at all.
    if (Error err = prepareExecutable(payload, &exe)) return err;
    return uploadExecutable(*sh, exe);
  }
  Error install() { return installService(*sh, script); }
  Error start() { return startService(*sh, &kept_previous, {}, kQuickSwap); }
};

TEST(Deploy, EachStepTypesItsOwnCommands) {
  struct Case {
    const char* name;
    std::function<Error(DeployBed&)> step;
    std::vector<std::string> commands;
    std::vector<std::string> uploads;
  };
  const Case cases[] = {
      {"upload", [](DeployBed& t) { return t.upload(); }, {kChecksum}, {kStagedUploads[0]}},
      {"install", [](DeployBed& t) { return t.install(); }, kInstallCommands,
       {kStagedUploads[1], kStagedUploads[2]}},
      // The swap, the only step that touches the installed service.
      {"start", [](DeployBed& t) { return t.start(); }, kSwap, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeployBed t;
    Error err = c.step(t);
    ASSERT_TRUE(err.ok()) << err.text();
    std::vector<std::string> labels;
    // router.commands holds full lines; labelling shortens the swap and its polls and leaves the
    // checksum and install lines as typed, which is how the expected lists are written.
    for (const std::string& cmd : t.router.commands) labels.push_back(label(cmd));
    EXPECT_EQ(labels, c.commands);
    EXPECT_EQ(t.router.upload_paths, c.uploads);
  }
}

TEST(Deploy, ChecksumAnswers) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> answer;  // of the right digest
    bool ok;
  };
  const Case cases[] = {
      {"digest and line end", [](const std::string& d) { return d; }, true},
      {"other output around it",
       [](const std::string& d) { return "noise\r\n" + d + "more"; }, true},
      {"upper case", [](const std::string& d) {
         std::string u = d;
         // The cast keeps toupper's argument in the range it accepts. Digits stay as they are, so
         // only the letters a to f of the digest change, and that is enough for the comparison to
         // fail.
         for (char& c : u) c = std::toupper(static_cast<unsigned char>(c));
         return u;
       }, false},
      {"no sha256sum on the router", [](const std::string&) { return std::string(); }, false},
      {"another digest", [](const std::string&) { return std::string(64, 'a'); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeployBed t;
    // The function receives the right answer including its CR LF, so "other output around it"
    // becomes a noise line, the digest on its own line, and then "more".
    t.digest_answer = c.answer(t.digest_answer);
    Error err = t.upload();
    if (c.ok) {
      EXPECT_TRUE(err.ok()) << err.text();
    } else {
      EXPECT_EQ(err.text(), "контрольная сумма бинаря не совпала — заливка повреждена");
    }
  }
}

TEST(Deploy, DamagedPayloadTouchesNothingOnTheRouter) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::string want;
  };
  // A gzip stream ends with four bytes of CRC-32 and four of unpacked length, so size() - 8 is the
  // first CRC byte and size() - 4 the first length byte. Flipping one bit there leaves the
  // compressed data intact and fails just that check. Byte 0 belongs to the signature, so changing
  // it fails at the header.
  const Case cases[] = {
      {"truncated", [](std::vector<uint8_t>& p) { p.resize(p.size() / 2); },
       "распаковка встроенного бинаря: данные gzip оборваны до конца"},
      {"CRC-32", [](std::vector<uint8_t>& p) { p[p.size() - 8] ^= 1; },
       "распаковка встроенного бинаря: данные gzip повреждены (zlib: incorrect data check)"},
      {"length", [](std::vector<uint8_t>& p) { p[p.size() - 4] ^= 1; },
       "распаковка встроенного бинаря: данные gzip повреждены (zlib: incorrect length check)"},
      {"not gzip", [](std::vector<uint8_t>& p) { p[0] = 'x'; },
       "распаковка встроенного бинаря: данные gzip повреждены (zlib: incorrect header check)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeployBed t;
    c.damage(t.payload);
    EXPECT_EQ(t.upload().text(), c.want);
    EXPECT_TRUE(t.channel->writes().empty());
  }
}

// Several upload pieces' worth of executable, half of it incompressible.
std::string bigExecutable() {
  std::string exe = "\x7f" "ELF";
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  uint32_t x = 12345;
  // The loop ends at exactly 3145805 bytes. That is two more than a multiple of three, so the
  // Base64 text also ends in padding.
  while (exe.size() < 3 * 1024 * 1024 + 77) {
    x = x * 1103515245 + 12345;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    // Odd positions get it and even ones get 'A', so half the data still compresses.
    exe.push_back(exe.size() % 2 ? static_cast<char>(x >> 24) : 'A');
  }
  return exe;
}

TEST(Deploy, UploadsTheUnpackedExecutable) {
  const std::string exe = bigExecutable();
  DeployBed t(exe);
  Error err = t.upload();
  ASSERT_TRUE(err.ok()) << err.text();
  TempDir dir;
  writeFile(dir.file("exe"), exe);
  // The system's base64 tool provides the expected text independently of the uploader. The
  // comparison sits inside EXPECT_TRUE because EXPECT_EQ would print both strings, over 4 million
  // characters each, on a failure.
  EXPECT_TRUE(t.router.uploads[kStagedUploads[0]] ==
              commandOutput("base64 -w0 '" + dir.file("exe") + "'"));
}

TEST(Deploy, DamageFoundDuringTheUploadKeepsTheUnpackWording) {
  // The check pass saw good data; the data unpacked for the upload is not,
  // which shows only at its end, after its lines went out.
  DeployBed t(bigExecutable());
  Executable exe;
  ASSERT_TRUE(prepareExecutable(t.payload, &exe).ok());
  std::vector<uint8_t> damaged = t.payload;
  damaged[damaged.size() - 8] ^= 1;
  // Only the data is exchanged; size and digest remain those of the good payload. The member is a
  // span, so `damaged` must outlive the upload below.
  exe.payload = damaged;
  EXPECT_EQ(uploadExecutable(*t.sh, exe).text(),
            "распаковка встроенного бинаря: данные gzip повреждены (zlib: incorrect data check)");
  // No checksum asked for, and the shell is still in step.
  EXPECT_EQ(t.router.upload_paths, std::vector<std::string>{kStagedUploads[0]});
  EXPECT_TRUE(t.router.commands.empty());
  bool kept = false;
  // A following step that succeeds shows the shell can still match answers to commands after the
  // broken upload.
  EXPECT_TRUE(startService(*t.sh, &kept, {}, kQuickSwap).ok());
  EXPECT_EQ(t.labels, kSwap);
}

TEST(Deploy, UploadFailuresCarryTheirStagePrefix) {
  struct Case {
    std::string failing_path;
    std::function<Error(DeployBed&)> step;  // the one that uploads it
    std::string want;
  };
  const auto upload = [](DeployBed& t) { return t.upload(); };
  const auto install = [](DeployBed& t) { return t.install(); };
  const Case cases[] = {
      {kStagedUploads[0], upload,
       "заливка бинаря: не удалось записать /opt/bin/torlen-keenetic.new на роутере (код 1)"},
      {kStagedUploads[1], install,
       "заливка init-скрипта: не удалось записать /opt/etc/init.d/.S99torlen.new на роутере "
       "(код 1)"},
      {kStagedUploads[2], install,
       "заливка init-скрипта: не удалось записать /opt/etc/init.d/.torlen-swap на роутере "
       "(код 1)"},
  };
  for (const Case& c : cases) {
    DeployBed t;
    // The status 1 returned for the failing path is the number that appears in the expected text
    // as "(код 1)". The other uploads report 0 and go through, so the last case gets past the init
    // script before it fails.
    t.router.upload_status = [&](const std::string& p) { return p == c.failing_path ? 1 : 0; };
    EXPECT_EQ(c.step(t).text(), c.want);
    // Nothing after the failed upload: no checksum, no folders or modes.
    EXPECT_EQ(t.router.upload_paths.back(), c.failing_path);
    // These two commands are searched for, rather than the list being expected empty, because a
    // size query for an init script already uploaded may stand in it.
    for (const std::string& after : {kChecksum, kInstallCommands[2]}) {
      EXPECT_TRUE(std::find(t.router.commands.begin(), t.router.commands.end(), after) ==
                  t.router.commands.end());
    }
  }
}

TEST(Deploy, AShortInitScriptIsAnUploadError) {
  // A full disk: the decoder "succeeds" and leaves the file short.
  DeployBed t;
  // The upload itself reports success; only the size the router gives afterwards is wrong. For the
  // init script 25 / 2 gives 12, hence "12 байт из 25" below.
  t.router.stored_size = [](const std::string& path, uint64_t n) {
    return path == kStagedUploads[1] ? n / 2 : n;
  };
  EXPECT_EQ(t.install().text(),
            "заливка init-скрипта: на роутере записано 12 байт из 25 — на "
            "USB-накопителе роутера нет места?");
  // Nothing after the size check: no folders, no swap.
  EXPECT_EQ(t.router.commands.back(), kInstallCommands[0]);
}

TEST(Deploy, AFailedExchangeEndsTheStageWithItsWording) {
  // The session ends while the step runs: its own words and "сессия
  // закрыта", and nothing after it.
  struct Case {
    // Holds either a full command line or a label: the swap's command is known here only by its
    // label.
    std::string failing;  // the command during which the session ends
    std::function<Error(DeployBed&)> step;
    std::string want;
  };
  const Case cases[] = {
      {kChecksum, [](DeployBed& t) { return t.upload(); },
       "проверка контрольной суммы: сессия закрыта"},
      {kInstallCommands[2], [](DeployBed& t) { return t.install(); },
       "установка службы: сессия закрыта"},
      {"start swap", [](DeployBed& t) { return t.start(); }, "запуск службы: сессия закрыта"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    DeployBed t;
    // Taken before setResponder replaces it, so that commands other than the failing one are still
    // answered as usual.
    auto normal = t.router.responder();
    t.channel->setResponder([&](FakeChannel& ch, const std::string& written) {
      // The shell appends an echo of its marker to what it types. It is cut off because label()
      // looks at how a command ends and would not recognise the line with the marker attached.
      const std::string line = written.substr(0, written.find("; echo \"__TRX__\""));
      if (written.starts_with(c.failing + ";") || label(line) == c.failing) {
        // Recorded by hand because the usual responder is bypassed for this command; the check of
        // the last command below relies on it.
        t.router.commands.push_back(c.failing);
        ch.endOutput();
        return;
      }
      normal(ch, written);
    });
    EXPECT_EQ(c.step(t).text(), c.want);
    EXPECT_EQ(t.router.commands.back(), c.failing);
  }
}

TEST(Deploy, FoldersAndModesAreJudgedByTheirStatusWithTheRoutersWords) {
  // The command echoes INSTALL_OK only when mkdir and chmod both succeed, and it sends their error
  // output to the same stream, so a refusal's own words arrive in place of the marker. An answer
  // of just a line end still fails, with a fallback text for the missing words.
  struct Case {
    const char* name;
    std::string answer;
    std::string want;
  };
  const Case cases[] = {
      {"done", "INSTALL_OK\r\n", ""},
      {"chmod refused (a drive without Unix modes)",
       "chmod: /opt/bin/torlen-keenetic.new: Operation not permitted\r\n",
       "установка службы: роутер ответил «chmod: /opt/bin/torlen-keenetic.new: Operation not "
       "permitted». Проверьте USB-накопитель: нужна файловая система с правами Unix (ext4)"},
      {"mkdir refused", "mkdir: can't create directory '/opt/etc/torlen': Read-only file system\r\n",
       "установка службы: роутер ответил «mkdir: can't create directory '/opt/etc/torlen': "
       "Read-only file system». Проверьте USB-накопитель: нужна файловая система с правами Unix "
       "(ext4)"},
      {"nothing said", "\r\n",
       "установка службы: роутер ответил «ошибка без текста». Проверьте USB-накопитель: нужна "
       "файловая система с правами Unix (ext4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeployBed t;
    t.install_answer = c.answer;
    EXPECT_EQ(t.install().text(), c.want);
  }
}

TEST(Deploy, TheSwapsReportDecidesTheStartsOutcome) {
  const std::string log = "/opt/var/log/torlen/keenetic.log";
  struct Case {
    const char* name;
    std::string report;  // the swap script's output
    std::string want;
    bool kept;
  };
  // The END line names the outcome, and the other lines supply the quoted words. LOG lines are
  // joined with " | ", and a failed start without them is worded as an empty log. A previous
  // version that was already brought back is not reported as kept, since nothing is left for
  // restorePrevious to do.
  const Case cases[] = {
      {"started over a previous version", kSwapped, "", true},
      {"first installation", "START torlen-keenetic started\nEND started\n", "", false},
      {"failed, nothing to go back to",
       "START torlen-keenetic failed\nLOG starting\nLOG listen 127.0.0.1:8090: Address already "
       "in use\nEND failed\n",
       "запуск службы: init-скрипт ответил «torlen-keenetic failed»; журнал службы " + log +
           ": «starting | listen 127.0.0.1:8090: Address already in use»",
       false},
      {"failed, the previous version back",
       "STOP torlen-keenetic stopped\nKEPT\nSTART torlen-keenetic failed\nEND back\n",
       "запуск службы: init-скрипт ответил «torlen-keenetic failed»; журнал службы " + log +
           " пуст; прежняя версия службы возвращена и снова запущена",
       false},
      {"failed, the previous version back but not starting",
       "KEPT\nSTART sh: /opt/etc/init.d/S99torlen: Permission denied\nLOG x\n"
       "BACK torlen-keenetic failed\nEND back-failed\n",
       "запуск службы: init-скрипт ответил «sh: /opt/etc/init.d/S99torlen: Permission "
       "denied»; журнал службы " + log + ": «x»; прежняя версия службы возвращена, но не "
       "запустилась: «torlen-keenetic failed»",
       false},
      {"a rename refused, the previous version running again",
       "KEPT\nMOVE mv: can't rename '/opt/bin/torlen-keenetic.new': I/O error\n"
       "BACK torlen-keenetic started\nEND back\n",
       "запуск службы: переименование не удалось: «mv: can't rename "
       "'/opt/bin/torlen-keenetic.new': I/O error»; прежняя версия службы возвращена и снова "
       "запущена",
       false},
      {"the old service would not end",
       "STOP torlen-keenetic could not be stopped (pid 77)\nEND stop-failed\n",
       "остановка старой службы: она не завершилась и после SIGKILL (init-скрипт ответил "
       "«torlen-keenetic could not be stopped (pid 77)»); файлы службы не заменены. "
       "Перезагрузите роутер и запустите установщик снова",
       false},
      {"a folder in the executable's place", "END blocked /opt/bin/torlen-keenetic\n",
       "на роутере вместо файла /opt/bin/torlen-keenetic — папка; файлы службы не заменены. "
       "Удалите её и запустите установщик снова",
       false},
      {"no end reported", "start-stop-daemon: unable to start /bin/sh\n",
       "запуск службы: замена службы на роутере не закончилась за 3 минуты (роутер ответил "
       "«start-stop-daemon: unable to start /bin/sh»); она закончится сама — запустите "
       "установщик снова через несколько минут",
       false},
      {"router text escaped", "START \x1b[2Jtorlen-keenetic failed\nEND failed\n",
       "запуск службы: init-скрипт ответил «\\x1b[2Jtorlen-keenetic failed»; журнал службы " +
           log + " пуст",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeployBed t;
    t.swap_answer = c.report;
    // An Error without a failure has empty text, so the two successful rows are covered by the
    // same comparison.
    EXPECT_EQ(t.start().text(), c.want);
    EXPECT_EQ(t.kept_previous, c.kept);
    // The first label and the counts are checked instead of the whole list, because a report
    // without an END line is polled an unpredictable number of times.
    EXPECT_EQ(t.labels.front(), "start swap");
    EXPECT_EQ(std::count(t.labels.begin(), t.labels.end(), "start swap"), 1) << "one swap";
    // When the previous version comes back, it is the one swap run that reports it with its BACK
    // line; startService does not launch a second run for it.
    EXPECT_EQ(std::count(t.labels.begin(), t.labels.end(), "start back"), 0) << "no way back";
  }
}

TEST(Deploy, APanelThatNeverAnsweredPutsThePreviousVersionBack) {
  const Error failure =
      Error::New(Error::Kind::kTimeout, "панель не поднялась: таймаут ожидания панели на :8090");
  struct Case {
    const char* name;
    std::string report;
    std::string tail;
  };
  const Case cases[] = {
      {"back and running", "STOP torlen-keenetic stopped\nBACK torlen-keenetic started\nEND back\n",
       "; прежняя версия службы возвращена и снова запущена"},
      {"back, not starting", "BACK torlen-keenetic failed\nEND back-failed\n",
       "; прежняя версия службы возвращена, но не запустилась: «torlen-keenetic failed»"},
      {"nothing kept", "END none\n", "; прежней версии службы на роутере не было"},
      {"no end", "", "; вернуть прежнюю версию службы не удалось (ответа нет)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeployBed t;
    t.back_answer = c.report;
    Error err = restorePrevious(*t.sh, failure, {}, kQuickSwap);
    EXPECT_EQ(err.text(), failure.text() + c.tail);
    // The caller still sees the original kind, here kTimeout: the outcome of the way back changes
    // the text alone.
    EXPECT_EQ(err.kind(), failure.kind());
    EXPECT_EQ(t.labels.front(), "start back");
  }
  // A session that ended during the wait: its error stands alone.
  DeployBed t;
  // The output ends before the call, so the way back cannot be followed. The whole error is
  // compared, showing that nothing was appended to it.
  t.channel->endOutput();
  const Error closed = Error::New(Error::Kind::kClosed, "панель не поднялась: сессия закрыта");
  EXPECT_EQ(restorePrevious(*t.sh, closed, {}, kQuickSwap), closed);
}

TEST(Deploy, InitScriptGoesUpWithLineFeedsOnly) {
  DeployBed t;
  ASSERT_TRUE(t.install().ok());
  // "#!/bin/sh\necho hi\nexit 0\n" in Base64.
  EXPECT_EQ(t.router.uploads[kStagedUploads[1]], "IyEvYmluL3NoCmVjaG8gaGkKZXhpdCAwCg==");
}

}  // namespace
}  // namespace torlen
