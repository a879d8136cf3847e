#include "remote/trace_mask.h"

namespace torlen {
namespace {

bool isTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

std::string replaceAll(std::string_view text, std::string_view what) {
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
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
  size_t i = 0;
  while (i < text.size()) {
    if (!isTokenChar(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    size_t end = i;
    while (end < text.size() && isTokenChar(text[end])) ++end;
    if (end - i >= kTokenMinLength) {
      out.append(kTokenMask);
    } else {
      out.append(text.substr(i, end - i));
    }
    i = end;
  }
  return out;
}

}  // namespace

std::string maskTokens(std::string_view text, std::string_view knownToken, bool maskLongRuns) {
  std::string out = knownToken.empty() ? std::string(text) : replaceAll(text, knownToken);
  if (maskLongRuns) out = maskRuns(out);
  return out;
}

}  // namespace torlen
