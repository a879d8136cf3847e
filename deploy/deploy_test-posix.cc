#include "deploy/deploy.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "deploy/payload.h"
#include "deploy/payload_test_support.h"
#include "remote/test_shell.h"
#include "util/test_support.h"

namespace torlen {
namespace {

// The command lines the stage types, in its order: the one place where
// the typed bytes themselves are pinned.  The other cases refer to them
// or to what the router did.
const std::vector<std::string> kStopCommands = {
    "[ -x /opt/etc/init.d/S99torlen ] && /opt/etc/init.d/S99torlen stop "
    "2>/dev/null; sleep 1",
    "P=$(pidof torlen-keenetic 2>/dev/null); [ -n \"$P\" ] && kill -9 $P "
    "2>/dev/null; sleep 1",
};
const std::string kChecksum = "sha256sum /opt/bin/torlen-keenetic 2>/dev/null | cut -d' ' -f1";
const std::vector<std::string> kInstallCommands = {
    "wc -c < /opt/etc/init.d/S99torlen 2>/dev/null",
    "mkdir -p /opt/etc/torlen /opt/var/lib/torlen /opt/var/log/torlen /opt/var/run/torlen",
    "chmod 0755 /opt/bin/torlen-keenetic /opt/etc/init.d/S99torlen",
    "/opt/etc/init.d/S99torlen start",
};

std::vector<uint8_t> gzipOf(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, data.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = data.size();
  z.next_out = out.data();
  z.avail_out = out.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct DeployBed : TestShell {
  std::string executable;
  std::vector<uint8_t> payload;
  std::string script = "#!/bin/sh\r\necho hi\r\nexit 0\n";
  std::string digest_answer;
  explicit DeployBed(std::string exe = "\x7f" "ELF stand-in executable")
      : executable(std::move(exe)), payload(gzipOf(executable)) {
    digest_answer = sha256Hex(std::span<const uint8_t>(
                        reinterpret_cast<const uint8_t*>(executable.data()),
                        executable.size())) + "\r\n";
    router.answer = [this](const std::string& cmd) {
      return cmd == kChecksum ? digest_answer : std::string();
    };
    useRouter();
  }
  // The steps in the installation sequence's order.
  Error deploy() {
    Executable exe;
    if (Error err = prepareExecutable(payload, &exe)) return err;
    if (Error err = stopService(*sh)) return err;
    if (Error err = uploadExecutable(*sh, exe)) return err;
    if (Error err = installService(*sh, script)) return err;
    return startService(*sh);
  }
};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(Deploy, RunsTheStageInOrder) {
  DeployBed t;
  Error err = t.deploy();
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(t.router.commands, concat({kStopCommands, {kChecksum}, kInstallCommands}));
  EXPECT_EQ(t.router.upload_paths,
            (std::vector<std::string>{"/opt/bin/torlen-keenetic", "/opt/etc/init.d/S99torlen"}));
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
         for (char& c : u) c = std::toupper(static_cast<unsigned char>(c));
         return u;
       }, false},
      {"no sha256sum on the router", [](const std::string&) { return std::string(); }, false},
      {"another digest", [](const std::string&) { return std::string(64, 'a'); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeployBed t;
    t.digest_answer = c.answer(t.digest_answer);
    Error err = t.deploy();
    if (c.ok) {
      EXPECT_TRUE(err.ok()) << err.text();
    } else {
      EXPECT_EQ(err.text(), "контрольная сумма бинаря не совпала — заливка повреждена");
      // Nothing after the check: no init script, no folders, no start.
      EXPECT_EQ(t.router.commands, concat({kStopCommands, {kChecksum}}));
      EXPECT_EQ(t.router.upload_paths, std::vector<std::string>{"/opt/bin/torlen-keenetic"});
    }
  }
}

TEST(Deploy, DamagedPayloadTouchesNothingOnTheRouter) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::string want;
  };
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
    EXPECT_EQ(t.deploy().text(), c.want);
    EXPECT_TRUE(t.channel->writes().empty());
  }
}

// Several upload pieces' worth of executable, half of it incompressible.
std::string bigExecutable() {
  std::string exe = "\x7f" "ELF";
  uint32_t x = 12345;
  while (exe.size() < 3 * 1024 * 1024 + 77) {
    x = x * 1103515245 + 12345;
    exe.push_back(exe.size() % 2 ? static_cast<char>(x >> 24) : 'A');
  }
  return exe;
}

