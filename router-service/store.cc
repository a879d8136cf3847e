#include "store.h"

#include <cstdio>

#include "os.h"

namespace svc {

namespace {

constexpr size_t kMinToken = 20;
constexpr size_t kTokenRandomBytes = 32;  // 43 characters once encoded

// Base64 with the URL-safe alphabet and no padding: every character is a
// token character.
std::string encodeToken(const unsigned char* p, size_t n) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned bits = 0;
  int have = 0;
  for (size_t i = 0; i < n; ++i) {
    bits = (bits << 8) | p[i];
    have += 8;
    while (have >= 6) {
      have -= 6;
      out.push_back(kAlphabet[(bits >> have) & 63]);
    }
  }
  if (have > 0) out.push_back(kAlphabet[(bits << (6 - have)) & 63]);
  return out;
}

const char kInitialConfig[] = "{\"auto_start\":false}";

// The decimal number of at most `digits` digits that the file holds, blanks
// and line ends around it allowed; 0 when there is no file or no such
// number.
int numberInFile(const std::string& path, size_t digits) {
  std::string text, err;
  if (!readFile(path, &text, nullptr, &err)) return 0;
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r' || text[b] == '\n')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r' || text[e - 1] == '\n')) --e;
  if (e == b || e - b > digits) return 0;
  int number = 0;
  for (size_t i = b; i < e; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    number = number * 10 + (text[i] - '0');
  }
  return number;
}

}  // namespace

bool isTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

std::string tokenFromText(std::string_view text) {
  std::string_view best;
  size_t i = 0;
  while (i < text.size()) {
    if (!isTokenChar(text[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < text.size() && isTokenChar(text[i])) ++i;
    std::string_view run = text.substr(start, i - start);
    if (run.size() >= kMinToken && run.size() > best.size()) best = run;
  }
  return std::string(best);
}

bool sameToken(std::string_view expected, std::string_view presented) {
  unsigned char diff = expected.size() == presented.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    unsigned char p = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    diff |= static_cast<unsigned char>(expected[i]) ^ p;
  }
  return diff == 0 && !expected.empty();
}

Store::Store(std::string configDir) : dir_(std::move(configDir)) {
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
}

bool Store::open(std::string* err) {
  if (!makeDirs(dir_, 0700, err)) return false;
  if (!loadOrCreateToken(err)) return false;
  bool existed = false;
  if (!writeFileAtomic(configPath(), kInitialConfig, 0600, false, &existed, err) && !existed)
    return false;
  return true;
}

bool Store::loadOrCreateToken(std::string* err) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string text;
    bool missing = false;
    if (readFile(tokenPath(), &text, &missing, err)) {
      token_ = tokenFromText(text);
      // A file that holds something is the operator's: it is kept even when
      // it holds no usable token, and then no request can authenticate.
      // Only a missing or empty file gets a fresh token.
      if (!token_.empty() || text.find_first_not_of(" \t\r\n") != std::string::npos) {
        restrictToOwner(tokenPath());
        return true;
      }
    } else if (!missing) {
      return false;
    }
    unsigned char raw[kTokenRandomBytes];
    if (!randomBytes(raw, sizeof raw, err)) return false;
    std::string fresh = encodeToken(raw, sizeof raw);
    bool existed = false;
    // An empty file is replaced; a missing one is created only if no
    // other writer got there first, whose token then wins on the next pass.
    if (writeFileAtomic(tokenPath(), fresh + "\n", 0600, !missing, &existed, err)) {
      token_ = fresh;
      return true;
    }
    if (!existed) return false;
  }
  *err = tokenPath() + ": no usable token";
  return false;
}

bool Store::readConfig(JsonValue* out, std::string* err) const {
  std::string text;
  if (!readFile(configPath(), &text, nullptr, err)) return false;
  std::string why;
  if (!parseJson(text, out, &why) || !out->isObject()) {
    *err = configPath() + ": not a JSON object" + (why.empty() ? "" : " (" + why + ")");
    return false;
  }
  return true;
}

bool Store::updateConfig(const std::function<void(JsonValue*)>& change, std::string* err) {
  JsonValue config;
  std::string text;
  bool missing = false;
  if (readFile(configPath(), &text, &missing, err)) {
    std::string why;
    if (!parseJson(text, &config, &why) || !config.isObject()) {
      *err = configPath() + ": not a JSON object" + (why.empty() ? "" : " (" + why + ")");
      return false;
    }
  } else if (missing) {
    if (!parseJson(kInitialConfig, &config, err)) return false;
  } else {
    return false;
  }
  change(&config);
  return writeFileAtomic(configPath(), writeJson(config), 0600, true, nullptr, err);
}

int Store::forcedImportStatus() const {
  const int status = numberInFile(dir_ + "/import-status", 3);
  return status >= 200 && status <= 599 ? status : 0;
}

int Store::panelDelay() const {
  const int seconds = numberInFile(dir_ + "/panel-delay", 3);
  return seconds <= 600 ? seconds : 0;
}

bool Store::takeStartFailure() {
  // Removed or not there: a file that cannot be removed fails no start,
  // so that no start after it fails too.
  return std::remove((dir_ + "/fail-start").c_str()) == 0;
}

}  // namespace svc
