/*
 * Decides whether a router can run a carried executable, and which of several to send. One side
 * comes from elfTarget, directly or through payloadTarget for a gzip stream; the other starts with
 * the names that parseArchitectures picks out of the router's answer. choosePayload turns those
 * names into targets through kFamilies and compares for equality. kFamilies is constant and no
 * other data is shared, so the functions depend on one another only through arguments and results.
 */
#include "deploy/processor.h"

#include <algorithm>

#include "deploy/payload.h"
#include "util/text.h"

namespace torlen {
namespace {

constexpr uint16_t kEmX86 = 3;
constexpr uint16_t kEmMips = 8;
constexpr uint16_t kEmArm = 40;
constexpr uint16_t kEmX86_64 = 62;
constexpr uint16_t kEmAarch64 = 183;

// An Entware processor family (the part of an architecture name before
// its kernel version) and what its programs are built for.
struct Family {
  std::string_view name;
  ElfTarget target;
};
// Names are stored without a trailing "sf", because familyOf cuts that off before it compares; a
// row ending in "sf" could not be found. armv7 and armv5 have equal targets, so a payload built
// for either matches both.
constexpr Family kFamilies[] = {
    {"mipsel", {false, true, kEmMips}},  {"mips", {false, false, kEmMips}},
    {"aarch64", {true, true, kEmAarch64}}, {"armv7", {false, true, kEmArm}},
    {"armv5", {false, true, kEmArm}},    {"x64", {true, true, kEmX86_64}},
    {"x86", {false, true, kEmX86}},
};

// The family of an architecture name: the part before its kernel version
// ("mipsel-3.4", "aarch64-k3.10"), without the "sf" (soft float) that
// Entware's release names carry ("mipselsf-k3.4" is mipsel, "mipssf-k3.4"
// mips); "" for a family the installer does not know.
std::string_view familyOf(std::string_view arch) {
  std::string_view name = arch.substr(0, arch.find('-'));
  if (name.ends_with("sf")) name.remove_suffix(2);
  for (const Family& f : kFamilies) {
    // Returns the table's name, not the slice of arch, so the view stays valid after the argument
    // is gone.
    if (f.name == name) return f.name;
  }
  return {};
}

bool plainName(std::string_view s) {
  if (s.empty() || s.size() > 40) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
  });
}

}  // namespace

Error elfTarget(std::span<const uint8_t> head, ElfTarget* out) {
  if (head.size() < kElfHeadSize) {
    return Error::New(Error::Kind::kFailed,
                      "заголовок ELF короче " + std::to_string(kElfHeadSize) + " байт");
  }
  if (head[0] != 0x7F || head[1] != 'E' || head[2] != 'L' || head[3] != 'F') {
    return Error::New(Error::Kind::kFailed, "не исполняемый файл ELF");
  }
  const uint8_t cls = head[4], data = head[5];
  if ((cls != 1 && cls != 2) || (data != 1 && data != 2)) {
    return Error::New(Error::Kind::kFailed, "неизвестный класс или порядок байт ELF");
  }
  ElfTarget t;
  t.is64 = cls == 2;
  t.little_endian = data == 1;
  // e_machine is the two bytes at offset 18, stored in the file's own order: 08 00 in a
  // little-endian file and 00 08 in a big-endian one both give 8.
  t.machine = t.little_endian ? static_cast<uint16_t>(head[18] | head[19] << 8)
                              : static_cast<uint16_t>(head[18] << 8 | head[19]);
  *out = t;
  return Error();
}

Error payloadTarget(std::span<const uint8_t> payload, ElfTarget* out) {
  GzipReader reader(payload);
  uint8_t head[kElfHeadSize];
  size_t have = 0;
  // A read may give fewer bytes than asked, so the header is gathered piece by piece. A stream
  // that ends early leaves have below 20, and elfTarget refuses it as too short.
  while (have < sizeof head) {
    size_t got = 0;
    if (Error err = reader.read(std::span<uint8_t>(head + have, sizeof head - have), &got)) {
      return err;
    }
    if (got == 0) break;
    have += got;
  }
  return elfTarget(std::span<const uint8_t>(head, have), out);
}

