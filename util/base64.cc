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

}  // namespace torlen
