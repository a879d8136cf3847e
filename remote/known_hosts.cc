#include "remote/known_hosts.h"

#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "remote/known_hosts_file.h"
#include "util/base64.h"
#include "util/text.h"

namespace torlen {
namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// One parsed key line of a known_hosts file.
struct Entry {
  int line = 0;          // 1-based line number
  std::string marker;    // "", "@revoked" or "@cert-authority"
  std::string patterns;  // comma-separated host patterns
  HostKey key;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The key lines of `content`; lines that cannot be a key entry are skipped.
std::vector<Entry> parseEntries(std::string_view content) {
  std::vector<Entry> entries;
  int lineNo = 0;
  // A byte-order mark that an editor put before the first line.
  size_t pos = content.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (pos < content.size()) {
    size_t eol = content.find('\n', pos);
    if (eol == std::string_view::npos) eol = content.size();
    std::string_view line = content.substr(pos, eol - pos);
    pos = eol + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::vector<std::string_view> fields = splitFields(line);
    if (fields.empty() || fields[0][0] == '#') continue;

    Entry e;
    e.line = lineNo;
    size_t f = 0;
    if (fields[0][0] == '@') e.marker = std::string(fields[f++]);
    if (fields.size() - f < 3) continue;
    e.patterns = std::string(fields[f]);
    e.key.type = std::string(fields[f + 1]);
    if (!base64Decode(fields[f + 2], &e.key.blob)) continue;
    entries.push_back(std::move(e));
  }
  return entries;
}

// Whether the pattern list names `label` exactly.  Hashed names ("|1|..."),
// wildcards and negations never name it; a negated "!label" vetoes the line.
bool patternsName(std::string_view patterns, std::string_view label) {
  bool named = false;
  size_t pos = 0;
  while (pos <= patterns.size()) {
    size_t comma = patterns.find(',', pos);
    if (comma == std::string_view::npos) comma = patterns.size();
    std::string_view p = patterns.substr(pos, comma - pos);
    pos = comma + 1;
    if (!p.empty() && p[0] == '!') {
      if (equalFoldAscii(p.substr(1), label)) return false;
      continue;
    }
    if (equalFoldAscii(p, label)) named = true;
  }
  return named;
}

bool sameKey(const HostKey& a, const HostKey& b) { return a.type == b.type && a.blob == b.blob; }

std::string describe(const HostKey& key) { return key.type + " " + fingerprintSha256(key.blob); }

// The outcome of looking a presented key up in the store's content.
enum class Lookup { kTrusted, kUnknown, kRefused };

Lookup lookUp(std::string_view content, const std::string& path, const std::string& label,
              const HostKey& key, Error* refusal) {
  std::vector<const Entry*> others;
  const std::vector<Entry> entries = parseEntries(content);
  // A revoked key is refused whatever names its line carries.
  for (const Entry& e : entries) {
    if (e.marker == "@revoked" && sameKey(e.key, key)) {
      *refusal = Error::New(
          Error::Kind::kHostKey,
          "ключ SSH роутера " + label + " (" + describe(key) + ") отозван: он помечен @revoked в " +
          path + ":" + std::to_string(e.line) + ". Подключение к роутеру с этим ключом запрещено");
      return Lookup::kRefused;
    }
  }
  for (const Entry& e : entries) {
    if (!e.marker.empty() || !patternsName(e.patterns, label)) continue;
    if (sameKey(e.key, key)) return Lookup::kTrusted;
    others.push_back(&e);
  }
  if (others.empty()) return Lookup::kUnknown;

  std::vector<std::string> lines;
  for (const Entry* e : others) lines.push_back(std::to_string(e->line));
  std::string text = "ключ SSH роутера " + label +
                     " не совпадает с сохранённым: роутер предъявил " + describe(key);
  if (others.size() == 1) {
    text += ", а в " + path + ":" + lines[0] + " записан другой ключ (" +
            describe(others[0]->key) + ")";
  } else {
    text += ", а в " + path + " записаны другие ключи:";
    for (size_t i = 0; i < others.size(); ++i) {
      text += (i == 0 ? " строка " : ", строка ") + lines[i] + " (" +
              describe(others[i]->key) + ")";
    }
  }
  text +=
      ". Возможно, на этом адресе чужое устройство. Если роутер сбрасывали или его ключ сменили "
      "намеренно, удалите ";
  text += others.size() == 1 ? "строку " : "строки ";
  text += join(lines, ", ") + " из " + path + " и запустите установщик снова";
  *refusal = Error::New(Error::Kind::kHostKey, std::move(text));
  return Lookup::kRefused;
}

// What a lookup decides: no error for a trusted key, the refusal for a
// refused one, and nothing yet for a router seen for the first time.
std::optional<Error> decision(Lookup found, const Error& refusal) {
  switch (found) {
    case Lookup::kTrusted:
      return Error();
    case Lookup::kRefused:
      return refusal;
    case Lookup::kUnknown:
      break;
  }
  return std::nullopt;
}

// Rewrites the store at `path`.  When `path` is a symbolic link, the file
// it leads to is what is rewritten, and the link stays.  Under the
// exclusive lock "<file>.lock": creates the folder (mode 0700) when
// missing, reads the current content ("" when missing) and hands it to
// `edit`, which fills *next (preset to the current content).  When `edit`
// fails, its error is returned unchanged and nothing is written; when
// *next differs from the current content, it is written to a temporary
// file in the same folder (mode 0600), flushed to disk and renamed over
// the file.
Error rewriteFile(
    const std::string& path,
    const std::function<Error(const std::string& current, std::string* next)>& edit) {
  // A store that is a link to another file (one kept with OpenSSH's, say)
  // stays a link: the file it names is locked and replaced.
  std::string target;
  if (Error err = known_hosts_file::followLinks(path, &target)) return err;
  if (Error err = known_hosts_file::makeFolders(known_hosts_file::parentOf(target))) return err;
  known_hosts_file::Lock lock;
  if (Error err = lock.acquire(target + ".lock")) return err;

  std::string current;
  if (Error err = known_hosts_file::readFile(target, &current)) return err;
  std::string next = current;
  if (Error err = edit(current, &next)) return err;
  if (next == current) return Error();
  return known_hosts_file::replaceFile(target, next);
}

}  // namespace

std::string hostLabel(std::string_view host, std::string_view port) {
  std::string h(host);
  for (char& c : h) c = asciiLower(c);
  if (port == "22") return h;
  return "[" + h + "]:" + std::string(port);
}

std::string keyTypeOfBlob(std::string_view blob) {
  if (blob.size() < 4) return "";
  const auto b = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(blob[i]));
  };
  const uint32_t len = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
  if (len == 0 || len > blob.size() - 4) return "";
  std::string_view name = blob.substr(4, len);
  for (char c : name) {
    if (c <= ' ' || c > '~') return "";
  }
  return std::string(name);
}

