/*
 * Scans the text once, left to right, keeping long runs and dropping shorter ones whole.
 */
#include "util/token.h"

namespace torlen {

std::vector<std::string_view> tokenRuns(std::string_view text) {
  std::vector<std::string_view> runs;
  size_t i = 0;
  while (i < text.size()) {
    if (!isTokenChar(text[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && isTokenChar(text[i])) ++i;
    // A run of exactly kTokenMinLength characters counts.
    if (i - start >= kTokenMinLength) runs.push_back(text.substr(start, i - start));
  }
  return runs;
}

}  // namespace torlen
