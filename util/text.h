// Text forms used in the installer's messages: the double-quoted literal
// that option errors, the usage listing and the debug trace show (the %q
// form), and the removal of surrounding white space from typed answers;
// hexadecimal text, the fields of a line that the router printed, and
// texts joined from pieces.  Pure functions on byte strings holding UTF-8
// (invalid bytes are tolerated); any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace torlen {

/// The %q form of `text`: wrapped in double quotes; a double quote or
/// backslash gets a backslash in front; \a \b \f \n \r \t \v for those
/// control characters; \xNN (lower-case hex) for other control characters
/// below 0x80, for DEL and for each byte that is not part of valid UTF-8;
/// \uNNNN or \UNNNNNNNN for code points that cannot be printed (format
/// characters, spaces other than the ASCII blank, unassigned and private
/// use).  Printable characters, including non-ASCII ones, stay as they are.
std::string quote(std::string_view text);

/// Router text as it may stand in an error line for the operator: the %q
/// form without its surrounding quotes (control characters, escape
/// sequences and invalid UTF-8 shown escaped, never raw), and cut to
/// `max` bytes of the original text, on a character boundary, with
/// " …(обрезано)" after it.
std::string routerText(std::string_view text, size_t max = 200);

/// The lines of terminal output: split at each line feed, without it and
/// without a carriage return before it.  A last line without a line feed
/// counts; an empty text has one empty line.
std::vector<std::string_view> terminalLines(std::string_view text);

/// True when one of the terminal lines of `text`, trimmed of white space,
/// is `line`.
bool hasLine(std::string_view text, std::string_view line);

/// True when `text` is valid UTF-8.
bool validUtf8(std::string_view text);

/// `text` without leading and trailing white space: ASCII blank, \t \n \v
/// \f \r, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
/// U+205F and U+3000.  Bytes that are not valid UTF-8 are never removed.
std::string_view trimSpace(std::string_view text);

/// True for a letter, mark, number, punctuation, symbol or the ASCII blank.
bool isPrintableRune(char32_t r);

/// Appends the low `digits` hexadecimal digits of v (lower case) to out.
void appendHex(std::string& out, uint32_t v, int digits);

/// The bytes as lower-case hexadecimal text, two digits a byte (the form
/// sha256sum prints a digest in).
std::string hexText(std::span<const uint8_t> bytes);

/// The fields of a line: the runs of characters between blanks and tabs.
std::vector<std::string_view> splitFields(std::string_view line);

/// The texts one after another, `sep` between them and `last` before the
/// last one: "a", "b", "c" with ", " and " и " give "a, b и c".  Texts
/// are anything a std::string_view is made from.
template <typename Texts>
std::string join(const Texts& texts, std::string_view sep, std::string_view last) {
  std::string out;
  const size_t n = std::size(texts);
  size_t i = 0;
  for (const auto& text : texts) {
    if (i > 0) out += i + 1 == n ? last : sep;
    out += std::string_view(text);
    ++i;
  }
  return out;
}

/// The same with `sep` before the last one too.
template <typename Texts>
std::string join(const Texts& texts, std::string_view sep) {
  return join(texts, sep, sep);
}

/// Lines of router output as they may stand in one error line: each
/// trimmed of white space, the empty ones left out, the rest joined by
/// " | " and shown as routerText (escaped, cut to `max` bytes); "" when no
/// line holds anything.
template <typename Lines>
std::string routerLines(const Lines& lines, size_t max = 200) {
  std::vector<std::string_view> kept;
  for (std::string_view line : lines) {
    line = trimSpace(line);
    if (!line.empty()) kept.push_back(line);
  }
  return routerText(join(kept, " | "), max);
}

/// The pieces joined into one text, as command lines are put together from
/// the layout's constants and the values that go between them.
std::string concat(std::initializer_list<std::string_view> parts);

}  // namespace torlen
