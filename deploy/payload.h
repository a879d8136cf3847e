// The two items the installer carries for the router, and their preparation
// for upload.  `servicePayload` is the gzip-compressed router service
// executable and `initScript` the init script that starts and stops it;
// both are constant data linked into the installer (payload_data.S), ready
// without any set-up and never modified.  `gunzip` unpacks the payload in
// memory, `sha256Hex` gives the digest text that the router's sha256sum
// prints, and `normalizeLineEnds` turns the script's CR LF line ends into LF.
// All functions are pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace torlen {

/// The embedded gzip data: one member holding the service executable.
std::span<const uint8_t> servicePayload();

/// The embedded init script, as stored (its line ends may be CR LF).
std::string_view initScript();

/// Decompresses gzip data held in memory.  On success `out` holds the
/// decompressed bytes (of all members, in order).  Data that is not gzip, a
/// damaged deflate stream, a CRC-32 or length mismatch in a trailer, a
/// truncated member and bytes after the last member are errors; then `out`
/// is left empty.
Error gunzip(std::span<const uint8_t> in, std::vector<uint8_t>* out);

/// The size that the last gzip trailer of `in` announces: for one member,
/// the decompressed size modulo 2^32.  0 when `in` is too short for gzip.
uint64_t gzipTrailerSize(std::span<const uint8_t> in);

/// The SHA-256 digest of `data` as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::span<const uint8_t> data);

/// `text` with every CR LF replaced by LF, in one pass; a CR not followed by
/// LF stays.
std::string normalizeLineEnds(std::string_view text);

}  // namespace torlen
