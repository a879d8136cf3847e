// The entry's console dialogue: asking for a missing value, and the one
// error line that ends the process.  Main thread only.
#pragma once

#include <string>
#include <string_view>

#include "cmd/torlen-keenetic-installer/console.h"
#include "util/error.h"

namespace torlen {

/// Asks for *value when it is empty (length zero; blanks count as a
/// value): writes "<label>: " to `out` at once, reads one line from `in`
/// (every byte up to the first line feed and not one more, so a later
/// read gets the next line) and stores it in *value without surrounding
/// white space, also when that leaves it empty.  When `secret`, only the line end (LF or CR LF) is removed, and
/// when `in` is a terminal, the typed characters are not echoed and a line
/// feed is written to `out` after the line.
///
/// A terminal whose line editing keeps only so many bytes of a line
/// (console::lineLimit) drops the end of a longer one, pasted or typed,
/// without a word.  An answer that reached that limit is therefore refused:
/// *value stays empty and the error names the command-line `option` (such
/// as "-bundle") that takes the value at any length.  No other failure.
Error prompt(std::string_view label, bool secret, std::string_view option, int in, int out,
             std::string* value);

/// The error line for `message`: "✗ <message>\n".
std::string errorLine(std::string_view message);

/// Writes the error line for `message` to standard error in one write and
/// ends the process with exit status 1.
[[noreturn]] void fatal(std::string_view message);

}  // namespace torlen
