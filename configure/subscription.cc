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

// Opens the body file at path on the shell's descriptor 3 (openBodyCommand).
Error openBody(Shell& sh, const std::string& path) {
  CommandResult r = sh.run(openBodyCommand(path));
  if (r.err) return r.err;
  if (hasLine(r.out, "BODY_OPEN")) return Error();
  return Error::New(Error::Kind::kRefused, concat({"не удалось записать ", path, " на роутере"}));
}

// The upload names the descriptor it wrote through; the operator knows the
// file by its name.
Error namedAfter(const Error& err, std::string_view path) {
  if (!err || outOfStep(err)) return err;
  std::string text = err.text();
  if (size_t at = text.find(kBodyDescriptor); at != std::string::npos) {
    text.replace(at, kBodyDescriptor.size(), path);
  }
  return Error::New(err.kind(), text);
}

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
  Error first;
  for (size_t i = 0; i < std::size(kBodyDirs); ++i) {
    const std::string path = bodyPath(i);
    Error err = openBody(sh, path);
    if (!err) err = namedAfter(upload(sh, body, kBodyDescriptor), path);
    if (!err) {
      // curl may take up to 60 s: the exchange waits longer than that.
      CommandResult r =
          sh.run(importCommand(token, body.size()), Trace::kPlain, Shell::Wait::kLong);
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

std::string openBodyCommand(std::string_view path) {
  // The shell itself creates the file on its descriptor 3, private
  // (umask) and new (noclobber: a link planted in /tmp under the fixed
  // name is not followed to a file), checks that it holds a plain file (a
  // planted link to a pipe or a device is not one), then removes its name;
  // the shell's umask and options are put back.  "command" keeps a failed
  // redirection of exec from ending the whole line, end marker and all.
  return concat({"exec 3>&-; rm -f ", bodyPath(0), " ", bodyPath(1),
                 "; u=$(umask); umask 077; set -C; { command exec 3>", path,
                 "; } 2>/dev/null; r=$?; set +C; umask $u; [ $r = 0 ] && [ -f ", kBodyDescriptor,
                 " ] && rm -f ", path, " && echo BODY_OPEN"});
}

std::string importCommand(std::string_view token, uint64_t body_size) {
  // Some decoders report success when their writes fail (a full drive):
  // the body's size is checked first.  The descriptor is closed on every
  // way, and with it goes the body.
  const std::string size = std::to_string(body_size);
  return concat({"n=$(wc -c <", kBodyDescriptor, " 2>/dev/null); if [ \"$n\" = ", size,
                 " ]; then ",
                 panelPost(token, "60", "/api/import-uri", concat({"@", kBodyDescriptor})),
                 "; else echo \"SHORT_BODY $n\"; fi; exec 3>&-"});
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
  // The edit goes to a temporary file beside the configuration's real file
  // (the target of a link, which stays a link), made by cp -p so that it
  // has the configuration's mode and owner, then written by sed; it is
  // renamed over the real file only when its size is the original's less
  // one byte for each line changed (sed replaces the first match of a
  // line): a full drive truncates the copy, never the configuration.
  // sed's and mv's statuses are not trusted alone.
  return concat({"C=", kConfigPath, "; R=; T=; grep -q '\"auto_start\":true' $C 2>/dev/null || ",
                 "{ R=$(readlink -f $C) && [ -f \"$R\" ] && T=$R.tmp && ",
                 "n=$(grep -c '\"auto_start\":false' \"$R\") && s=$(wc -c <\"$R\") && ",
                 "rm -f \"$T\" && cp -p \"$R\" \"$T\" && ",
                 "sed 's/\"auto_start\":false/\"auto_start\":true/' \"$R\" >\"$T\" && ",
                 "[ \"$(wc -c <\"$T\")\" -eq $((s - n)) ] && mv -f \"$T\" \"$R\"; ",
                 "[ -z \"$T\" ] || rm -f \"$T\"; } 2>/dev/null; ",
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
