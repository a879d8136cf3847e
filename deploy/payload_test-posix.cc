/*
 * Checks that the embedded service files equal the ones the build was configured with, and that
 * the gzip, SHA-256 and line-end code around them gives right results. The gzip fixtures and the
 * digests of files come from the system's gzip and sha256sum, so the code is not measured against
 * itself. One input goes through gunzip, gzipDigest and readAll, which must agree on the content
 * or its size and digest, and on the error text when the data is damaged.
 */
#include "deploy/payload.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "deploy/payload_test_support.h"
#include "util/test_support.h"

namespace torlen {
namespace {

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// A file that cannot be opened reads as an empty string rather than an error, so a caller that
// depends on the file has to check for that.
std::string readFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, std::span<const uint8_t> data) {
  writeFile(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// `data` compressed by the system's gzip tool, so the fixtures do not come
// from the code under test.
std::vector<uint8_t> gzipTool(std::string_view data) {
  TempDir dir;
  writeBytes(dir.file("in"), bytesOf(data));
  // -n keeps the name and time out of the header, which is then exactly 10 bytes long; the damaged
  // inputs below rely on that when they change byte 10 as the first of the deflate data.
  std::string out = commandOutput("gzip -9 -n -c '" + dir.file("in") + "'");
  return bytesOf(out);
}

TEST(ServicePayloadTest, EmbedsTheConfiguredFilesByteForByte) {
  std::string payload = readFileText(TORLEN_PAYLOAD_FILE);
  // A missing payload file would read as empty and could match an empty embedded payload.
  ASSERT_FALSE(payload.empty());
  auto embedded = servicePayload();
  EXPECT_EQ(std::string(embedded.begin(), embedded.end()), payload);
  EXPECT_EQ(std::string(initScript()), readFileText(TORLEN_INIT_SCRIPT_FILE));
}

TEST(ServicePayloadTest, UnpacksToAMips32LittleEndianElfWhoseDigestMatchesSha256sum) {
  std::vector<uint8_t> exe;
  Error err = gunzip(servicePayload(), &exe);
  ASSERT_TRUE(err.ok()) << err.text();
  // A 32-bit ELF header takes 52 bytes. This has to be an ASSERT: the fixed indexes below would
  // run past the end of a shorter vector.
  ASSERT_GT(exe.size(), 52u);
  // The literal is in two parts because E is a hexadecimal digit and would otherwise be taken into
  // the \x7f escape.
  EXPECT_TRUE(std::equal(exe.begin(), exe.begin() + 4, "\x7f" "ELF"));
  EXPECT_EQ(exe[4], 1) << "ELFCLASS32";
  EXPECT_EQ(exe[5], 1) << "ELFDATA2LSB";
  // The machine number is two bytes, low byte first. The shift binds tighter than the |, so 0x08
  // and 0x00 give 8.
  EXPECT_EQ(exe[18] | exe[19] << 8, 8) << "EM_MIPS";

  TempDir dir;
  writeBytes(dir.file("exe"), exe);
  std::string tool = commandOutput("sha256sum '" + dir.file("exe") + "'");
  ASSERT_GE(tool.size(), 64u) << "sha256sum did not run";
  EXPECT_EQ(sha256Hex(exe), tool.substr(0, 64));

  // The checking pass finds the same digest and the size the trailer holds.
  std::string digest;
  uint64_t size = 0;
  ASSERT_TRUE(gzipDigest(servicePayload(), &digest, &size).ok());
  EXPECT_EQ(digest, tool.substr(0, 64));
  EXPECT_EQ(size, exe.size());
  // The trailer's length field has 32 bits, so it equals the real size as long as the content
  // stays under 4 GiB.
  EXPECT_EQ(size, gzipTrailerSize(servicePayload()));
}

// Everything a GzipReader yields when read `piece` bytes at a time.
Error readAll(std::span<const uint8_t> gz, size_t piece, std::string* out) {
  GzipReader reader(gz);
  std::vector<uint8_t> buf(piece);
  out->clear();
  for (;;) {
    size_t got = 0;
    // Pieces appended before the error stay in `out`, whereas gunzip hands over nothing on an
    // error.
    if (Error err = reader.read(buf, &got)) return err;
    if (got == 0) return Error();
    out->append(buf.begin(), buf.begin() + got);
    // With pieces of 7, the 14 bytes of "hello, router\n" arrive as 7, 7 and an empty read; the 12
    // bytes of "first second" arrive as 7 and 5, and the extra read here must then give 0.
    if (got < piece) {  // only the last piece may be short
      Error err = reader.read(buf, &got);
      EXPECT_EQ(got, 0u) << "a short piece before the end";
      return err;
    }
  }
}

TEST(GunzipTest, GoodInputs) {
  std::string big;
  // About 1.18 million bytes, more than gunzip's first buffer of 1048576, so the buffer has to
  // double. The product stays below 1.6 thousand million and fits an int.
  for (int i = 0; i < 200000; ++i) big += std::to_string(i * 7919 % 100003) + "\n";
  struct Case {
    const char* name;
    std::vector<uint8_t> gz;
    std::string want;
  };
  std::vector<uint8_t> twoMembers = gzipTool("first ");
  std::vector<uint8_t> second = gzipTool("second");
  // Gzip members may simply follow one another; they unpack to their contents joined.
  twoMembers.insert(twoMembers.end(), second.begin(), second.end());
  const Case cases[] = {
      {"empty content", gzipTool(""), ""},
      {"short text", gzipTool("hello, router\n"), "hello, router\n"},
      {"larger than any first buffer", gzipTool(big), big},
      {"two members", twoMembers, "first second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out;
    Error err = gunzip(c.gz, &out);
    EXPECT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(std::string(out.begin(), out.end()), c.want);

    // Piece by piece, in sizes that do not divide the content.
    for (size_t piece : {1, 7, 750, 65536}) {
      std::string pieces;
      err = readAll(c.gz, piece, &pieces);
      EXPECT_TRUE(err.ok()) << "piece " << piece << ": " << err.text();
      EXPECT_EQ(pieces, c.want) << "piece " << piece;
    }

    TempDir dir;
    writeFile(dir.file("want"), c.want);
    std::string digest;
    uint64_t size = 0;
    err = gzipDigest(c.gz, &digest, &size);
    EXPECT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(digest, commandOutput("sha256sum '" + dir.file("want") + "'").substr(0, 64));
    EXPECT_EQ(size, c.want.size());
  }
}

TEST(GunzipTest, DamagedInputsGiveAnErrorAndNoData) {
  const std::vector<uint8_t> good = gzipTool("some text that the router will never see\n");
  // Leaves room for the 10-byte header and the 8-byte trailer, so that half the size (15 or more)
  // falls inside the deflate data.
  ASSERT_GT(good.size(), 30u);
  auto changed = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> v = good;
    v[at] = value;
    return v;
  };
  auto cut = [&](size_t keep) { return std::vector<uint8_t>(good.begin(), good.begin() + keep); };
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
  };
  // Byte 2 is the compression method, where deflate is 8. In byte 10 the low three bits of 0x07
  // mean a final block of type 3, which is reserved. The last 8 bytes are the CRC-32 and then the
  // length; flipping a bit with ^ guarantees a value that differs from the good one.
  const Case cases[] = {
      {"empty input", {}},
      {"not gzip", bytesOf("#!/bin/sh\necho hello\n")},
      {"header only", cut(10)},
      {"unknown compression method", changed(2, 7)},
      {"reserved deflate block type", changed(10, 0x07)},
      {"CRC-32 mismatch", changed(good.size() - 8, good[good.size() - 8] ^ 0x01)},
      {"length mismatch", changed(good.size() - 4, good[good.size() - 4] ^ 0x01)},
      {"truncated in the deflate data", cut(good.size() / 2)},
      {"truncated in the trailer", cut(good.size() - 1)},
      {"bytes after the member", trailing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts out filled, so an empty result proves that gunzip cleared it.
    std::vector<uint8_t> out = bytesOf("left over");
    Error err = gunzip(c.in, &out);
    EXPECT_FALSE(err.ok());
    EXPECT_TRUE(out.empty());

    // Sentinels: on an error gzipDigest must leave both outputs as they were.
    std::string digest = "untouched";
    uint64_t size = 42;
    Error digest_err = gzipDigest(c.in, &digest, &size);
    EXPECT_EQ(digest_err.text(), err.text());
    EXPECT_EQ(digest, "untouched");
    EXPECT_EQ(size, 42u);

    for (size_t piece : {1, 16, 65536}) {
      std::string pieces;
      EXPECT_EQ(readAll(c.in, piece, &pieces).text(), err.text()) << "piece " << piece;
    }
  }
}

TEST(GzipReaderTest, AnErrorSticks) {
  std::vector<uint8_t> gz = gzipTool("some text that the router will never see\n");
  gz[gz.size() - 8] ^= 0x01;  // the CRC-32
  GzipReader reader(gz);
  // Larger than the whole text, so the first read reaches the trailer and meets the wrong
  // checksum. The text itself unpacks well, yet the read must report 0 bytes.
  std::vector<uint8_t> buf(4096);
  size_t got = 99;
  Error first = reader.read(buf, &got);
  EXPECT_EQ(first.text(), "данные gzip повреждены (zlib: incorrect data check)");
  EXPECT_EQ(got, 0u);
  // Set again to show that the second, failing read writes 0 itself.
  got = 99;
  EXPECT_EQ(reader.read(buf, &got).text(), first.text());
  EXPECT_EQ(got, 0u);
}

TEST(Sha256HexTest, KnownDigests) {
  // The empty span checks that zero bytes of input are hashed like any other input.
  EXPECT_EQ(sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex(bytesOf("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(NormalizeLineEndsTest, Table) {
  struct Case {
    std::string in, want;
  };
  // A CR goes when an LF directly follows it; a CR before another character or at the end of the
  // text stays.
  const Case cases[] = {
      {"", ""},
      {"no carriage return\nat all\n", "no carriage return\nat all\n"},
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\r\r\nb", "a\r\nb"},  // one pass: the first CR stays
      {"lone\rcr", "lone\rcr"},
      {"ends in cr\r", "ends in cr\r"},
      {"\r\n\r\n\n", "\n\n\n"},
      {"lf\ncr lf\r\nlf\n", "lf\ncr lf\nlf\n"},
  };
  // PrintToString shows CR and LF as escapes, which makes the failing case readable.
  for (const Case& c : cases) EXPECT_EQ(normalizeLineEnds(c.in), c.want) << testing::PrintToString(c.in);
}

TEST(NormalizeLineEndsTest, InitScriptBecomesPlainUnixText) {
  // The script as an editor on Windows would keep it: every line ending in
  // CR LF (the build keeps the file's lines, not their ends).
  std::string script;
  // Each LF becomes CR LF, so a script of n lines grows by n bytes, which normalizeLineEnds must
  // take out again.
  for (char c : initScript()) script += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string text = normalizeLineEnds(script);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text, initScript());
  // A CR left after /bin/sh would become part of the interpreter's name, and the script would not
  // start.
  EXPECT_TRUE(text.starts_with("#!/bin/sh\n"));
  EXPECT_TRUE(text.ends_with("\n"));
}

}  // namespace
}  // namespace torlen
