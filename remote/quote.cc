#include "remote/quote.h"

#include <cstdint>

namespace torlen {
namespace {

constexpr char kHex[] = "0123456789abcdef";
// Control characters with a one-letter escape, and their letters.
constexpr std::string_view kShortEscaped = "\a\b\f\n\r\t\v";
constexpr std::string_view kShortLetters = "abfnrtv";

// Decodes one UTF-8 sequence at the front of `s` (not empty, first byte
// >= 0x80).  Returns the length of the sequence and stores the code point,
// or returns 0 when the front byte does not start a valid sequence: a stray
// continuation byte, an overlong form, a surrogate, a value past U+10FFFF or
// a truncated sequence.
size_t decodeRune(std::string_view s, char32_t* out) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char x = b(0);
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t r;
  if (x >= 0xC2 && x <= 0xDF) {
    len = 2;
    r = x & 0x1F;
  } else if (x >= 0xE0 && x <= 0xEF) {
    len = 3;
    r = x & 0x0F;
    if (x == 0xE0) lo = 0xA0;  // overlong below U+0800
    if (x == 0xED) hi = 0x9F;  // surrogates U+D800..U+DFFF
  } else if (x >= 0xF0 && x <= 0xF4) {
    len = 4;
    r = x & 0x07;
    if (x == 0xF0) lo = 0x90;  // overlong below U+10000
    if (x == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  r = (r << 6) | (b(1) & 0x3F);
  for (size_t i = 2; i < len; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
    r = (r << 6) | (b(i) & 0x3F);
  }
  *out = r;
  return len;
}

// Whether Go's strconv.IsPrint holds for `r`, a valid code point >= 0x80.
//
// Go consults full Unicode tables.  This is a close approximation that needs
// none: every code point counts as printable except the C1 controls, the
// spaces other than U+0020, the format characters (category Cf) in use, the
// line and paragraph separators, private use areas, surrogates and the
// non-characters.  Unassigned code points, which Go would escape, stand as
// they are here; for a trace line that is harmless.
bool isPrintRune(char32_t r) {
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kNotPrint[] = {
      {0x0080, 0x00A0},     // C1 controls, no-break space
      {0x00AD, 0x00AD},     // soft hyphen
      {0x0600, 0x0605},     // Arabic number signs
      {0x061C, 0x061C},     // Arabic letter mark
      {0x06DD, 0x06DD},     // Arabic end of ayah
      {0x070F, 0x070F},     // Syriac abbreviation mark
      {0x0890, 0x0891},     // Arabic pound and piastre marks above
      {0x08E2, 0x08E2},     // Arabic disputed end of ayah
      {0x1680, 0x1680},     // Ogham space mark
      {0x180E, 0x180E},     // Mongolian vowel separator
      {0x2000, 0x200F},     // spaces, zero-width characters, direction marks
      {0x2028, 0x202F},     // separators, embeddings, narrow no-break space
      {0x205F, 0x206F},     // medium space, invisible operators, isolates
      {0x3000, 0x3000},     // ideographic space
      {0xD800, 0xF8FF},     // surrogates, private use area
      {0xFDD0, 0xFDEF},     // non-characters
      {0xFEFF, 0xFEFF},     // zero-width no-break space (BOM)
      {0xFFF9, 0xFFFB},     // interlinear annotation
      {0x110BD, 0x110BD},   // Kaithi number sign
      {0x110CD, 0x110CD},   // Kaithi number sign above
      {0x13430, 0x1343F},   // Egyptian hieroglyph format controls
      {0x1BCA0, 0x1BCA3},   // shorthand format controls
      {0x1D173, 0x1D17A},   // musical symbol format controls
      {0xE0001, 0xE0001},   // language tag
      {0xE0020, 0xE007F},   // tag characters
      {0xF0000, 0x10FFFF},  // supplementary private use areas
  };
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xxFFFE, U+xxFFFF in every plane
  for (const Range& range : kNotPrint) {
    if (r < range.lo) break;  // the table is sorted
    if (r <= range.hi) return false;
  }
  return true;
}

void appendHex(std::string* out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out->push_back(kHex[(v >> shift) & 0xF]);
}

}  // namespace

std::string quoteGo(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (const size_t k = kShortEscaped.find(static_cast<char>(c)); k != std::string_view::npos) {
        out.push_back('\\');
        out.push_back(kShortLetters[k]);
        continue;
      }
      if (c < 0x20 || c == 0x7F) {
        out += "\\x";
        appendHex(&out, c, 2);
      } else {
        out.push_back(static_cast<char>(c));
      }
      continue;
    }
    char32_t r = 0;
    const size_t len = decodeRune(s.substr(i), &r);
    if (len == 0) {
      // Not valid UTF-8: escape this byte alone and resume at the next one.
      out += "\\x";
      appendHex(&out, c, 2);
      ++i;
      continue;
    }
    if (isPrintRune(r)) {
      out.append(s.substr(i, len));
    } else if (r < 0x10000) {
      out += "\\u";
      appendHex(&out, r, 4);
    } else {
      out += "\\U";
      appendHex(&out, r, 8);
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace torlen
