/*
 * Hands out linked-in data as views and unpacks, measures and cleans it for upload. The accessors
 * turn a pair of symbols into a span or string_view without copying, so the views own no memory.
 * Compressed data flows through GzipReader, whose State keeps the input position and the zlib
 * stream between calls; gzipDigest drives it to the end and hashes each piece. gzipTrailerSize
 * only decodes the last four bytes and unpacks nothing.
 */
#include "deploy/payload.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>
#include <vector>

#include "util/text.h"

// Defined in payload_data.S.
extern "C" {
// Declared as arrays, not pointers, so that each name yields the symbol's address; end minus begin
// is then the size in bytes.
extern const uint8_t torlen_payload_begin[];
extern const uint8_t torlen_payload_end[];
extern const uint8_t torlen_payload_mips_begin[];
extern const uint8_t torlen_payload_mips_end[];
extern const uint8_t torlen_payload_aarch64_begin[];
extern const uint8_t torlen_payload_aarch64_end[];
extern const char torlen_init_script_begin[];
extern const char torlen_init_script_end[];
extern const char torlen_swap_script_begin[];
extern const char torlen_swap_script_end[];
extern const char torlen_install_script_begin[];
extern const char torlen_install_script_end[];
}

namespace torlen {

std::span<const uint8_t> servicePayload() {
  return {torlen_payload_begin, static_cast<size_t>(torlen_payload_end - torlen_payload_begin)};
}

std::vector<std::span<const uint8_t>> servicePayloads() {
  using Bounds = std::pair<const uint8_t*, const uint8_t*>;
  std::vector<std::span<const uint8_t>> out = {servicePayload()};
  // Equal bounds mark a family that the build left out, and it gets no entry.
  for (auto [begin, end] : {Bounds{torlen_payload_mips_begin, torlen_payload_mips_end},
                            Bounds{torlen_payload_aarch64_begin, torlen_payload_aarch64_end}}) {
    if (end != begin) out.emplace_back(begin, static_cast<size_t>(end - begin));
  }
  return out;
}

std::string_view initScript() {
  return {torlen_init_script_begin, static_cast<size_t>(torlen_init_script_end - torlen_init_script_begin)};
}

std::string_view swapScript() {
  return {torlen_swap_script_begin, static_cast<size_t>(torlen_swap_script_end - torlen_swap_script_begin)};
}

std::string_view installProgram() {
  return {torlen_install_script_begin,
          static_cast<size_t>(torlen_install_script_end - torlen_install_script_begin)};
}

uint64_t gzipTrailerSize(std::span<const uint8_t> in) {
  // The smallest gzip member has a 10-byte header and an 8-byte trailer.
  if (in.size() < 18) return 0;
  const uint8_t* t = in.data() + in.size() - 4;
  // The length is little-endian: 00 00 10 00 gives 0x100000, or 1048576. Widening before the shift
  // keeps a top byte of 0x80 or more from turning into a negative int.
  return static_cast<uint64_t>(t[0]) | static_cast<uint64_t>(t[1]) << 8 |
         static_cast<uint64_t>(t[2]) << 16 | static_cast<uint64_t>(t[3]) << 24;
}

struct GzipReader::State {
  std::span<const uint8_t> in;
  size_t consumed = 0;
  // Zeroed, so zlib uses its default allocators.
  z_stream zs{};
  bool ready = false;  // inflateInit2 succeeded
  bool done = false;
  Error err;
};

GzipReader::GzipReader(std::span<const uint8_t> in) : st_(std::make_unique<State>()) {
  st_->in = in;
  // Adding 16 makes zlib accept the gzip wrapper only, not a zlib or raw deflate stream.
  st_->ready = inflateInit2(&st_->zs, 16 + MAX_WBITS) == Z_OK;
  if (!st_->ready) {
    st_->err = Error::New(Error::Kind::kFailed, "не удалось запустить распаковку gzip");
  }
}

GzipReader::~GzipReader() {
  if (st_->ready) inflateEnd(&st_->zs);
}

Error GzipReader::read(std::span<uint8_t> buf, size_t* got) {
  State& s = *st_;
  *got = 0;
  if (s.err) return s.err;
  if (s.done) return Error();
  z_stream& zs = s.zs;
  size_t produced = 0;
  while (produced < buf.size()) {
    // zlib counts in uInt, so larger spans go through in several turns of the loop.
    size_t inChunk = std::min<size_t>(s.in.size() - s.consumed, UINT_MAX);
    size_t outChunk = std::min<size_t>(buf.size() - produced, UINT_MAX);
    zs.next_in = const_cast<Bytef*>(s.in.data() + s.consumed);
    zs.avail_in = static_cast<uInt>(inChunk);
    zs.next_out = buf.data() + produced;
    zs.avail_out = static_cast<uInt>(outChunk);
    int rc = inflate(&zs, Z_NO_FLUSH);
    // avail_in now holds what was left unread: 100 bytes offered and 30 left means 70 consumed.
    s.consumed += inChunk - zs.avail_in;
    produced += outChunk - zs.avail_out;
    if (rc == Z_STREAM_END) {
      if (s.consumed == s.in.size()) {
        s.done = true;
        break;
      }
      // The reset keeps the gzip-only mode, so stray bytes after a member fail as a bad header.
      inflateReset(&zs);  // another member follows; its header is checked next
      continue;
    }
    if (rc == Z_OK) continue;
    // No progress with all input used up means a cut-off member; empty input ends here too.
    if (rc == Z_BUF_ERROR && s.consumed == s.in.size()) {
      s.err = Error::New(Error::Kind::kFailed, "данные gzip оборваны до конца");
    } else if (rc == Z_BUF_ERROR) {
      continue;  // output space ran out; the loop ends on a full buffer
    } else {
      // zlib's own words, in English, stand in brackets after ours.
      s.err = Error::New(Error::Kind::kFailed,
                         zs.msg ? std::string("данные gzip повреждены (zlib: ") + zs.msg + ")"
                                : std::string("данные gzip повреждены"));
    }
    // *got is still 0, so bytes already written to `buf` in this call don't count.
    return s.err;
  }
  *got = produced;
  return Error();
}

Error gzipDigest(std::span<const uint8_t> in, std::string* digest, uint64_t* size) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return Error::New(Error::Kind::kFailed, "не удалось запустить подсчёт SHA-256");
  }
  GzipReader reader(in);
  std::vector<uint8_t> buf(256 * 1024);
  uint64_t total = 0;
  for (;;) {
    size_t got = 0;
    if (Error err = reader.read(buf, &got)) return err;
    // `buf` is never empty, so 0 can only mean the end.
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), got);
    total += got;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  *digest = hexText({md, len});
  *size = total;
  return Error();
}

std::string normalizeLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the CR directly before an LF is dropped: CR CR LF becomes CR LF, and a CR at the very
    // end stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // the LF follows
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace torlen
