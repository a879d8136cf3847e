#include "configure/subscription.h"

#include "util/text.h"

namespace torlen {
namespace {

constexpr std::string_view kBodyPaths[] = {"/opt/tmp/trx_import.json",
                                           "/tmp/trx_import.json"};

std::string withToken(std::string_view head, std::string_view token,
                      std::string_view tail) {
  std::string command(head);
  command += token;
  command += tail;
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
  std::string_view path = kBodyPaths[0];
  Error first = sh.streamFile(body, path);
  if (first) {
    path = kBodyPaths[1];
    if (sh.streamFile(body, path)) return first;
  }
  CommandResult r = sh.run(withToken(
      "curl -s -o /dev/null -w '%{http_code}' --max-time 60 -X POST "
      "http://127.0.0.1:8090/api/import-uri -H \"X-Torlen-Token: ",
      token,
      "\" -H \"Content-Type: application/json\" -d @" + std::string(path)));
  // The body holds the link, a credential: it does not stay on the router.
  sh.run("rm -f " + std::string(path));
  if (r.out.find("200") != std::string::npos) return Error();
  return Error::New("панель вернула код " + std::string(trimSpace(r.out)));
}

Error enableDefaultPresets(Shell& sh, std::string_view token) {
  sh.run(withToken(
      "curl -s -o /dev/null --max-time 30 -X POST "
      "http://127.0.0.1:8090/api/split-catalog/sync -H \"X-Torlen-Token: ",
      token, "\" -H \"Content-Type: application/json\" -d \"{}\""));
  sh.run(withToken(
      "curl -s -o /dev/null --max-time 15 -X POST "
      "http://127.0.0.1:8090/api/split-policy -H \"X-Torlen-Token: ",
      token,
      "\" -H \"Content-Type: application/json\" -d "
      "'{\"mode\":\"selective\",\"default_action\":\"direct\",\"custom_rules\":[]}'"));
  return Error();
}

}  // namespace torlen