TEST(Deploy, UploadsTheUnpackedExecutable) {
  const std::string exe = bigExecutable();
  DeployBed t(exe);
  Error err = t.deploy();
  ASSERT_TRUE(err.ok()) << err.text();
  TempDir dir;
  writeFile(dir.file("exe"), exe);
  EXPECT_TRUE(t.router.uploads["/opt/bin/torlen-keenetic"] ==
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
  exe.payload = damaged;
  EXPECT_EQ(uploadExecutable(*t.sh, exe).text(),
            "распаковка встроенного бинаря: данные gzip повреждены (zlib: incorrect data check)");
  // No checksum asked for, and the shell is still in step.
  EXPECT_EQ(t.router.upload_paths, std::vector<std::string>{"/opt/bin/torlen-keenetic"});
  EXPECT_TRUE(t.router.commands.empty());
  EXPECT_TRUE(startService(*t.sh).ok());
  EXPECT_EQ(t.router.commands, std::vector<std::string>{kInstallCommands[3]});
}

TEST(Deploy, UploadFailuresCarryTheirStagePrefix) {
  struct Case {
    std::string failing_path;
    std::string want;
  };
  const Case cases[] = {
      {"/opt/bin/torlen-keenetic",
       "заливка бинаря: не удалось записать /opt/bin/torlen-keenetic на роутере (код 1)"},
      {"/opt/etc/init.d/S99torlen",
       "заливка init-скрипта: не удалось записать /opt/etc/init.d/S99torlen на роутере (код 1)"},
  };
  for (const Case& c : cases) {
    DeployBed t;
    t.router.upload_status = [&](const std::string& p) { return p == c.failing_path ? 1 : 0; };
    EXPECT_EQ(t.deploy().text(), c.want);
  }
}

TEST(Deploy, AShortInitScriptIsAnUploadError) {
  // A full disk: the decoder "succeeds" and leaves the file short.
  DeployBed t;
  t.router.stored_size = [](const std::string& path, uint64_t n) {
    return path == "/opt/etc/init.d/S99torlen" ? n / 2 : n;
  };
  EXPECT_EQ(t.deploy().text(),
            "заливка init-скрипта: на роутере записано 12 байт из 25 — на "
            "USB-накопителе роутера нет места?");
  // Nothing after the size check: no folders, no start.
  EXPECT_EQ(t.router.commands.back(), kInstallCommands[0]);
}

TEST(Deploy, AFailedExchangeEndsTheStageWithItsWording) {
  // The session ends while the step runs: its own words and "сессия
  // закрыта", and nothing after it.
  struct Case {
    std::string failing;  // the command during which the session ends
    std::string want;
  };
  const Case cases[] = {
      {kStopCommands[0], "остановка старой службы: сессия закрыта"},
      {kChecksum, "проверка контрольной суммы: сессия закрыта"},
      {kInstallCommands[1], "установка службы: сессия закрыта"},
      {kInstallCommands[3], "запуск службы: сессия закрыта"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    DeployBed t;
    auto normal = t.router.responder();
    t.channel->setResponder([&](FakeChannel& ch, const std::string& written) {
      if (written.starts_with(c.failing + ";")) {
        t.router.commands.push_back(c.failing);
        ch.endOutput();
        return;
      }
      normal(ch, written);
    });
    EXPECT_EQ(t.deploy().text(), c.want);
    EXPECT_EQ(t.router.commands.back(), c.failing);
  }
}

TEST(Deploy, AStartThatDidNotStartEndsTheStageWithTheScriptsWordsAndTheLog) {
  auto readsTheLog = [](const std::string& cmd) {
    return cmd.find("/opt/var/log/torlen/keenetic.log") != std::string::npos;
  };
  struct Case {
    const char* name;
    std::string said;  // the init script's output
    std::string log;   // the answer to the log's tail
    std::string want;
  };
  const Case cases[] = {
      {"started", "torlen-keenetic started\r\n", "", ""},
      {"already running", "torlen-keenetic already running\r\n", "", ""},
      {"failed, with the log",
       "torlen-keenetic failed\r\n",
       "starting\r\nlisten 127.0.0.1:8090: Address already in use\r\n",
       "запуск службы: init-скрипт ответил «torlen-keenetic failed»; журнал службы "
       "/opt/var/log/torlen/keenetic.log: «starting | listen 127.0.0.1:8090: Address already in "
       "use»"},
      {"failed, the daemon's words before, the log empty",
       "start-stop-daemon: invalid option -- 'O'\r\ntorlen-keenetic failed\r\n", "",
       "запуск службы: init-скрипт ответил «start-stop-daemon: invalid option -- 'O'\\r\\n"
       "torlen-keenetic failed»; журнал службы /opt/var/log/torlen/keenetic.log пуст"},
      {"router text escaped and cut", "torlen-keenetic failed\r\n",
       "\x1b[2J" + std::string(500, 'x') + "\r\n",
       "запуск службы: init-скрипт ответил «torlen-keenetic failed»; журнал службы "
       "/opt/var/log/torlen/keenetic.log: «\\x1b[2J" + std::string(396, 'x') +
           " …(обрезано)»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeployBed t;
    t.router.answer = [&](const std::string& cmd) {
      if (cmd == kChecksum) return t.digest_answer;
      if (cmd == kInstallCommands[3]) return c.said;
      if (readsTheLog(cmd)) return c.log;
      return std::string();
    };
    EXPECT_EQ(t.deploy().text(), c.want);
    // The log is read only after a failed start, and last.
    if (c.want.empty()) {
      EXPECT_EQ(t.router.commands.back(), kInstallCommands[3]);
    } else {
      EXPECT_TRUE(readsTheLog(t.router.commands.back())) << t.router.commands.back();
    }
  }
}

TEST(Deploy, InitScriptGoesUpWithLineFeedsOnly) {
  DeployBed t;
  ASSERT_TRUE(t.deploy().ok());
  // "#!/bin/sh\necho hi\nexit 0\n" in Base64.
  EXPECT_EQ(t.router.uploads["/opt/etc/init.d/S99torlen"], "IyEvYmluL3NoCmVjaG8gaGkKZXhpdCAwCg==");
}

}  // namespace
}  // namespace torlen