std::string fingerprintSha256(std::string_view blob) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(blob.data(), blob.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    return "SHA256:?";
  std::string b64 = base64Encode(std::string_view(reinterpret_cast<const char*>(digest), size));
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

Error checkHostKey(const std::string& path, const std::string& label, const HostKey& presented,
                   std::string* announce) {
  announce->clear();
  if (path.empty()) {
    return Error::New(
        Error::Kind::kKeyStore,
        "не удалось определить, где хранить ключи роутеров: не задана переменная " +
            std::string(knownHostsPathVariable()));
  }
  HostKey key = presented;
  if (key.type.empty()) key.type = keyTypeOfBlob(key.blob);
  if (key.type.empty() || key.blob.empty()) {
    return Error::New(Error::Kind::kBadAnswer,
                      "роутер " + label + " предъявил ключ SSH неизвестного вида");
  }

  // Most runs meet a known router: settle that without taking the lock.
  std::string content;
  if (Error err = known_hosts_file::readFile(path, &content)) return err;
  Error refusal;
  if (auto decided = decision(lookUp(content, path, label, key, &refusal), refusal)) {
    return *decided;
  }

  // First sight of this router: decide again under the lock, since another
  // installer may have stored keys since the read above.
  bool stored = false;
  Error err = rewriteFile(path, [&](const std::string& current, std::string* next) {
    if (auto decided = decision(lookUp(current, path, label, key, &refusal), refusal)) {
      return *decided;
    }
    if (!next->empty() && next->back() != '\n') next->push_back('\n');
    *next += label + " " + key.type + " " + base64Encode(key.blob) + "\n";
    stored = true;
    return Error();
  });
  if (err) return err;
  if (stored) {
    *announce = "Новый ключ SSH роутера " + label + " (" + describe(key) + ") сохранён в " + path +
                "; при следующих подключениях роутер должен предъявить этот же ключ";
  }
  return Error();
}


std::string preferredKeyType(const std::string& path, const std::string& label) {
  std::string content;
  if (path.empty() || known_hosts_file::readFile(path, &content)) return "";
  for (const Entry& e : parseEntries(content)) {
    if (e.marker.empty() && patternsName(e.patterns, label)) return e.key.type;
  }
  return "";
}

std::string hostKeyAlgorithmsFor(std::string_view keyType) {
  if (keyType == "ssh-rsa") return "rsa-sha2-512,rsa-sha2-256,ssh-rsa";
  if (keyType == "ssh-ed25519" || keyType == "ecdsa-sha2-nistp256" ||
      keyType == "ecdsa-sha2-nistp384" || keyType == "ecdsa-sha2-nistp521" ||
      keyType == "ssh-dss") {
    return std::string(keyType);
  }
  return "";
}

std::string hostKeyMethodPref(std::string_view storedType) {
  static constexpr std::string_view kUsual[] = {
      "ssh-ed25519",
      "ecdsa-sha2-nistp256",
      "ecdsa-sha2-nistp384",
      "ecdsa-sha2-nistp521",
      "rsa-sha2-512",
      "rsa-sha2-256",
      "ssh-rsa",
  };
  std::vector<std::string> methods;
  const std::string first = hostKeyAlgorithmsFor(storedType);
  size_t pos = 0;
  while (pos < first.size()) {
    size_t comma = first.find(',', pos);
    if (comma == std::string::npos) comma = first.size();
    methods.push_back(first.substr(pos, comma - pos));
    pos = comma + 1;
  }
  for (std::string_view m : kUsual) {
    bool seen = false;
    for (const std::string& have : methods) seen = seen || have == m;
    if (!seen) methods.emplace_back(m);
  }
  std::string out;
  for (const std::string& m : methods) {
    if (!out.empty()) out += ',';
    out += m;
  }
  return out;
}

}  // namespace torlen
