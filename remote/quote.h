// Double-quoted literals for trace lines.  The command exchange prints each
// command and its answer as a quoted literal in the debug trace, so control
// characters, terminal escapes and broken UTF-8 from the router stay visible
// and never disturb the operator's terminal.  The form is that of Go's
// strconv.Quote.  Pure function; any thread may call it.
#pragma once

#include <string>
#include <string_view>

namespace torlen {

/// `s` as a double-quoted literal: printable characters (Cyrillic included)
/// stand as they are; '"' and '\' get a backslash; \a \b \f \n \r \t \v are
/// short escapes; other control characters and DEL print as \xNN; each byte
/// that is not part of valid UTF-8 prints as \xNN; other non-printable
/// characters print as \uNNNN or \UNNNNNNNN.  Hex digits are lower case.
std::string quoteGo(std::string_view s);

}  // namespace torlen
