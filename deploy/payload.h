// The items the installer carries for the router, and their preparation
// for upload.  `servicePayloads` are the gzip-compressed router service
// executables, one per processor family the build was given (MIPS32
// little-endian always, the default; big-endian MIPS and ARM64 when given),
// and `initScript` the init script that starts and stops the service; all
// are constant data linked into the installer (payload_data.S), ready
// without any set-up and never modified.  `GzipReader` unpacks the payload a
// piece at a time, `gzipDigest` makes one checking
// pass over it for the digest text that the router's sha256sum prints and
// the unpacked size, and `normalizeLineEnds` turns the script's CR LF line
// ends into LF.  All functions are pure and may be called from any thread;
// a GzipReader belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace torlen {

/// The default embedded gzip data: one member holding the service
/// executable for MIPS32 little-endian.
std::span<const uint8_t> servicePayload();

/// Every embedded payload, the default first, then those for big-endian
/// MIPS and for ARM64 when the build carries them.  The build checked each
/// one's ELF header against the family it was given for.
std::vector<std::span<const uint8_t>> servicePayloads();

/// The embedded init script, as stored (its line ends may be CR LF).
std::string_view initScript();

/// The embedded swap script (swap.h), uploaded beside the init script.
std::string_view swapScript();

/// The embedded program of the installation lock (swap.h), which the
/// installer's shell runs as a typed command.
std::string_view installProgram();

/// Decompresses gzip data held in memory a piece at a time, holding no more
/// than zlib's own state (about 40 KiB) besides the caller's buffer.  The
/// data must stay valid while the reader is used.  Data that is not gzip, a
/// damaged deflate stream, a CRC-32 or length mismatch in a trailer, a
/// truncated member and bytes after the last member are errors, worded in
/// Russian with zlib's English words in brackets.  Every member's trailer
/// is checked when the reader reaches it, so damage can show only late in
/// the output.
class GzipReader {
 public:
  explicit GzipReader(std::span<const uint8_t> in);
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  /// Fills `buf` (not empty) with the next decompressed bytes and sets
  /// *got to their number: buf.size() except at the end, 0 once the last
  /// member's trailer has been checked.  On an error *got is 0 and every
  /// later read returns the same error.
  Error read(std::span<uint8_t> buf, size_t* got);

 private:
  struct State;
  std::unique_ptr<State> st_;
};

/// One pass over gzip data held in memory, keeping no output: the SHA-256
/// digest of the decompressed bytes (64 lower-case hexadecimal characters,
/// as sha256sum prints it) and their number.  Fails where GzipReader fails,
/// with its words; then *digest and *size are left alone.
Error gzipDigest(std::span<const uint8_t> in, std::string* digest, uint64_t* size);

/// The size that the last gzip trailer of `in` announces: for one member,
/// the decompressed size modulo 2^32.  0 when `in` is too short for gzip.
uint64_t gzipTrailerSize(std::span<const uint8_t> in);

/// `text` with every CR LF replaced by LF, in one pass; a CR not followed by
/// LF stays.
std::string normalizeLineEnds(std::string_view text);

}  // namespace torlen
