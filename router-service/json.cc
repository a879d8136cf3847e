/*
 * Turns JSON text into a JsonValue tree and back. Parsing is recursive descent over a view of the
 * text: one character decides the kind of value, and the routine for that kind advances a shared
 * position. The first failure records a message and unwinds the whole parse, and the tree reaches
 * the caller after the entire text has been accepted. Writing walks the tree in the same recursive
 * way and sends strings and member names through jsonQuote.
 */
#include "json.h"

#include <cstdint>

namespace svc {

JsonValue JsonValue::String(std::string s) {
  JsonValue v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}

JsonValue JsonValue::Bool(bool b) {
  JsonValue v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}

JsonValue JsonValue::Object() {
  JsonValue v;
  v.kind = Kind::Object;
  return v;
}

JsonValue JsonValue::Array() {
  JsonValue v;
  v.kind = Kind::Array;
  return v;
}

// The kind is not checked; a value without members, such as a parsed string or number, gives
// nullptr. The result points into members, so a later set() that appends may leave it dangling.
const JsonValue* JsonValue::find(std::string_view key) const {
  for (const auto& m : members)
    if (m.first == key) return &m.second;
  return nullptr;
}

// Overwriting in place keeps the member's position, which preserves the order of a document that
// is changed and written back. The kind stays as it is, so call this on an object: write() ignores
// the members of other kinds.
void JsonValue::set(std::string_view key, JsonValue value) {
  for (auto& m : members) {
    if (m.first == key) {
      m.second = std::move(value);
      return;
    }
  }
  members.emplace_back(std::string(key), std::move(value));
}

namespace {

// Bounds the recursion and so the stack that a text can consume. The outermost container has depth
// 1, so 32 nested brackets are accepted and the 33rd fails.
constexpr int kMaxDepth = 32;

// Serves one text: pos_ and err_ are not reset between calls. It holds a view, so the text must
// outlive the parser. A method that returns false has recorded its reason through fail(), and its
// callers return false at once without trying an alternative.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  bool document(JsonValue* out, std::string* err) {
    skipSpace();
    if (!value(out, 0)) {
      *err = err_;
      return false;
    }
    skipSpace();
    // A complete value may be followed by white space alone. In {"a":1}x the object ends at offset
    // 7, where the x is reported.
    if (pos_ != s_.size()) {
      *err = "trailing data at offset " + std::to_string(pos_);
      return false;
    }
    return true;
  }

 private:
  // Keeps the first message, with the position reached at that moment. Returning false lets
  // callers write "return fail(...)".
  bool fail(const char* what) {
    if (err_.empty()) err_ = std::string(what) + " at offset " + std::to_string(pos_);
    return false;
  }

