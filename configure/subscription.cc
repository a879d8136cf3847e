#include "configure/subscription.h"

#include <iterator>
#include <vector>

#include "configure/http_code.h"
#include "configure/panel.h"
#include "router/layout.h"
#include "remote/upload.h"
#include "util/text.h"

namespace torlen {
namespace {

// The import command's answer when the body file on the router is not
// whole: kRefused, as a short upload.
Error shortBody(std::string_view answer, uint64_t size) {
  for (std::string_view line : terminalLines(answer)) {
    std::vector<std::string_view> f = splitFields(line);
    if (f.empty() || f[0] != "SHORT_BODY") continue;
    std::string_view got = f.size() > 1 ? f[1] : "?";
    if (got.find_first_not_of("0123456789") != std::string_view::npos) got = "?";
    return Error::New(Error::Kind::kRefused,
                      concat({"на роутере записано ", got, " байт из ", std::to_string(size),
                              " — на USB-накопителе роутера нет места?"}));
  }
  return Error();
}

std::string bodyPath(size_t i) { return concat({kBodyDirs[i], "/", kBodyName}); }

// A JSON POST to the panel by curl on the router, printing the status
// code, with curl's own time limit.  The token header reaches curl as
// configuration on its standard input, written by the shell's builtin
// echo: it never stands in a process's arguments, which every process on
// the router can read.  The token holds only [A-Za-z0-9_-].  `data` is
// curl's -d argument as the shell reads it.
std::string panelPost(std::string_view token, std::string_view max_seconds,
                      std::string_view path, std::string_view data) {
  return concat({"echo 'header = \"X-Torlen-Token: ", token, "\"' | curl -K - ",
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
                    concat({what, ": панель вернула код ", routerText(trimSpace(r.out))}));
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
  CommandResult clean = sh.run(concat({"rm -f ", bodyPath(0), " ", bodyPath(1)}));
  if (clean.err) return clean.err;
  const UploadOptions options{.private_file = true};
  Error first;
  for (size_t i = 0; i < std::size(kBodyDirs); ++i) {
    const std::string path = bodyPath(i);
    Error err = upload(sh, body, path, options);
    if (!err) {
      // curl may take up to 60 s: the exchange waits longer than that.
      CommandResult r = sh.run(importCommand(token, path, body.size()), Trace::kPlain,
                               Shell::Wait::kLong);
      if (r.err) return r.err;
      err = shortBody(r.out, body.size());
      if (!err) {
        const std::optional<int> code = httpCode(r.out);
        if (code == 200) return Error();
        return Error::New(codeKind(code), "панель вернула код " + routerText(trimSpace(r.out)));
      }
    }
    if (outOfStep(err)) return err;
    if (!first) first = err;
  }
  return first;
}

std::string importCommand(std::string_view token, std::string_view body_path,
                          uint64_t body_size) {
  // The size is checked in the same command line that removes the file:
  // no step leaves the link on the drive between two commands.  Some
  // decoders report success when their writes fail (a full drive).
  const std::string size = std::to_string(body_size);
  return concat({"{ n=$(wc -c <", body_path, " 2>/dev/null); rm -f ", body_path,
                 "; if [ \"$n\" = ", size, " ]; then ",
                 panelPost(token, "60", "/api/import-uri", concat({"@", kBodyDescriptor})),
                 "; else echo \"SHORT_BODY $n\"; fi; } 3<", body_path});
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
  const std::string config(kConfigPath), temp = concat({kConfigPath, ".tmp"});
  // The edit goes to a private temporary file, renamed over the
  // configuration only when its size is the original's less one byte for
  // each line changed (sed replaces the first match of a line): a full
  // drive truncates the copy, never the configuration.  sed's and mv's
  // statuses are not trusted alone.
  return concat({"C=", config, "; T=", temp, "; grep -q '\"auto_start\":true' $C 2>/dev/null || ",
                 "{ [ -f $C ] && n=$(grep -c '\"auto_start\":false' $C) && s=$(wc -c <$C) && ",
                 "(umask 077; sed 's/\"auto_start\":false/\"auto_start\":true/' $C >$T) && ",
                 "[ \"$(wc -c <$T)\" -eq $((s - n)) ] && mv -f $T $C; rm -f $T; } 2>/dev/null; ",
                 "grep -q '\"auto_start\":true' $C 2>/dev/null && echo AUTOSTART_ON"});
}

Error enableAutostart(Shell& sh) {
  CommandResult r = sh.run(autostartCommand());
  if (r.err) return r.err;
  if (hasLine(r.out, "AUTOSTART_ON")) return Error();
  return Error::New(Error::Kind::kBadAnswer,
                    concat({"в ", kConfigPath, " нет \"auto_start\":true — конфигурация не "
                            "изменена (нет места на накопителе или другой формат файла)"}));
}

}  // namespace torlen
