// What the payload's tests share: the whole unpacked payload and a digest
// of bytes held in memory.  Tests only.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "deploy/payload.h"
#include "util/error.h"
#include "util/text.h"

namespace torlen {

/// Decompresses gzip data held in memory with GzipReader.  On success
/// `out` holds the decompressed bytes (of all members, in order); on an
/// error it is left empty.
inline Error gunzip(std::span<const uint8_t> in, std::vector<uint8_t>* out) {
  out->clear();
  GzipReader reader(in);
  std::vector<uint8_t> buf(1 << 20);
  size_t produced = 0;
  for (;;) {
    if (produced == buf.size()) buf.resize(buf.size() * 2);
    size_t got = 0;
    if (Error err = reader.read(std::span<uint8_t>(buf).subspan(produced), &got)) return err;
    if (got == 0) break;
    produced += got;
  }
  buf.resize(produced);
  *out = std::move(buf);
  return Error();
}

/// The SHA-256 digest of `data` as 64 lower-case hexadecimal characters.
inline std::string sha256Hex(std::span<const uint8_t> data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return hexText(std::span<const uint8_t>(md, len));
}

}  // namespace torlen
