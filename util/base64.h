// Standard Base64 (RFC 4648 section 4: the "+/" alphabet, "=" padding, no
// line breaks), the installer's one encoder and decoder: the upload's data
// lines and the host-key fingerprints are encoded, the keys of the
// known-hosts file decoded.  Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace torlen {

/// The length of the Base64 text of n bytes: 4 * ceil(n / 3).
constexpr uint64_t base64Length(uint64_t n) { return 4 * ((n + 2) / 3); }

/// Appends the Base64 text of `data` to *out.
void appendBase64(std::span<const uint8_t> data, std::string* out);

/// The Base64 text of `data`.
std::string base64Encode(std::string_view data);

/// Decodes strict padded Base64, as OpenSSH writes keys: a length that is a
/// multiple of four, only the alphabet, "=" only as the last one or two
/// characters.  False (and *out empty) for anything else, the empty text
/// included.
bool base64Decode(std::string_view text, std::string* out);

}  // namespace torlen
