// upload_bench: times the installer's upload of its embedded service
// executable to a router.
//
//   upload_bench HOST PORT USER PASSWORD [RUNS] [PATH]
//
// Dials the router, opens the terminal session the installer uses (exec sh,
// echo off), then RUNS times streams the payload to PATH (default
// /opt/tmp/bench.bin) with upload(), unpacking it as the lines go
// out as the installer does, and checks the file's SHA-256 on the router.  Each run prints one line:
//
//   run N upload_s S net_s S cpu_s S ok|BAD
//
// upload_s is the time the upload took, up to the decoder's end marker and
// status; net_s is that time less the two fixed pauses of the framing;
// cpu_s is the process's user+system CPU time during the upload.  At the
// end: "payload_bytes N", "b64_bytes N" and "peak_rss_kb N" (the largest
// resident set of the whole process, from getrusage).  Exit status 0 when
// every run succeeded and every digest matched.
//
// HOME should point to a scratch folder: the installer keeps the router's
// host key under $HOME/.config.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "deploy/payload.h"
#include "remote/shell.h"
#include "remote/upload.h"
#include "remote/ssh.h"
#include "util/debug.h"

using namespace torlen;
using Clock = std::chrono::steady_clock;

namespace {

double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto s = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

long peakRssKb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: upload_bench HOST PORT USER PASSWORD [RUNS] [PATH]\n");
    return 2;
  }
  // UPLOAD_BENCH_TRACE=1: the installer's debug trace on standard error,
  // among it the negotiated algorithms ("[dbg] ssh kex=... cipher=...").
  if (const char* trace = std::getenv("UPLOAD_BENCH_TRACE"); trace && *trace == '1') {
    setDebugSwitch(true);
    setTraceSink([](std::string_view line) {
      std::fwrite(line.data(), 1, line.size(), stderr);
    });
  }
  const std::string host = argv[1], port = argv[2], user = argv[3],
                    password = argv[4];
  const int runs = argc > 5 ? std::atoi(argv[5]) : 1;
  const std::string path = argc > 6 ? argv[6] : "/opt/tmp/bench.bin";

  std::string digest;
  uint64_t payload_size = 0;
  if (Error err = gzipDigest(servicePayload(), &digest, &payload_size)) {
    std::fprintf(stderr, "gunzip: %s\n", err.text().c_str());
    return 1;
  }

  std::unique_ptr<Connection> conn;
  std::string notice;
  if (Error err = dialRouter(host, port, user, password, &conn, &notice)) {
    std::fprintf(stderr, "dial: %s\n", err.text().c_str());
    return 1;
  }
  std::unique_ptr<Shell> sh;
  if (Error serr = newShell(*conn, &sh)) {
    std::fprintf(stderr, "shell: %s\n", serr.text().c_str());
    conn->close();
    return 1;
  }
  const ShellTimings& t = sh->timings();
  const double pauses =
      std::chrono::duration<double>(t.upload_after_command + t.upload_before_eof)
          .count();

  int failures = 0;
  for (int i = 1; i <= runs; ++i) {
    (void)sh->run("rm -f " + path);
    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    GzipReader reader(servicePayload());
    Error uerr = upload(
        *sh, [&](std::span<uint8_t> buf, size_t* got) { return reader.read(buf, got); },
        payload_size, path);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    bool ok = !uerr;
    if (ok) {
      CommandResult r = sh->run("sha256sum " + path);
      ok = !r.err && r.out.find(digest) != std::string::npos;
    } else {
      std::fprintf(stderr, "upload: %s\n", uerr.text().c_str());
    }
    if (!ok) ++failures;
    std::printf("run %d upload_s %.3f net_s %.3f cpu_s %.3f %s\n", i, secs,
                secs - pauses, cpu, ok ? "ok" : "BAD");
    std::fflush(stdout);
  }
  (void)sh->run("rm -f " + path);
  sh->close();
  conn->close();
  const uint64_t b64 = (payload_size + 2) / 3 * 4;
  std::printf("payload_bytes %llu\nb64_bytes %llu\npeak_rss_kb %ld\n",
              static_cast<unsigned long long>(payload_size),
              static_cast<unsigned long long>(b64), peakRssKb());
  return failures == 0 ? 0 : 1;
}