std::optional<ElfTarget> entwareTarget(std::string_view arch) {
  const std::string_view family = familyOf(arch);
  // An unknown name gives an empty family, which equals no row.
  for (const Family& f : kFamilies) {
    if (f.name == family) return f.target;
  }
  return std::nullopt;
}

std::string describeTarget(const ElfTarget& t) {
  const std::string order = t.little_endian ? "little-endian" : "big-endian";
  switch (t.machine) {
    case kEmMips:
      if (t.is64) return std::string(t.little_endian ? "mips64el" : "mips64") + " (MIPS64, " + order + ")";
      return std::string(t.little_endian ? "mipsel" : "mips") + " (MIPS32, " + order + ")";
    case kEmAarch64: return "aarch64 (ARM64)";
    case kEmArm: return "armv7 (ARM, 32 бита)";
    case kEmX86_64: return "x64 (x86-64)";
    case kEmX86: return "x86 (x86, 32 бита)";
    default:
      return "процессора с кодом ELF " + std::to_string(t.machine) + " (" +
             (t.is64 ? "64" : "32") + " бита, " + order + ")";
  }
}

std::vector<std::string> parseArchitectures(std::string_view answer,
                                            std::string_view prefix) {
  std::vector<std::string> out;
  for (std::string_view line : terminalLines(answer)) {
    const std::vector<std::string_view> f = splitFields(line);
    // "<prefix> arch NAME PRIORITY"
    if (f.size() != 4 || f[0] != prefix || f[1] != "arch") continue;
    // The priority is only checked for shape, at most six digits; the result keeps the order of
    // the lines.
    if (f[3].size() > 6 || f[3].find_first_not_of("0123456789") != std::string_view::npos) {
      continue;
    }
    if (!plainName(f[2]) || f[2] == "all" || f[2] == "noarch") continue;
    // Repeats are skipped, and after sixteen distinct names further ones are dropped, which bounds
    // the list.
    if (std::find(out.begin(), out.end(), f[2]) == out.end() && out.size() < 16) {
      out.emplace_back(f[2]);
    }
  }
  return out;
}

Error choosePayload(const std::vector<std::string>& archs,
                    const std::vector<std::optional<ElfTarget>>& payloads, size_t* chosen) {
  *chosen = 0;
  std::vector<std::string_view> families;
  // The router's order outranks the payloads': for armv7 then aarch64 against mipsel, mips,
  // aarch64, the first fits nothing and the second sets 2.
  for (const std::string& a : archs) {
    const std::optional<ElfTarget> t = entwareTarget(a);
    if (!t) continue;
    for (size_t i = 0; i < payloads.size(); ++i) {
      // A payload whose header was not read is an empty optional and never equals t, which holds a
      // value here.
      if (payloads[i] == t) {
        *chosen = i;
        return Error();
      }
    }
    const std::string_view family = familyOf(a);
    if (std::find(families.begin(), families.end(), family) == families.end()) {
      families.push_back(family);
    }
  }
  // Nothing known on the router, or a default whose header could not be
  // read: the default goes, as it would without the question.
  if (families.empty() || payloads.empty() || !payloads[0]) return Error();
  std::vector<std::string> built;
  for (const std::optional<ElfTarget>& p : payloads) {
    if (p) built.push_back(describeTarget(*p));
  }
  const std::string router = join(families, ", ");
  return Error::New(Error::Kind::kFailed,
                    "процессор роутера — " + router + ", а служба собрана для " +
                        join(built, ", ", " и ") +
                        ": этот установщик не подходит для такого роутера, нужна его сборка "
                        "для " + router);
}

// The braces make a one-element list whose only index is 0, so chosen tells nothing and is
// dropped.
Error checkProcessor(const std::vector<std::string>& archs, const ElfTarget& payload) {
  size_t chosen = 0;
  return choosePayload(archs, {payload}, &chosen);
}

}  // namespace torlen
