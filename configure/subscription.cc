#include "configure/subscription.h"

#include "remote/upload.h"
#include "util/text.h"

namespace torlen {
namespace {

constexpr std::string_view kBodyPaths[] = {"/opt/tmp/trx_import.json",
                                           "/tmp/trx_import.json"};

// A panel request by curl on the router.  The token header reaches curl as
// configuration on its standard input, written by the shell's builtin
// echo: it never stands in a process's arguments, which every process on
// the router can read.  The token holds only [A-Za-z0-9_-].
std::string panelRequest(std::string_view token, std::string_view curl_args) {
  std::string command = "echo 'header = \"X-Torlen-Token: ";
  command += token;
  command += "\"' | curl -K - ";
  command += curl_args;
  return command;
}

}  // namespace

std::string importBody(std::string_view link) {
  static constexpr char kHex[] = "0123456789abcdef";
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
          body += "\\u00";
          body += kHex[c >> 4];
          body += kHex[c & 0xF];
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
  // A body left by a run that ended between its upload and its removal
  // goes first; the new one is created private.
  CommandResult clean = sh.run("rm -f " + std::string(kBodyPaths[0]) + " " +
                               std::string(kBodyPaths[1]));
  if (clean.err) return clean.err;
  const UploadOptions options{.private_file = true, .check_size = true};
  std::string_view path = kBodyPaths[0];
  Error first = upload(sh, body, path, options);
  if (first) {
    if (outOfStep(first)) return first;
    path = kBodyPaths[1];
    if (upload(sh, body, path, options)) return first;
  }
  // curl may take up to 60 s: the exchange waits longer than that.
  CommandResult r = sh.run(
      panelRequest(token,
                   "-s -o /dev/null -w '%{http_code}' --max-time 60 -X POST "
                   "http://127.0.0.1:8090/api/import-uri "
                   "-H \"Content-Type: application/json\" -d @" +
                       std::string(path)),
      Trace::kPlain, Shell::Wait::kLong);
  // The body holds the link, a credential: it does not stay on the router.
  CommandResult rm = sh.run("rm -f " + std::string(path));
  if (r.err) return r.err;
  if (rm.err) return rm.err;
  if (r.out.find("200") != std::string::npos) return Error();
  return Error::New("панель вернула код " + routerText(trimSpace(r.out)));
}

Error enableDefaultPresets(Shell& sh, std::string_view token) {
  CommandResult sync = sh.run(
      panelRequest(token,
                   "-s -o /dev/null --max-time 30 -X POST "
                   "http://127.0.0.1:8090/api/split-catalog/sync "
                   "-H \"Content-Type: application/json\" -d \"{}\""),
      Trace::kPlain, Shell::Wait::kLong);
  if (sync.err) return sync.err;
  CommandResult policy = sh.run(
      panelRequest(token,
                   "-s -o /dev/null --max-time 15 -X POST "
                   "http://127.0.0.1:8090/api/split-policy "
                   "-H \"Content-Type: application/json\" -d "
                   "'{\"mode\":\"selective\",\"default_action\":\"direct\",\"custom_rules\":[]}'"));
  return policy.err;
}

}  // namespace torlen
