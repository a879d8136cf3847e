#include "deploy/preflight.h"

#include <openssl/rand.h>

#include <algorithm>
#include <random>

#include "router/layout.h"
#include "util/text.h"

namespace torlen {
namespace {

constexpr uint64_t kMB = 1000 * 1000;
// The service's configuration, logs and a subscription body beside it.
constexpr uint64_t kMargin = 2 * kMB;

bool number(std::string_view s, uint64_t* out) {
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  *out = std::stoull(std::string(s));
  return true;
}

uint64_t megabytesUp(uint64_t bytes) { return (bytes + kMB - 1) / kMB; }

// The folders the installation writes files into, probed in this order by
// writing a file (root passes "[ -w ]" on a read-only mount too; ":" is
// not used since a failed redirection of a special builtin ends an
// interactive shell's whole command line, end marker and all);
// the import body's two folders last (the body needs one of them).
constexpr std::string_view kProbed[] = {kExecutableDir, kInitScriptDir, kBodyDirs[0],
                                        kBodyDirs[1]};

// The probe file's name, fresh for each run.  Anyone on the router may
// write in /tmp: a link planted under a name known in advance would have
// root's write follow it (to a file, or to a pipe that would hold the
// shell forever).  Nobody knows this name before the probe, and the shell
// creates the file only where nothing stands (noclobber, in a subshell so
// the option goes with it).
const std::string& probeName() {
  static const std::string name = [] {
    unsigned char raw[8];
    if (RAND_bytes(raw, sizeof raw) != 1) {
      std::random_device random;
      for (unsigned char& b : raw) b = static_cast<unsigned char>(random());
    }
    std::string hex;
    for (unsigned char b : raw) appendHex(hex, b, 2);
    return ".torlen-probe-" + hex;
  }();
  return name;
}

// The options the init script gives start-stop-daemon to start the
// service, tried without effect: -t makes dpkg's only match; BusyBox's
// -S -t does start, so what starts is a shell that ends at once, with its
// process number written to the null device.  A start-stop-daemon that
// does not know an option answers with its usage.  The script stops the
// service without start-stop-daemon, so no other option is tried.
constexpr std::string_view kSsdStartProbe =
    "start-stop-daemon -S -t -b -m -p /dev/null -x /bin/sh -O /dev/null -- -c :";

// Words of a start-stop-daemon refusing an option (BusyBox: "invalid
// option -- 'O'" and its usage).
bool refusesOption(std::string_view line) {
  std::string lower(line);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view w : {"invalid option", "unrecognized option", "unrecognised option",
                             "unknown option", "illegal option", "usage:"}) {
    if (lower.find(w) != std::string::npos) return true;
  }
  return false;
}

// "a, b и c"
std::string listed(const std::vector<std::string_view>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " и " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

const std::vector<RouterTool> kRouterTools = {
    {"base64", "coreutils-base64"},  {"sha256sum", "coreutils-sha256sum"},
    {"curl", "curl"},                {"cut", "coreutils-cut"},
    {"wc", "coreutils-wc"},          {"pidof", "procps-ng-pidof"},
    {"grep", "grep"},                {"sed", "sed"},
    {"start-stop-daemon", "start-stop-daemon"},
    {"ln", "coreutils-ln"},          {"mv", "coreutils-mv"},
    {"rm", "coreutils-rm"},          {"ls", "coreutils-ls"},
    {"cat", "coreutils-cat"},        {"tail", "coreutils-tail"},
    {"kill", "procps-ng-kill"},      {"sleep", "coreutils-sleep"},
    {"sync", "coreutils-sync"},      {"mkdir", "coreutils-mkdir"},
    {"chmod", "coreutils-chmod"},    {"cp", "coreutils-cp"},
    {"readlink", "coreutils-readlink"}, {"gzip", "gzip"},
    {"date", "coreutils-date"},
};

std::string environmentCommand() {
  std::string names;
  for (const RouterTool& t : kRouterTools) {
    names += names.empty() ? "" : " ";
    names += t.name;
  }
  // The answer's first line is OPT_OK alone: the typed line stays within
  // the 512 bytes a router's ash reads at a time (a longer one has the
  // prompt printed before its rest, in front of the first answer line).
  return concat({"[ -d ", kExecutableDir, " ] && echo OPT_OK || echo OPT_MISSING; for t in ",
                 names, "; do command -v $t >/dev/null 2>&1 || echo \"NO_TOOL $t\"; done"});
}

std::vector<std::string_view> parseMissingTools(std::string_view answer) {
  std::vector<std::string_view> named;
  for (std::string_view line : terminalLines(answer)) {
    std::vector<std::string_view> f = splitFields(line);
    if (f.size() == 2 && f[0] == "NO_TOOL") named.push_back(f[1]);
  }
  std::vector<std::string_view> missing;
  for (const RouterTool& t : kRouterTools) {
    if (std::find(named.begin(), named.end(), t.name) != named.end()) missing.push_back(t.name);
  }
  return missing;
}

Error checkEnvironment(Shell& sh) {
  CommandResult check = sh.run(environmentCommand());
  if (check.err) return Error::Wrap("проверка окружения", check.err);
  if (!hasLine(check.out, "OPT_OK")) {
    return Error::New(
        Error::Kind::kFailed,
        "на роутере не найден Entware (/opt). Включите OPKG в веб-панели "
        "Keenetic (Управление → Приложения → OPKG, нужен USB-накопитель), "
        "затем запустите установщик снова");
  }
  const std::vector<std::string_view> missing = parseMissingTools(check.out);
  if (missing.empty()) return Error();
  std::string names, packages;
  for (std::string_view name : missing) {
    for (const RouterTool& t : kRouterTools) {
      if (t.name != name) continue;
      names += names.empty() ? "" : ", ";
      names += t.name;
      packages += " ";
      packages += t.package;
    }
  }
  return Error::New(Error::Kind::kFailed, concat({"на роутере не хватает программ: ", names,
                            ". Установите их: opkg update && opkg install", packages,
                            " — и запустите установщик снова"}));
}

uint64_t spaceNeeded(uint64_t executable_size, uint64_t init_script_size) {
  return executable_size + init_script_size + kMargin;
}

std::string prerequisitesCommand() {
  std::string dirs;
  for (std::string_view d : kProbed) {
    dirs += dirs.empty() ? "" : " ";
    dirs += d;
  }
  constexpr std::string_view kPrefixed = " 2>&1 | while read -r l; do echo \"SSD $l\"; done";
  // The line may be longer than the 512 bytes a router's ash reads at a
  // time; the prompt it prints before each further piece comes before any
  // output: the empty first line keeps it off the first answer line.
  return concat({"echo; echo \"DF $(df -Pk /opt 2>/dev/null | tail -n 1)\"; "
                 "opkg print-architecture 2>/dev/null | while read -r l; do echo \"ARCH $l\"; done; "
                 "for d in ", dirs,
                 "; do { (set -C; true >$d/", probeName(), ") && rm -f $d/", probeName(),
                 "; } 2>/dev/null || echo \"RO $d\"; done; ",
                 kSsdStartProbe, kPrefixed});
}

Prerequisites parsePrerequisites(std::string_view answer) {
  Prerequisites p;
  for (std::string_view line : terminalLines(answer)) {
    std::vector<std::string_view> f = splitFields(line);
    if (f.empty()) continue;
    if (f[0] == "DF" && f.size() >= 7) {
      // "DF <filesystem> <blocks> <used> <available> <capacity%> <mount>":
      // counted from the end, since a file system's name may hold blanks.
      const size_t n = f.size();
      uint64_t avail = 0;
      if (f[n - 2].ends_with('%') && number(f[n - 3], &avail)) {
        p.free_kib = static_cast<int64_t>(avail);
      }
    } else if (f[0] == "RO" && f.size() == 2) {
      for (std::string_view d : kProbed) {
        if (d == f[1] && std::find(p.unwritable.begin(), p.unwritable.end(), d) ==
                             p.unwritable.end()) {
          p.unwritable.push_back(d);
        }
      }
    } else if (f[0] == "SSD" && p.ssd_refusal.empty()) {
      std::string_view rest = line.substr(line.find("SSD") + 3);
      rest = trimSpace(rest);
      if (refusesOption(rest)) p.ssd_refusal = std::string(rest);
    }
  }
  p.architectures = parseArchitectures(answer, "ARCH");
  return p;
}

namespace {

// What an answer shows wrong, one problem with its remedy per step; ""
// where that step finds nothing.

std::string refusingDaemon(const Prerequisites& p) {
  if (p.ssd_refusal.empty()) return "";
  return "start-stop-daemon на роутере не принимает ключи, которыми init-скрипт "
         "запускает службу (он ответил: «" + routerText(p.ssd_refusal, 120) +
         "»). Установите полный: opkg update && opkg install start-stop-daemon";
}

// The executable's and the init script's folders; the import body needs
// one of its two.
std::string blockedFolders(const Prerequisites& p) {
  std::vector<std::string_view> blocked;
  const auto unwritable = [&](std::string_view d) {
    return std::find(p.unwritable.begin(), p.unwritable.end(), d) != p.unwritable.end();
  };
  for (std::string_view d : {kExecutableDir, kInitScriptDir}) {
    if (unwritable(d)) blocked.push_back(d);
  }
  if (unwritable(kBodyDirs[0]) && unwritable(kBodyDirs[1])) {
    blocked.push_back(kBodyDirs[0]);
    blocked.push_back(kBodyDirs[1]);
  }
  if (blocked.empty()) return "";
  return "на роутере нельзя записать в " + listed(blocked) +
         " (накопитель подключён только для чтения или неисправен). Проверьте "
         "USB-накопитель";
}

// The new files go beside the installed ones, which stay until the new
// service has proved itself: nothing installed counts as free.  A figure
// too large to be true is plenty, never an overflow.
std::string shortSpace(const Prerequisites& p, uint64_t needed) {
  if (p.free_kib < 0) return "";
  const uint64_t free_kib = static_cast<uint64_t>(p.free_kib);
  if (free_kib >= (needed + 1023) / 1024) return "";
  const uint64_t free_bytes = free_kib * 1024;
  return "на USB-накопителе роутера мало места: нужно не меньше " +
         std::to_string(megabytesUp(needed)) + " МБ, свободно " +
         std::to_string(free_bytes / kMB) + " МБ. Освободите место";
}

}  // namespace

Error checkPrerequisites(Shell& sh, const Needs& needs) {
  size_t chosen = 0;
  return checkPrerequisites(sh, std::vector<Needs>{needs}, &chosen);
}

Error checkPrerequisites(Shell& sh, const std::vector<Needs>& choices, size_t* chosen) {
  *chosen = 0;
  CommandResult r = sh.run(prerequisitesCommand());
  if (r.err) return Error::Wrap("проверка окружения", r.err);
  const Prerequisites p = parsePrerequisites(r.out);
  // Another processor makes everything else moot.
  std::vector<std::optional<ElfTarget>> targets;
  for (const Needs& n : choices) targets.push_back(n.target);
  if (Error err = choosePayload(p.architectures, targets, chosen)) return err;
  const Needs& needs = choices[*chosen];
  std::string problems;
  for (const std::string& problem :
       {refusingDaemon(p), blockedFolders(p), shortSpace(p, needs.space)}) {
    if (problem.empty()) continue;
    problems += problems.empty() ? "" : "; ";
    problems += problem;
  }
  if (problems.empty()) return Error();
  return Error::New(Error::Kind::kFailed, problems + " — и запустите установщик снова");
}

}  // namespace torlen
