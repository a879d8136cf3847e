/*
 * Builds one line of JSON by appending to strings, with no parser, shared state or failure path.
 * resultJson fixes the member order and sends the result's texts and service names through
 * jsonString, so quotes, control bytes and broken UTF-8 cannot break the syntax. jsonString walks
 * the bytes and asks utf8Length whether a non-ASCII byte starts a sequence it may copy whole.
 */
#include "cmd/torlen-keenetic-installer/result_json.h"

#include <cstdint>

#include "util/text.h"

namespace torlen {
namespace {

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t utf8Length(std::string_view s) {
  // `s` must not be empty, since the first byte is read at once; jsonString calls this only while
  // text remains.
  const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t c = b(0);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  // substr would silently shorten a cut sequence, so the size is checked first: E2 9C announces 3
  // bytes but has 2, giving 0.
  if (n == 0 || n > s.size()) return 0;
  if (!validUtf8(s.substr(0, n))) return 0;
  return n;
}

}  // namespace

std::string_view errorKindWord(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::kNone: return "none";
    case Error::Kind::kFailed: return "failed";
    case Error::Kind::kClosed: return "closed";
    case Error::Kind::kTimeout: return "timeout";
    case Error::Kind::kIo: return "io";
    case Error::Kind::kRefused: return "refused";
    case Error::Kind::kBadAnswer: return "bad_answer";
    case Error::Kind::kHostKey: return "host_key";
    case Error::Kind::kKeyStore: return "key_store";
  }
  return "failed";
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text[0]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\u00";
      appendHex(out, c, 2);
    } else if (c >= 0x80) {
      const size_t n = utf8Length(text);
      if (n == 0) {
        // Only the bad byte is consumed, so the next one is judged afresh: E2 9C becomes two
        // replacement characters.
        out += "\\ufffd";
      } else {
        out += text.substr(0, n);
        // The shared step at the loop's end removes the sequence's last byte.
        text.remove_prefix(n - 1);
      }
    } else {
      out += static_cast<char>(c);
    }
    text.remove_prefix(1);
  }
  return out + "\"";
}

std::string resultJson(const JsonResult& r) {
  const auto optText = [](const std::optional<std::string>& v) {
    return v ? jsonString(*v) : std::string("null");
  };
  const auto flag = [](bool v) { return std::string(v ? "true" : "false"); };
  std::string out = "{\"status\":" + jsonString(r.status);
  out += ",\"router\":" + jsonString(r.router);
  out += ",\"panel\":" + optText(r.panel);
  out += ",\"token\":" + optText(r.token);
  out += ",\"changed\":" + flag(r.changed);
  out += ",\"imported\":" + flag(r.imported);
  out += ",\"warnings\":[";
  for (size_t i = 0; i < r.warnings.size(); ++i) {
    if (i) out += ',';
    out += jsonString(r.warnings[i]);
  }
  out += "],\"service\":";
  // No facts give null, not an empty object.
  if (r.service.empty()) {
    out += "null";
  } else {
    out += "{";
    for (size_t i = 0; i < r.service.size(); ++i) {
      if (i) out += ',';
      out += jsonString(r.service[i].first) + ":" + flag(r.service[i].second);
    }
    out += "}";
  }
  // Unset and false differ: null means no removal took place, false that the configuration stayed.
  out += ",\"purged\":" + (r.purged ? flag(*r.purged) : std::string("null"));
  out += ",\"error\":";
  // Presence alone decides here; the status is not consulted.
  if (r.error) {
    out += "{\"kind\":" + jsonString(r.error->first) + ",\"text\":" +
           jsonString(r.error->second) + "}";
  } else {
    out += "null";
  }
  return out + "}\n";
}

}  // namespace torlen
