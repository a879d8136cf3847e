/*
 * Encodes with OpenSSL, chunk by chunk, straight into the caller's string, and decodes with a
 * strict loop of its own, four characters at a time. The decoder clears its output on entry and at
 * each refusal, so a failed call leaves no partial bytes behind.
 */
#include "util/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace torlen {

void appendBase64(std::span<const uint8_t> data, std::string* out) {
  // EVP_EncodeBlock takes an int length and writes a closing NUL; encode in
  // chunks of a multiple of 3 bytes, so that no padding falls in between.
  constexpr size_t kChunk = 3 * (1 << 20);
  for (size_t pos = 0; pos < data.size(); pos += kChunk) {
    const size_t n = std::min(kChunk, data.size() - pos);
    const size_t at = out->size();
    // The extra byte is room for the closing NUL, which the second resize cuts off: 4 bytes of
    // data grow the string by 9, then leave 8.
    out->resize(at + base64Length(n) + 1);
    const int wrote = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out->data() + at),
                                      data.data() + pos, static_cast<int>(n));
    out->resize(at + static_cast<size_t>(wrote < 0 ? 0 : wrote));
  }
}

std::string base64Encode(std::string_view data) {
  std::string out;
  appendBase64(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()),
                                        data.size()),
               &out);
  return out;
}

bool base64Decode(std::string_view text, std::string* out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  out->clear();
  if (text.empty() || text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // Padding counts only in the third or fourth place of the last group. Anywhere else "="
      // falls through to value(), which refuses it.
      if (c == '=' && last && j >= 2) {
        ++pad;
        v[j] = 0;
        continue;
      }
      if (pad > 0) {  // data after padding
        out->clear();
        return false;
      }
      v[j] = value(c);
      if (v[j] < 0) {
        out->clear();
        return false;
      }
    }
    // Four 6-bit values make 24 bits, and each "=" drops one byte from the end. "QQ==" gives 16,
    // 16, 0, 0, so n is 0x410000 and only 0x41, "A", is written.
    const uint32_t n =
        (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out->push_back(static_cast<char>(n >> 16));
    if (pad < 2) out->push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out->push_back(static_cast<char>(n & 0xFF));
  }
  return true;
}

}  // namespace torlen
