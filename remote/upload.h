// The upload: a file written on the router through the shell alone, as
// Base64 lines typed into the router's decoder.  An exchange of its own
// shape, built from the shell's typing and reading steps; like every
// exchange it runs on the main sequence, and one that ends without its
// marker leaves the shell out of step (see Shell::run).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "remote/shell.h"
#include "util/error.h"

namespace torlen {

/// Who hears of an upload's progress, and from which size on.
struct UploadProgress {
  /// Called with the Base64 bytes the channel has taken so far and the
  /// total; done is true once, at the end.  Empty: nobody listens.
  std::function<void(uint64_t taken, uint64_t total, bool done)> report;
  /// Uploads of fewer Base64 bytes than this are not reported.
  uint64_t min_bytes = 0;
};

/// How the upload treats the target file, and who watches it.
struct UploadOptions {
  /// The file is created readable by its owner alone (mode 0600): it holds
  /// a secret.  A file already at the path keeps its mode: remove it first.
  bool private_file = false;
  /// After the upload, the file's size on the router is compared with the
  /// content's: some decoders report success when their writes fail (a
  /// full disk), so a short file is an error of the upload (kRefused).
  bool check_size = false;
  UploadProgress progress{};
};

/// Supplies an upload's content a piece at a time: fills buf (not empty)
/// with the next bytes and sets *got to their number, 0 at the end.  An
/// error ends the upload.
using UploadSource = std::function<Error(std::span<uint8_t> buf, size_t* got)>;

/// The most of an upload's content held at a time: whole lines' worth.
inline constexpr size_t kUploadChunk = 64 * 750;

/// Writes the content read from source, which must yield exactly size
/// bytes, into the file at path on the router by streaming Base64 lines
/// into the router's decoder.  path must be a fixed path without blanks or
/// characters special to the shell.  At most one bounded buffer of the
/// content (kUploadChunk) is held at a time.
///
/// The first piece is read before anything is typed, so a source that
/// fails at once leaves the router untouched.  A source that fails later,
/// or yields another number of bytes, ends the data early: the framing is
/// still completed, so the shell stays in step, and the source's error (or
/// the size mismatch) is returned; the file on the router is then
/// incomplete.  A decoder that reports a failed write gives kRefused.
Error upload(Shell& sh, const UploadSource& source, uint64_t size,
             std::string_view path, const UploadOptions& options = {});

/// The same with the content held in memory.
Error upload(Shell& sh, std::span<const uint8_t> content, std::string_view path,
             const UploadOptions& options = {});
Error upload(Shell& sh, std::string_view content, std::string_view path,
             const UploadOptions& options = {});

}  // namespace torlen
