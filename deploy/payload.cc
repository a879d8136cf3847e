#include "deploy/payload.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

// Defined in payload_data.S.
extern "C" {
extern const uint8_t torlen_payload_begin[];
extern const uint8_t torlen_payload_end[];
extern const char torlen_init_script_begin[];
extern const char torlen_init_script_end[];
}

namespace torlen {

std::span<const uint8_t> servicePayload() {
  return {torlen_payload_begin, static_cast<size_t>(torlen_payload_end - torlen_payload_begin)};
}

std::string_view initScript() {
  return {torlen_init_script_begin, static_cast<size_t>(torlen_init_script_end - torlen_init_script_begin)};
}

uint64_t gzipTrailerSize(std::span<const uint8_t> in) {
  if (in.size() < 18) return 0;
  const uint8_t* t = in.data() + in.size() - 4;
  return static_cast<uint64_t>(t[0]) | static_cast<uint64_t>(t[1]) << 8 |
         static_cast<uint64_t>(t[2]) << 16 | static_cast<uint64_t>(t[3]) << 24;
}

namespace {

// The size that the last trailer announces, bounded so that a damaged
// trailer cannot make us reserve absurd amounts of memory.
size_t sizeHint(std::span<const uint8_t> in) {
  size_t isize = static_cast<size_t>(gzipTrailerSize(in));
  size_t bound = std::min<size_t>(in.size() * 64 + 65536, size_t{256} << 20);
  return std::min(isize, bound);
}

}  // namespace

Error gunzip(std::span<const uint8_t> in, std::vector<uint8_t>* out) {
  out->clear();
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Error::New("gzip: cannot initialise the decompressor");

  std::vector<uint8_t> buf(std::max<size_t>(sizeHint(in), 65536));
  size_t produced = 0;
  size_t consumed = 0;
  Error err;
  for (;;) {
    if (produced == buf.size()) buf.resize(buf.size() * 2);
    size_t inChunk = std::min<size_t>(in.size() - consumed, UINT_MAX);
    size_t outChunk = std::min<size_t>(buf.size() - produced, UINT_MAX);
    zs.next_in = const_cast<Bytef*>(in.data() + consumed);
    zs.avail_in = static_cast<uInt>(inChunk);
    zs.next_out = buf.data() + produced;
    zs.avail_out = static_cast<uInt>(outChunk);
    int rc = inflate(&zs, Z_NO_FLUSH);
    consumed += inChunk - zs.avail_in;
    produced += outChunk - zs.avail_out;
    if (rc == Z_STREAM_END) {
      if (consumed == in.size()) break;
      inflateReset(&zs);  // another member follows; its header is checked next
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && consumed < in.size()) continue;  // output space ran out
    if (rc == Z_BUF_ERROR) {
      err = Error::New("gzip: unexpected end of data");
    } else {
      err = Error::New(std::string("gzip: ") + (zs.msg ? zs.msg : "damaged data"));
    }
    break;
  }
  inflateEnd(&zs);
  if (!err.ok()) return err;
  buf.resize(produced);
  *out = std::move(buf);
  return Error();
}

std::string sha256Hex(std::span<const uint8_t> data) {
  static const char kHex[] = "0123456789abcdef";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

std::string normalizeLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // the LF follows
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace torlen
