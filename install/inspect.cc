/*
 * Reads the installed service with one shell command and compares it with what the installer
 * carries. inspectCommand and parseInspection are two halves of one line format, SUM, RUNNING and
 * PANEL, and must change together. inspectService joins them, and its payload overload first
 * prepares the executable to get its digest.
 */
#include "install/inspect.h"

#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "configure/http_code.h"
#include "configure/panel.h"
#include "router/layout.h"
#include "deploy/payload.h"
#include "util/text.h"

namespace torlen {
namespace {

bool isDigest(std::string_view s) {
  // The length test also rejects an empty string, which the character search alone would accept.
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::string inspectCommand() {
  // sha256sum reads the file on its standard input, so that its answer
  // never echoes a path; "-L" keeps a folder or a link out.
  std::string sums;
  for (std::string_view f : {kExecutablePath, kInitScriptPath}) {
    sums += concat({"[ ! -f ", f, " ] || [ -L ", f, " ] || echo \"SUM ", f,
                    " $(sha256sum <", f, " 2>/dev/null)\"; "});
  }
  // The panel is asked only when pidof finds the process, so PANEL follows RUNNING. Without an
  // HTTP answer curl writes 000, which does not count as a panel.
  return concat({sums, "if pidof ", kServiceName, " >/dev/null 2>&1; then echo RUNNING; ",
                 "echo \"PANEL $(curl -s -o /dev/null -w '%{http_code}' --max-time 3 ",
                 panelUrl("/api/status"), ")\"; fi"});
}

InstalledService parseInspection(std::string_view answer, std::string_view executable_digest,
                                 std::string_view init_script_digest) {
  InstalledService found;
  for (std::string_view line : terminalLines(answer)) {
    const std::vector<std::string_view> f = splitFields(line);
    if (f.empty()) continue;
    if (f[0] == "SUM" && f.size() >= 2) {
      // When sha256sum prints nothing, the line has two fields: the executable still counts as
      // installed, but not as the same. An empty carried digest matches nothing either.
      const bool known_digest = f.size() >= 3 && isDigest(f[2]);
      if (f[1] == kExecutablePath) {
        found.installed = true;
        found.same_executable = known_digest && f[2] == executable_digest;
      } else if (f[1] == kInitScriptPath) {
        found.same_init_script = known_digest && f[2] == init_script_digest;
      }
    } else if (f[0] == "RUNNING" && f.size() == 1) {
      found.running = true;
    } else if (f[0] == "PANEL" && found.running) {
      // Taken from the text after the word PANEL, and only once RUNNING was seen, so the order of
      // the lines matters.
      const std::optional<int> code = httpCode(line.substr(line.find("PANEL") + 5));
      // 401: the panel is up and wants its token.
      found.panel = code == 200 || code == 401;
    }
  }
  return found;
}

std::string carriedInitScriptDigest() {
  // Hashes the script with its line ends normalized, since a CRLF copy would give another digest
  // than the uploaded file.
  const std::string script = normalizeLineEnds(initScript());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // An empty digest makes the installed script count as different, so the service is not taken for
  // current.
  if (EVP_Digest(script.data(), script.size(), md, &len, EVP_sha256(), nullptr) != 1) return "";
  return hexText(std::span<const uint8_t>(md, len));
}

Error inspectService(Shell& sh, const Executable& exe, InstalledService* found) {
  CommandResult r = sh.run(inspectCommand());
  if (r.err) return Error::Wrap("проверка установленной службы", r.err);
  *found = parseInspection(r.out, exe.digest, carriedInitScriptDigest());
  return Error();
}

Error inspectService(Shell& sh, std::span<const uint8_t> payload, InstalledService* found) {
  Executable exe;
  if (Error err = prepareExecutable(payload, &exe)) return err;
  return inspectService(sh, exe, found);
}

}  // namespace torlen
