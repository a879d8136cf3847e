#include "configure/subscription.h"

#include "configure/http_code.h"
#include "deploy/layout.h"
#include "remote/upload.h"
#include "util/text.h"

namespace torlen {
namespace {

std::string bodyPath(size_t i) { return cat({kBodyDirs[i], "/", kBodyName}); }

// A JSON POST to the panel by curl on the router, printing the status
// code, with curl's own time limit.  The token header reaches curl as
// configuration on its standard input, written by the shell's builtin
// echo: it never stands in a process's arguments, which every process on
// the router can read.  The token holds only [A-Za-z0-9_-].  `data` is
// curl's -d argument as the shell reads it.
std::string panelPost(std::string_view token, std::string_view max_seconds,
                      std::string_view path, std::string_view data) {
  return cat({"echo 'header = \"X-Torlen-Token: ", token, "\"' | curl -K - ",
              "-s -o /dev/null -w '%{http_code}' --max-time ", max_seconds, " -X POST ",
              panelUrl(path), " -H \"Content-Type: application/json\" -d ", data});
}

// What a status code that is not the one wanted says: the panel said no
// (kRefused), nothing answered (curl's 000), or the answer is no code.
Error::Kind codeKind(std::optional<int> code) {
  if (!code) return Error::Kind::kBadAnswer;
  return *code == 0 ? Error::Kind::kFailed : Error::Kind::kRefused;
}

// A preset request: a failed exchange, or an answer whose status code is
// not 2xx (curl prints 000 when it reached nothing), fails it.
Error presetRequest(Shell& sh, std::string_view what, const std::string& command,
                    Shell::Wait wait) {
  CommandResult r = sh.run(command, Trace::kPlain, wait);
  if (r.err) return r.err;
  const std::optional<int> code = httpCode(r.out);
  if (successCode(code)) return Error();
  return Error::New(codeKind(code),
                    cat({what, ": панель вернула код ", routerText(trimSpace(r.out))}));
}

}  // namespace

std::string importBody(std::string_view link) {
  std::string body = "{\"uri\":\"";
  for (unsigned char c : link) {
    switch (c) {
      case '"': body += "\\\""; break;
      case '\\': body += "\\\\"; break;
      case '\b': body += "\\b"; break;
      case '\f': body += "\\f"; break;
      case '\n': body += "\\n"; break;
      case '\r': body += "\\r"; break;
      case '\t': body += "\\t"; break;
      default:
        if (c < 0x20) {
          body += "\\u";
          appendHex(body, c, 4);
        } else {
          body += static_cast<char>(c);
        }
    }
  }
  body += "\"}";
  return body;
}

Error importBundle(Shell& sh, std::string_view token, std::string_view link) {
  const std::string body = importBody(trimSpace(link));
  // A body left by a run cut off during its upload goes first; the new one
  // is created private.
  CommandResult clean = sh.run(cat({"rm -f ", bodyPath(0), " ", bodyPath(1)}));
  if (clean.err) return clean.err;
  const UploadOptions options{.private_file = true, .check_size = true};
  std::string path = bodyPath(0);
  Error first = upload(sh, body, path, options);
  if (first) {
    if (outOfStep(first)) return first;
    path = bodyPath(1);
    if (upload(sh, body, path, options)) return first;
  }
  // curl may take up to 60 s: the exchange waits longer than that.
  CommandResult r = sh.run(importCommand(token, path), Trace::kPlain, Shell::Wait::kLong);
  if (r.err) return r.err;
  const std::optional<int> code = httpCode(r.out);
  if (code == 200) return Error();
  return Error::New(codeKind(code), "панель вернула код " + routerText(trimSpace(r.out)));
}

std::string importCommand(std::string_view token, std::string_view body_path) {
  return cat({"{ rm -f ", body_path, "; ",
              panelPost(token, "60", "/api/import-uri", cat({"@", kBodyDescriptor})),
              "; } 3<", body_path});
}

Error enableDefaultPresets(Shell& sh, std::string_view token) {
  Error sync = presetRequest(
      sh, "синхронизация каталога",
      panelPost(token, "30", "/api/split-catalog/sync", "\"{}\""),
      Shell::Wait::kLong);
  // Always both: a failed sync does not stop the policy.  A shell out of
  // step after the first fails the second at once, typing nothing.
  Error policy = presetRequest(
      sh, "политика маршрутизации",
      panelPost(token, "15", "/api/split-policy",
                "'{\"mode\":\"selective\",\"default_action\":\"direct\",\"custom_rules\":[]}'"),
      Shell::Wait::kNormal);
  return sync ? sync : policy;
}

std::string autostartCommand() {
  return cat({"grep -q '\"auto_start\":true' ", kConfigPath,
              " || sed -i 's/\"auto_start\":false/\"auto_start\":true/' ", kConfigPath});
}

Error enableAutostart(Shell& sh) { return sh.run(autostartCommand()).err; }

}  // namespace torlen
