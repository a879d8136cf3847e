/*
 * Builds a copy of a trace text with its secrets swapped for kTokenMask in up to two passes: the
 * known token first, then the runs tokenRuns finds in that result.
 */
#include "remote/trace_mask.h"

#include "util/token.h"

namespace torlen {
namespace {

std::string replaceAll(std::string_view text, std::string_view what) {
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  // An empty `what` would match at `from` without moving it and loop forever, so maskTokens skips
  // this pass then.
  for (size_t at; (at = text.find(what, from)) != std::string_view::npos; from = at + what.size()) {
    out.append(text.substr(from, at - from));
    out.append(kTokenMask);
  }
  out.append(text.substr(from));
  return out;
}

std::string maskRuns(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (std::string_view run : tokenRuns(text)) {
    // The pointer difference is an offset only because the runs point into `text`.
    const size_t at = static_cast<size_t>(run.data() - text.data());
    out.append(text.substr(from, at - from));
    out.append(kTokenMask);
    from = at + run.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

std::string maskTokens(std::string_view text, std::string_view knownToken, bool maskLongRuns) {
  std::string out = knownToken.empty() ? std::string(text) : replaceAll(text, knownToken);
  if (maskLongRuns) out = maskRuns(out);
  return out;
}

}  // namespace torlen
