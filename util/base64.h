// Standard Base64 (RFC 4648 section 4: the "+/" alphabet, "=" padding, no
// line breaks), the installer's one encoder: the upload's data lines and
// the host-key fingerprints use it.  Pure functions; any thread.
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

}  // namespace torlen
