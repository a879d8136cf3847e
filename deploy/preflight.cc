#include "deploy/preflight.h"

#include <algorithm>

#include "util/text.h"

namespace torlen {
namespace {

constexpr uint64_t kMB = 1000 * 1000;
// The service's configuration, logs and a subscription body beside it.
constexpr uint64_t kMargin = 2 * kMB;

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool number(std::string_view s, uint64_t* out) {
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  *out = std::stoull(std::string(s));
  return true;
}

uint64_t megabytesUp(uint64_t bytes) { return (bytes + kMB - 1) / kMB; }

}  // namespace

Error checkEntware(Shell& sh) {
  CommandResult check = sh.run("[ -d /opt/bin ] && echo OPT_OK || echo OPT_MISSING");
  if (check.err) return Error::Wrap("проверка окружения", check.err);
  for (std::string_view line : terminalLines(check.out)) {
    if (line == "OPT_OK") return Error();
  }
  return Error::New(
      "на роутере не найден Entware (/opt). Включите OPKG в веб-панели "
      "Keenetic (Управление → Приложения → OPKG, нужен USB-накопитель), "
      "затем запустите установщик снова");
}

const std::vector<RouterTool> kRouterTools = {
    {"base64", "coreutils-base64"}, {"sha256sum", "coreutils-sha256sum"},
    {"curl", "curl"},               {"cut", "coreutils-cut"},
    {"wc", "coreutils-wc"},         {"pidof", "procps-ng-pidof"},
    {"grep", "grep"},               {"sed", "sed"},
};

uint64_t spaceNeeded(uint64_t executable_size, uint64_t init_script_size) {
  return executable_size + init_script_size + kMargin;
}

std::string prerequisitesCommand() {
  std::string names;
  for (const RouterTool& t : kRouterTools) {
    names += names.empty() ? "" : " ";
    names += t.name;
  }
  return "for t in " + names +
         "; do command -v $t >/dev/null 2>&1 || echo \"NO_TOOL $t\"; done; "
         "echo \"DF $(df -Pk /opt 2>/dev/null | tail -n 1)\"; "
         "echo \"OLD $(ls -ln /opt/bin/torlen-keenetic 2>/dev/null)\"";
}

Prerequisites parsePrerequisites(std::string_view answer) {
  Prerequisites p;
  for (std::string_view line : terminalLines(answer)) {
    std::vector<std::string_view> f = fields(line);
    if (f.empty()) continue;
    if (f[0] == "NO_TOOL" && f.size() == 2) {
      for (const RouterTool& t : kRouterTools) {
        if (t.name == f[1] && std::find(p.missing.begin(), p.missing.end(), t.name) ==
                                  p.missing.end()) {
          p.missing.push_back(t.name);
        }
      }
    } else if (f[0] == "DF" && f.size() >= 7) {
      // "DF <filesystem> <blocks> <used> <available> <capacity%> <mount>":
      // counted from the end, since a file system's name may hold blanks.
      const size_t n = f.size();
      uint64_t avail = 0;
      if (f[n - 2].ends_with('%') && number(f[n - 3], &avail)) {
        p.free_kib = static_cast<int64_t>(avail);
      }
    } else if (f[0] == "OLD" && f.size() >= 6) {
      // "OLD <mode> <links> <uid> <gid> <size> ...": a regular file only.
      uint64_t size = 0;
      if (f[1].starts_with('-') && number(f[5], &size)) p.installed_size = size;
    }
  }
  return p;
}

Error checkPrerequisites(Shell& sh, uint64_t needed) {
  CommandResult r = sh.run(prerequisitesCommand());
  if (r.err) return Error::Wrap("проверка окружения", r.err);
  const Prerequisites p = parsePrerequisites(r.out);

  std::string problems;
  if (!p.missing.empty()) {
    std::string names, packages;
    for (std::string_view name : p.missing) {
      for (const RouterTool& t : kRouterTools) {
        if (t.name != name) continue;
        names += names.empty() ? "" : ", ";
        names += t.name;
        packages += " ";
        packages += t.package;
      }
    }
    problems = "на роутере не хватает программ: " + names +
               ". Установите их: opkg update && opkg install" + packages;
  }
  // The upload replaces an installed executable: its space counts as free.
  if (p.free_kib >= 0) {
    const uint64_t free_bytes = static_cast<uint64_t>(p.free_kib) * 1024 + p.installed_size;
    if (free_bytes < needed) {
      problems += problems.empty() ? "" : "; ";
      problems += "на USB-накопителе роутера мало места: нужно не меньше " +
                  std::to_string(megabytesUp(needed)) + " МБ, свободно " +
                  std::to_string(free_bytes / kMB) + " МБ. Освободите место";
    }
  }
  if (problems.empty()) return Error();
  return Error::New(problems + " — и запустите установщик снова");
}

}  // namespace torlen
