// A small JSON document model for the service's request bodies and its
// configuration file.  Objects keep their members in file order, so a
// configuration that is read, changed and written back keeps its layout apart
// from white space.  Numbers are kept as their literal text; the service
// never computes with them.  Pure functions; any thread may call them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace svc {

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // the string's content, or the number's literal
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  static JsonValue String(std::string s);
  static JsonValue Bool(bool b);
  static JsonValue Object();
  static JsonValue Array();

  bool isString() const { return kind == Kind::String; }
  bool isObject() const { return kind == Kind::Object; }

  /// The member named `key` of an object, or nullptr.
  const JsonValue* find(std::string_view key) const;
  /// Replaces the member `key` in place, or appends it when absent.
  void set(std::string_view key, JsonValue value);
};

/// Parses one complete JSON text (RFC 8259, UTF-8).  Rejects trailing data,
/// invalid UTF-8, lone surrogates, duplicate object keys and nesting deeper
/// than 32 levels.  On failure returns false and says why in `err`.
bool parseJson(std::string_view text, JsonValue* out, std::string* err);

/// The compact form: no white space anywhere outside strings.
std::string writeJson(const JsonValue& value);

/// `s` as a JSON string literal, quotes included.  Escapes the quotation
/// mark, the reverse solidus and U+0000..U+001F; other bytes pass unchanged.
std::string jsonQuote(std::string_view s);

}  // namespace svc
