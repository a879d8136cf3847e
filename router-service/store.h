// The service's state on disk, in its configuration directory: the admin
// token file "admin-token" (0600, created once with a fresh random token)
// and the configuration "keenetic.json" (compact JSON, 0600).  The
// configuration is re-read before every change and replaced atomically, so
// an edit made by someone else between two changes (the installer switches
// "auto_start" with sed while the service runs) is kept.  Used by the
// server's one thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "json.h"

namespace svc {

/// Token characters: A-Z a-z 0-9 '_' '-'.
bool isTokenChar(char c);

/// The longest run of at least 20 token characters in `text` (the first of
/// equal length), or "" when there is none.
std::string tokenFromText(std::string_view text);

/// Compares in time that depends only on the length of `expected`.
bool sameToken(std::string_view expected, std::string_view presented);

class Store {
 public:
  explicit Store(std::string configDir);

  /// Creates the configuration directory, the token file and the
  /// configuration when they are missing, and loads the token.  An empty token
  /// file gets a fresh token; any other file is kept, usable or not.
  bool open(std::string* err);

  /// The admin token; valid after open().
  const std::string& token() const { return token_; }

  /// Reads and parses the configuration.
  bool readConfig(JsonValue* out, std::string* err) const;

  /// Re-reads the configuration, applies `change` and writes it back
  /// atomically.  A configuration that cannot be parsed is left untouched
  /// and the call fails.
  bool updateConfig(const std::function<void(JsonValue*)>& change, std::string* err);

  /// The status that import requests are told to answer with, from the
  /// file "import-status" (three digits, 200-599), or 0 when not set.  Test
  /// set-ups place that file to exercise a failing import.
  int forcedImportStatus() const;

  /// Seconds the panel waits before it opens, from the file "panel-delay"
  /// (1 to 600), or 0 when not set.  Test set-ups place that file to play
  /// a slow router's service, which opens its panel late after its start.
  int panelDelay() const;

  /// Whether this start is to fail: the file "fail-start" was there and
  /// is now removed, so that one start alone fails (a new version that
  /// ends at once, while the version brought back after it runs).  Test
  /// set-ups place that file.
  bool takeStartFailure();

  std::string tokenPath() const { return dir_ + "/admin-token"; }
  std::string configPath() const { return dir_ + "/keenetic.json"; }

 private:
  bool loadOrCreateToken(std::string* err);

  std::string dir_;
  std::string token_;
};

}  // namespace svc
