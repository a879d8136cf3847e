/*
 * Accepts a trimmed answer of exactly three digits; "000" gives the value 0, which differs from no
 * code.
 */
#include "configure/http_code.h"

#include "util/text.h"

namespace torlen {

std::optional<int> httpCode(std::string_view answer) {
  const std::string_view code = trimSpace(answer);
  if (code.size() != 3) return std::nullopt;
  int value = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace torlen
