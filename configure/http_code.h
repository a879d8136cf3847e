// The HTTP status code that curl on the router prints for
// -w '%{http_code}': three digits, "000" when it got no HTTP answer.  One
// reader for every request the installer makes; what a code means is the
// caller's business.  Pure function; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace torlen {

/// The code in curl's answer: the answer without surrounding white space
/// must be exactly three ASCII digits.  Anything else (a prompt's remains,
/// an error text, a code inside other words) is no code.
std::optional<int> httpCode(std::string_view answer);

/// True for a code of the 2xx class.
inline bool successCode(std::optional<int> code) { return code && *code / 100 == 2; }

}  // namespace torlen