  void skipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }

  bool literal(std::string_view word) {
    // Near the end of the text substr() yields a shorter view, so "tru" compares unequal instead
    // of being read past its end.
    if (s_.substr(pos_, word.size()) != word) return fail("invalid literal");
    pos_ += word.size();
    return true;
  }

  // Expects white space to be skipped already. `depth` is the number of containers around this
  // value; object() and array() receive it plus one and pass their own depth back here for their
  // contents.
  bool value(JsonValue* out, int depth) {
    if (pos_ >= s_.size()) return fail("unexpected end");
    char c = s_[pos_];
    switch (c) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': out->kind = JsonValue::Kind::String; return string(&out->text);
      // The result is stored before the word is checked. That does no harm, because a mismatch
      // fails the parse and parseJson discards the tree.
      case 't': *out = JsonValue::Bool(true); return literal("true");
      case 'f': *out = JsonValue::Bool(false); return literal("false");
      case 'n': *out = JsonValue(); return literal("null");
      // Anything else goes to number(), which also rejects stray characters such as a letter or a
      // closing bracket as "invalid value".
      default: return number(out);
    }
  }

  bool object(JsonValue* out, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    *out = JsonValue::Object();
    ++pos_;  // '{'
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected member name");
      std::string key;
      if (!string(&key)) return false;
      if (out->find(key)) return fail("duplicate member name");
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return fail("expected ':'");
      ++pos_;
      skipSpace();
      JsonValue v;
      if (!value(&v, depth)) return false;
      out->members.emplace_back(std::move(key), std::move(v));
      skipSpace();
      if (pos_ >= s_.size()) return fail("unexpected end");
      // After a comma the loop insists on another name, which is why {"a":1,} is rejected.
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return fail("expected ',' or '}'");
    }
  }

  bool array(JsonValue* out, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    *out = JsonValue::Array();
    ++pos_;  // '['
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipSpace();
      JsonValue v;
      if (!value(&v, depth)) return false;
      out->items.push_back(std::move(v));
      skipSpace();
      if (pos_ >= s_.size()) return fail("unexpected end");
      // A comma must be followed by a value: in [1,] the closing bracket reaches number() and
      // fails there.
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return fail("expected ',' or ']'");
    }
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  bool number(JsonValue* out) {
    size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size() || !isDigit(s_[pos_])) return fail("invalid value");
    // A leading zero ends the integer part. For 01 the number is just 0, and the caller then trips
    // over the 1.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (pos_ >= s_.size() || !isDigit(s_[pos_])) return fail("invalid number");
      while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size() || !isDigit(s_[pos_])) return fail("invalid number");
      while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
    }
    out->kind = JsonValue::Kind::Number;
    // The literal is copied unconverted, so -2.5e3 is written back exactly so and large numbers
    // lose no digits.
    out->text = std::string(s_.substr(start, pos_ - start));
    return true;
  }

  // Expects a code point up to 0x10FFFF that is no surrogate, as string() ensures. The lead byte
  // carries the top bits and the following bytes six bits apiece: U+20AC becomes E2 82 AC.
  static void appendUtf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool hex4(uint32_t* cp) {
    // pos_ is at most the size here, so the subtraction cannot wrap around.
    if (s_.size() - pos_ < 4) return fail("short \\u escape");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return fail("bad \\u escape");
    }
    *cp = v;
    return true;
  }

  // One UTF-8 sequence starting at pos_, checked for shortest form, no
  // surrogates and the Unicode range.
  bool utf8(std::string* out) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s_[i]); };
    unsigned char c = b(pos_);
    size_t n;
    uint32_t cp;
    // The lead byte fixes the length. 80 to BF are continuation bytes, C0 and C1 could only start
    // overlong forms, and F5 upwards would exceed U+10FFFF, so none of them may start a sequence.
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return fail("invalid UTF-8");
    if (s_.size() - pos_ < n) return fail("invalid UTF-8");
    for (size_t i = 1; i < n; ++i) {
      if ((b(pos_ + i) & 0xC0) != 0x80) return fail("invalid UTF-8");
      cp = (cp << 6) | (b(pos_ + i) & 0x3F);
    }
    // The lead byte alone cannot rule out these cases: E0 80 80 decodes to 0, which is overlong,
    // and ED A0 80 decodes to the surrogate D800.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return fail("invalid UTF-8");
    out->append(s_.substr(pos_, n));
    pos_ += n;
    return true;
  }

  // Stores the unescaped content in `out` and stops just behind the closing quote. The caller must
  // have seen the opening quote at pos_, since it is skipped unchecked.
  bool string(std::string* out) {
    ++pos_;  // opening quote
    out->clear();
    for (;;) {
      if (pos_ >= s_.size()) return fail("unterminated string");
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail("control character in string");
      if (c >= 0x80) {
        if (!utf8(out)) return false;
        continue;
      }
      if (c != '\\') {
        out->push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      ++pos_;
      if (pos_ >= s_.size()) return fail("unterminated string");
      char e = s_[pos_++];
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(&cp)) return false;
          // A low surrogate has meaning only as the second half of a pair, so it may not come
          // first.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone surrogate");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t lo = 0;
            if (s_.substr(pos_, 2) != "\\u") return fail("lone surrogate");
            pos_ += 2;
            if (!hex4(&lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone surrogate");
            // The two halves contribute ten bits apiece above 0x10000: D83D and DE00 give 0x10000
            // + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          appendUtf8(out, cp);
          break;
        }
        default: return fail("bad escape");
      }
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string err_;
};

// Number text is emitted as it stands, so a Number not made by the parser must already hold a
// valid literal.
void write(const JsonValue& v, std::string* out) {
  switch (v.kind) {
    case JsonValue::Kind::Null: *out += "null"; break;
    case JsonValue::Kind::Bool: *out += v.boolean ? "true" : "false"; break;
    case JsonValue::Kind::Number: *out += v.text; break;
    case JsonValue::Kind::String: *out += jsonQuote(v.text); break;
    case JsonValue::Kind::Array:
      out->push_back('[');
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out->push_back(',');
        write(v.items[i], out);
      }
      out->push_back(']');
      break;
    case JsonValue::Kind::Object:
      out->push_back('{');
      for (size_t i = 0; i < v.members.size(); ++i) {
        if (i) out->push_back(',');
        *out += jsonQuote(v.members[i].first);
        out->push_back(':');
        write(v.members[i].second, out);
      }
      out->push_back('}');
      break;
  }
}

}  // namespace

bool parseJson(std::string_view text, JsonValue* out, std::string* err) {
  // Parsing into a local value leaves `out` untouched on failure.
  JsonValue v;
  if (!Parser(text).document(&v, err)) return false;
  *out = std::move(v);
  return true;
}

std::string writeJson(const JsonValue& value) {
  std::string out;
  write(value, &out);
  return out;
}

std::string jsonQuote(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (char ch : s) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control character
    // below; the cast keeps UTF-8 bytes intact.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace svc
