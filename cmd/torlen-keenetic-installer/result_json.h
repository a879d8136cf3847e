// The machine-readable result (-json): one JSON object on one line, for
// fleets' automation, printed on standard output in place of the report.
// Its members, always in this order:
//   status    "installed", "current", "checked", "removed", "absent" or
//             "failed"
//   router    the router's address as given (-host)
//   panel     the panel's address, after an installation ("installed",
//             "current"); else null
//   token     the admin token, with the panel; else null
//   changed   whether anything on the router changed
//   imported  whether the subscription link was imported
//   warnings  the "⚠ …" lines, in order
//   service   what the dry run or the rerun found of the installed service
//             ("installed", "same_executable", "same_init_script",
//             "running", "panel": true or false); else null
//   purged    after a removal, whether the configuration went too; else
//             null
//   error     null, or {"kind": …, "text": …} for "failed": the text is the
//             error line's after "✗ ", the kind one word for a program to
//             branch on ("input" for values refused before the router was
//             reached; else the error's kind: "failed", "closed",
//             "timeout", "io", "refused", "bad_answer", "host_key",
//             "key_store")
// Texts are valid UTF-8 JSON strings whatever they held: a byte that is not
// UTF-8 becomes U+FFFD.  Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace torlen {

struct JsonResult {
  std::string status = "failed";
  std::string router;
  std::optional<std::string> panel;
  std::optional<std::string> token;
  bool changed = false;
  bool imported = false;
  std::vector<std::string> warnings;
  /// The facts of "service", in order; empty: null.
  std::vector<std::pair<std::string, bool>> service;
  std::optional<bool> purged;
  /// For "failed": the error's kind word and text.
  std::optional<std::pair<std::string, std::string>> error;
};

/// The error kind's word, as "error" shows it.
std::string_view errorKindWord(Error::Kind kind);

/// `text` as a JSON string, quotes included.
std::string jsonString(std::string_view text);

/// The object on one line, with a line feed after it.
std::string resultJson(const JsonResult& result);

}  // namespace torlen
