/*
 * Turns untrusted bytes into text fit for messages and takes such text apart. decodeRune is the
 * one UTF-8 reader: quote walks its input with it to choose an escape for each code point, and
 * validUtf8 stops at its first failure. routerText cuts first and then quotes, while hasLine goes
 * through terminalLines and trimSpace. Functions that return views copy nothing, so the caller's
 * text must outlive the result.
 */
#include "util/text.h"

#include <array>
#include <cstdint>

namespace torlen {
namespace {

// Above U+10FFFF, so no decoded code point can equal it; a real U+FFFD stays distinct from a
// failure.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the code point at the start of `s` (not empty).  Sets `len` to the
// bytes used; an invalid or truncated sequence counts as one invalid byte.
char32_t decodeRune(std::string_view s, size_t& len) {
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t c = b(0);
  len = 1;
  if (c < 0x80) return c;
  size_t need;
  char32_t r;
  uint8_t lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to the invalid branch
  // together with stray continuation bytes and 0xF5 and up.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    r = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    r = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    r = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return kInvalid;
  }
  // Must precede the reads of b(i) below. len is still 1 here, so a caller goes on at the very
  // next byte: D0 D0 B0 gives one invalid byte, then U+0430.
  if (s.size() < need + 1) return kInvalid;
  for (size_t i = 1; i <= need; ++i) {
    uint8_t x = b(i);
    // lo and hi narrow the second byte only; later bytes take the full continuation range.
    if (i == 1 ? (x < lo || x > hi) : (x < 0x80 || x > 0xBF)) return kInvalid;
    r = (r << 6) | (x & 0x3F);
  }
  len = need + 1;
  return r;
}

// The UTF-8 forms of the white space that trimSpace removes.  Each is a
// complete, valid sequence, so matching it at either end of the text is the
// same as decoding the first or last code point there.
constexpr std::array<std::string_view, 25> kSpaces = {
    " ",            "\t",           "\n",           "\v",
    "\f",           "\r",           "\u0085",       "\u00A0",
    "\u1680",       "\u2000",       "\u2001",       "\u2002",
    "\u2003",       "\u2004",       "\u2005",       "\u2006",
    "\u2007",       "\u2008",       "\u2009",       "\u200A",
    "\u2028",       "\u2029",       "\u202F",       "\u205F",
    "\u3000",
};

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    size_t len;
    char32_t r = decodeRune(text, len);
    if (r == kInvalid) {
      out += "\\x";
      // len is 1 for an invalid byte, so text[0] is all that this round consumes.
      appendHex(out, static_cast<uint8_t>(text[0]), 2);
    } else if (r == U'"' || r == U'\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrintableRune(r)) {
      out.append(text.substr(0, len));
    } else {
      switch (r) {
        case U'\a': out += "\\a"; break;
        case U'\b': out += "\\b"; break;
        case U'\f': out += "\\f"; break;
        case U'\n': out += "\\n"; break;
        case U'\r': out += "\\r"; break;
        case U'\t': out += "\\t"; break;
        case U'\v': out += "\\v"; break;
        default:
          if (r < U' ' || r == 0x7F) {
            out += "\\x";
            appendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, r, 4);
          } else {
            out += "\\U";
            appendHex(out, r, 8);
          }
      }
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

std::string_view trimSpace(std::string_view text) {
  // One pass follows table order, so a removal can expose a space listed earlier: "\t x" loses the
  // tab in the first pass and the blank in the second. The loop ends after a pass that removes
  // nothing.
  for (bool again = true; again;) {
    again = false;
    for (std::string_view sp : kSpaces) {
      if (text.starts_with(sp)) {
        text.remove_prefix(sp.size());
        again = true;
      }
    }
  }
  for (bool again = true; again;) {
    again = false;
    for (std::string_view sp : kSpaces) {
      if (text.ends_with(sp)) {
        text.remove_suffix(sp.size());
        again = true;
      }
    }
  }
  return text;
}

std::string routerText(std::string_view text, size_t max) {
  bool cut = false;
  if (text.size() > max) {
    // text[end] is the first byte dropped; while it is a continuation byte, the cut would split a
    // character. With max 200 and a two-byte letter at 199 and 200, end moves back to 199.
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end);
    cut = true;
  }
  std::string q = quote(text);
  // quote returns at least its two quote marks, so the subtraction cannot wrap. Escapes are added
  // after the cut, so none is split, but the result may exceed max.
  q = q.substr(1, q.size() - 2);
  if (cut) q += " …(обрезано)";
  return q;
}

std::vector<std::string_view> terminalLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  for (;;) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    // Only a carriage return right before a line feed goes; an unterminated last line keeps its
    // own.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (nl == std::string_view::npos) return lines;
    pos = nl + 1;
  }
}

bool hasLine(std::string_view text, std::string_view line) {
  for (std::string_view l : terminalLines(text)) {
    // `line` itself is not trimmed, so one with white space around it never matches.
    if (trimSpace(l) == line) return true;
  }
  return false;
}

bool validUtf8(std::string_view text) {
  // decodeRune sets len to at least 1 before the increment uses it, so the loop always advances.
  for (size_t i = 0, len = 0; i < text.size(); i += len) {
    if (decodeRune(text.substr(i), len) == kInvalid) return false;
  }
  return true;
}

void appendHex(std::string& out, uint32_t v, int digits) {
  static const char kDigits[] = "0123456789abcdef";
  // Highest digit first: 0x1b with two digits is shifted by 4, then 0, giving "1b".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kDigits[(v >> shift) & 0xF];
  }
}

std::string hexText(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (uint8_t b : bytes) appendHex(out, b, 2);
  return out;
}

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Trailing blanks leave i equal to start, which would otherwise add an empty field.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::string concat(std::initializer_list<std::string_view> parts) {
  size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (std::string_view p : parts) out += p;
  return out;
}

}  // namespace torlen
