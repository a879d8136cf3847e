// The shape of the panel's admin token, in one place: the token read takes
// it from the token file's output by this shape, and the trace hides runs
// of this shape before the token is known.  Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace torlen {

/// The shortest run of token characters that counts as a token.
inline constexpr size_t kTokenMinLength = 20;

/// A character a token is made of: A-Z, a-z, 0-9, "_" and "-".
constexpr bool isTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '-';
}

/// The maximal runs of token characters in `text` that are at least
/// kTokenMinLength long, in order, as views into `text`.
std::vector<std::string_view> tokenRuns(std::string_view text);

}  // namespace torlen
