// Hiding the panel's admin token in debug trace lines.  The token-file read
// is traced before the installer knows the token, so its output is masked by
// shape (any long run of token characters); once the token is known, every
// occurrence of it is masked wherever it appears.  Pure function; any thread
// may call it.
#pragma once

#include <string>
#include <string_view>

namespace torlen {

/// The text that stands in place of a hidden token.
inline constexpr std::string_view kTokenMask = "***";

/// `text` with every occurrence of `knownToken` (when not empty, scanning
/// left to right without overlap) replaced by kTokenMask; with
/// `maskLongRuns`, also every token-shaped run (util/token.h) replaced by
/// kTokenMask.
std::string maskTokens(std::string_view text, std::string_view knownToken, bool maskLongRuns);

}  // namespace torlen
