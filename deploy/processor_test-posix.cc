/*
 * Checks both sides of the processor question and then the choice between them. Header reading is
 * compared with readelf, with the fully unpacked payload, with the families table and with headers
 * built by hand; the architecture tests feed router answers to the parser and lists of names to
 * the chooser. Many expectations go through describeTarget, so a change to its wording shows up
 * across the tests. Several cases also rely on the embedded payload being little-endian 32-bit
 * MIPS.
 */
#include "deploy/processor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "deploy/payload.h"
#include "deploy/payload_test_support.h"
#include "util/test_support.h"

namespace torlen {
namespace {

// A file that cannot be opened gives an empty vector, which elfTarget refuses as too short, so a
// wrong path fails the test that reads it. The stream buffer iterators keep blanks and line ends,
// which formatted reading would skip.
std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What binutils' readelf says of a file's header, in elfTarget's terms.
ElfTarget readelfTarget(const std::string& path) {
  // The path stands between single quotes in a shell command, so it must not contain one itself.
  const std::string out = commandOutput("readelf -h '" + path + "'");
  ElfTarget t;
  t.is64 = out.find("ELF64") != std::string::npos;
  t.little_endian = out.find("little endian") != std::string::npos;
  // The machine is recognised by readelf's wording. One outside these three leaves 0, which the
  // caller must check before comparing.
  if (out.find("MIPS R3000") != std::string::npos) t.machine = 8;
  if (out.find("Advanced Micro Devices X86-64") != std::string::npos) t.machine = 62;
  if (out.find("AArch64") != std::string::npos) t.machine = 183;
  return t;
}

TEST(ElfTarget, RealExecutablesAgreeWithReadelf) {
  if (system("readelf --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no readelf";
  TempDir dir;
  std::vector<uint8_t> payload;
  ASSERT_TRUE(gunzip(servicePayload(), &payload).ok());
  // readelf needs a file, so the unpacked bytes go to the temporary directory. The view is given
  // its length because an executable contains zero bytes.
  writeFile(dir.file("payload"),
            std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  for (const std::string& path : {dir.file("payload"), std::string("/proc/self/exe")}) {
    SCOPED_TRACE(path);
    const std::vector<uint8_t> bytes = readBytes(path);
    ElfTarget got;
    ASSERT_TRUE(elfTarget(bytes, &got).ok());
    const ElfTarget want = readelfTarget(path);
    // Stops here when readelfTarget recognised nothing, so that a gap in its list is not reported
    // as an error of elfTarget. Running on another kind of processor needs a new line there.
    ASSERT_NE(want.machine, 0) << "readelf named a machine this test does not know";
    EXPECT_EQ(got, want);
  }
}

// Takes two routes to one answer: payloadTarget unpacks just enough for the header, gunzip unpacks
// the whole. The targets must agree, which would fail if the piecewise reading lost or misplaced
// bytes.
TEST(ElfTarget, TheEmbeddedPayloadReadFromItsFirstUnpackedBytes) {
  ElfTarget t;
  ASSERT_TRUE(payloadTarget(servicePayload(), &t).ok());
  std::vector<uint8_t> payload;
  ASSERT_TRUE(gunzip(servicePayload(), &payload).ok());
  ElfTarget whole;
  ASSERT_TRUE(elfTarget(payload, &whole).ok());
  EXPECT_EQ(t, whole);
  // The stand-in is built for the routers' usual processor.
  EXPECT_EQ(describeTarget(t), "mipsel (MIPS32, little-endian)");
}

// The families' table that the build's payload check and the payload
// scripts read: for each family, the installer's own idea of it (a router
// of that family) and the committed stand-in built for it are the row's.
TEST(ElfTarget, TheFamiliesTableIsTheInstallersAndTheStandInsOwn) {
  std::ifstream table(TORLEN_PAYLOAD_FAMILIES_FILE);
  ASSERT_TRUE(table) << TORLEN_PAYLOAD_FAMILIES_FILE;
  int rows = 0;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    // Seven fields separated by blanks. The triple and debian fields are read only to reach the
    // asset name; a missing field, or a machine that is not a number, fails the row.
    std::string family, bits, order, triple, debian, asset;
    unsigned machine = 0;
    ASSERT_TRUE(fields >> family >> bits >> order >> machine >> triple >> debian >> asset)
        << line;
    SCOPED_TRACE(family);
    // The comparisons below treat whatever is not "64" or "little" as 32-bit or big-endian, so a
    // misspelt word has to be caught first.
    ASSERT_TRUE(bits == "32" || bits == "64") << line;
    ASSERT_TRUE(order == "little" || order == "big") << line;
    const ElfTarget want{bits == "64", order == "little", static_cast<uint16_t>(machine)};
    // A router whose package architecture is of the family.
    const std::optional<ElfTarget> router = entwareTarget(family + "-3.4");
    // The version after the dash is cut off before the lookup, so "-3.4" serves all rows. A family
    // the installer lacks stops here, before the optional is dereferenced.
    ASSERT_TRUE(router.has_value());
    EXPECT_EQ(*router, want) << describeTarget(*router) << " in the installer, the table: "
                             << describeTarget(want);
    const std::vector<uint8_t> gz = readBytes(std::string(TORLEN_ASSETS_DIR) + "/" + asset);
    ElfTarget built;
    ASSERT_TRUE(payloadTarget(gz, &built).ok()) << asset;
    EXPECT_EQ(built, want) << asset << " is " << describeTarget(built) << ", the table: "
                           << describeTarget(want);
    // Reached only by rows that passed their assertions; comment lines and blank lines do not
    // count.
    ++rows;
  }
  // A table that reads as empty would pass unseen.
  EXPECT_GT(rows, 0);
}

TEST(ElfTarget, Headers) {
  // e_ident (magic, class, data, version, padding to 16 bytes), e_type and
  // e_machine, in the file's byte order.
  auto header = [](uint8_t cls, uint8_t data, uint16_t machine) {
    // Sixteen bytes of e_ident and two of e_type, so that e_machine lands at offset 18 and the
    // whole is exactly kElfHeadSize long.
    std::vector<uint8_t> h = {0x7F, 'E', 'L', 'F', cls, data, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const bool le = data == 1;
    h.push_back(le ? 2 : 0);
    h.push_back(le ? 0 : 2);
    // For 183, which is 0xB7, this writes B7 00 in a little-endian header and 00 B7 in a
    // big-endian one.
    h.push_back(static_cast<uint8_t>(le ? machine & 0xFF : machine >> 8));
    h.push_back(static_cast<uint8_t>(le ? machine >> 8 : machine & 0xFF));
    return h;
  };
  std::vector<uint8_t> standin;
  ASSERT_TRUE(gunzip(servicePayload(), &standin).ok());
  struct Case {
    const char* name;
    std::vector<uint8_t> head;
    std::string want;  // describeTarget, or the error
  };
  // The limits are met closely: 19 bytes is one short of a header, while the shell script is
  // longer than 20 and so passes the length check and fails on the magic. The unknown machine
  // 0x1234 is stored as 12 34 and must read back as 4660; with the bytes swapped it would be
  // 0x3412.
  const Case cases[] = {
      {"the stand-in", {standin.begin(), standin.begin() + 64}, "mipsel (MIPS32, little-endian)"},
      {"big-endian MIPS", header(1, 2, 8), "mips (MIPS32, big-endian)"},
      {"aarch64", header(2, 1, 183), "aarch64 (ARM64)"},
      {"32-bit ARM", header(1, 1, 40), "armv7 (ARM, 32 бита)"},
      {"an unknown machine", header(2, 2, 0x1234),
       "процессора с кодом ELF 4660 (64 бита, big-endian)"},
      {"a truncated header", {standin.begin(), standin.begin() + 19},
       "заголовок ELF короче 20 байт"},
      {"empty", {}, "заголовок ELF короче 20 байт"},
      {"not ELF", std::vector<uint8_t>(std::begin("#!/bin/sh\necho hi\nexit 0\n"),
                                       std::end("#!/bin/sh\necho hi\nexit 0\n")),
       "не исполняемый файл ELF"},
      {"an unknown class", header(3, 1, 8), "неизвестный класс или порядок байт ELF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElfTarget t;
    Error err = elfTarget(c.head, &t);
    // One column serves both outcomes; t is described only when elfTarget succeeded, since it is
    // not written on failure.
    EXPECT_EQ(err ? err.text() : describeTarget(t), c.want);
  }
}

TEST(Architectures, LinesParsedDefensively) {
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string> want;
  };
  // Each rejected line breaks one rule. "ARCH sh: opkg: not found" has five fields instead of
  // four, "$(reboot)" has the right count but forbidden characters, and 41 letters is one over the
  // limit. The name with an escape sequence must be dropped whole, not cleaned into "mipsel".
  const Case cases[] = {
      {"mipsel", "ARCH arch all 1\r\nARCH arch noarch 1\r\nARCH arch mipsel-3.4 10\r\n",
       {"mipsel-3.4"}},
      {"aarch64, tabs, a repeat", "ARCH arch\taarch64-3.10\t10\nARCH arch aarch64-3.10 10\n",
       {"aarch64-3.10"}},
      {"two", "ARCH arch mips-3.4 10\nARCH arch armv7-3.2 20\n", {"mips-3.4", "armv7-3.2"}},
      {"no opkg", "ARCH sh: opkg: not found\r\n", {}},
      {"no answer", "", {}},
      {"a line without the prefix", "arch aarch64-3.10 10\r\n", {}},
      {"no priority", "ARCH arch aarch64-3.10\r\n", {}},
      {"a word for a priority", "ARCH arch aarch64-3.10 ten\r\n", {}},
      {"shell syntax", "ARCH arch $(reboot) 10\r\nARCH arch a;b 10\r\n", {}},
      {"escape sequences", "ARCH arch \x1b[2Jmipsel 10\r\n", {}},
      {"too long", "ARCH arch " + std::string(41, 'a') + " 10\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseArchitectures(c.answer, "ARCH"), c.want);
  }
}

// What `opkg print-architecture` prints on Keenetic's Entware, as the
// preflight's prefixed lines: "all", the release name ("sf", "-kVERSION")
// and, on most installations, the package architecture.
TEST(Architectures, RealEntwareAnswersNameTheirFamily) {
  // Builds the answer with "all" in front, so each case also checks that this line is left out.
  // The names then get priorities 200, 300 and so on, in the order given.
  const auto answer = [](std::vector<std::string> archs) {
    std::string out = "ARCH arch all 100\r\n";
    int priority = 200;
    for (const std::string& a : archs) {
      out += "ARCH arch " + a + " " + std::to_string(priority) + "\r\n";
      priority += 100;
    }
    return out;
  };
  struct Case {
    std::vector<std::string> archs;
    std::string family;  // describeTarget, or "" for none known
  };
  // Only one "sf" is removed: "mipselsfsf" becomes "mipselsf", which is no row of the table, and
  // "sf" alone becomes an empty name.
  const Case cases[] = {
      {{"mipselsf-k3.4", "mipsel-3.4"}, "mipsel (MIPS32, little-endian)"},
      {{"mipssf-k3.4", "mips-3.4"}, "mips (MIPS32, big-endian)"},
      {{"aarch64-k3.10", "aarch64-3.10"}, "aarch64 (ARM64)"},
      {{"mipselsf-k3.4"}, "mipsel (MIPS32, little-endian)"},
      {{"mipssf-k3.4"}, "mips (MIPS32, big-endian)"},
      {{"aarch64-k3.10"}, "aarch64 (ARM64)"},
      {{"armv7sf-k3.2", "armv7-3.2"}, "armv7 (ARM, 32 бита)"},
      {{"x64-k3.2", "x64-3.2"}, "x64 (x86-64)"},
      // Not a family with "sf" after it, nor "sf" alone.
      {{"riscv64sf-k5.10"}, ""},
      {{"sf-k3.4"}, ""},
      {{"mipselsfsf-k3.4"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archs[0]);
    const std::vector<std::string> archs = parseArchitectures(answer(c.archs), "ARCH");
    ASSERT_EQ(archs, c.archs);
    // Names are tried one at a time, so a release name that is not understood cannot hide behind
    // the package name beside it.
    for (const std::string& a : archs) {
      const std::optional<ElfTarget> t = entwareTarget(a);
      EXPECT_EQ(t ? describeTarget(*t) : "", c.family) << a;
    }
  }
}

TEST(Architectures, TheRoutersProcessorPicksThePayload) {
  const ElfTarget mipsel{false, true, 8}, mips{false, false, 8}, aarch64{true, true, 183};
  // Positions matter here: the expected chosen values are indexes into these lists, so aarch64 is
  // 2 in three but 1 in two.
  const std::vector<std::optional<ElfTarget>> three = {mipsel, mips, aarch64};
  const std::vector<std::optional<ElfTarget>> two = {mipsel, aarch64};
  const std::vector<std::optional<ElfTarget>> unreadable_default = {std::nullopt, aarch64};
  struct Case {
    const char* name;
    std::vector<std::string> archs;
    std::vector<std::optional<ElfTarget>> payloads;
    size_t chosen;
    std::string err;
  };
  // The cases with an error text expect index 0 as well, because the default is set before the
  // search starts. With an unreadable default, mips finds no match and passes with 0, while
  // aarch64 still finds its payload at 1.
  const Case cases[] = {
      {"little-endian MIPS", {"mipselsf-k3.4", "mipsel-3.4"}, three, 0, ""},
      {"big-endian MIPS", {"mipssf-k3.4", "mips-3.4"}, three, 1, ""},
      {"ARM64", {"aarch64-k3.10", "aarch64-3.10"}, three, 2, ""},
      {"big-endian MIPS by its release name alone", {"mipssf-k3.4"}, three, 1, ""},
      {"ARM64 when the payloads skip a family", {"aarch64-k3.10"}, two, 1, ""},
      {"nothing known: the default", {"riscv64-5.10"}, three, 0, ""},
      {"no answer: the default", {}, three, 0, ""},
      {"the first listed family that a payload fits", {"armv7-3.2", "aarch64-3.10"}, three, 2,
       ""},
      {"a family without a payload", {"mipssf-k3.4", "mips-3.4"}, two, 0,
       "процессор роутера — mips, а служба собрана для mipsel (MIPS32, little-endian) и "
       "aarch64 (ARM64): этот установщик не подходит для такого роутера, нужна его сборка "
       "для mips"},
      {"a family without a payload, of three", {"armv7sf-k3.2"}, three, 0,
       "процессор роутера — armv7, а служба собрана для mipsel (MIPS32, little-endian), mips "
       "(MIPS32, big-endian) и aarch64 (ARM64): этот установщик не подходит для такого "
       "роутера, нужна его сборка для armv7"},
      {"a default that could not be read blocks nothing", {"mipssf-k3.4"}, unreadable_default,
       0, ""},
      {"but a payload that fits still goes", {"aarch64-k3.10"}, unreadable_default, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 99 is no index in these lists, so a path that forgot to set chosen would show.
    size_t chosen = 99;
    EXPECT_EQ(choosePayload(c.archs, c.payloads, &chosen).text(), c.err);
    EXPECT_EQ(chosen, c.chosen);
  }
}

TEST(Architectures, OnlyADefiniteMismatchIsAnError) {
  const ElfTarget mipsel{false, true, 8};
  // The router's family appears on both sides of this text, so each expected message is the name,
  // the tail and the name again.
  const std::string tail =
      ", а служба собрана для mipsel (MIPS32, little-endian): этот установщик не подходит для "
      "такого роутера, нужна его сборка для ";
  struct Case {
    std::vector<std::string> archs;
    std::string want;
  };
  // Two armv7 versions are one family and are named once. For aarch64 followed by mipsel, one
  // fitting name is enough, although the first does not fit. An unknown family and an empty list
  // both pass.
  const Case cases[] = {
      {{"mipsel-3.4"}, ""},
      {{"aarch64-3.10"}, "процессор роутера — aarch64" + tail + "aarch64"},
      {{"mips-3.4"}, "процессор роутера — mips" + tail + "mips"},
      {{"mipssf-k3.4"}, "процессор роутера — mips" + tail + "mips"},
      {{"mipselsf-k3.4"}, ""},
      {{"armv7-3.2", "armv7-2.6"}, "процессор роутера — armv7" + tail + "armv7"},
      {{"aarch64-3.10", "mipsel-3.4"}, ""},
      {{"riscv64-5.10"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archs.empty() ? "none" : c.archs[0]);
    EXPECT_EQ(checkProcessor(c.archs, mipsel).text(), c.want);
  }
}

}  // namespace
}  // namespace torlen
