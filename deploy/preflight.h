// The environment check, in two exchanges.  The first, before the
// installation lock, asks whether Entware is mounted under /opt and
// whether every tool the installation runs in its shell is on the search
// path: the lock itself needs some of them, and nothing may change on the
// router before a missing one is named.  The second, under the lock and
// before anything is uploaded or stopped, asks the rest: the processor, a
// start-stop-daemon that takes the init script's options, folders the
// installation writes that can be written, and the free space on the
// storage that holds /opt.  Nothing is changed on the router but a probe
// file written and removed in each of those folders.  Main sequence only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deploy/processor.h"
#include "remote/shell.h"
#include "util/error.h"

namespace torlen {

/// A tool the installation runs on the router, and the Entware package
/// that installs it.
struct RouterTool {
  std::string_view name;
  std::string_view package;
};

/// Every tool the installation runs in its shell, in the order they are
/// named when missing: a tool used by a new step goes here, and is then
/// checked before anything changes on the router.
extern const std::vector<RouterTool> kRouterTools;

/// The first question: "OPT_OK" when /opt/bin exists, then a line
/// "NO_TOOL <name>" for each tool of kRouterTools that the shell cannot
/// find (a builtin of the shell counts as found).
std::string environmentCommand();

/// The tools an answer to environmentCommand reports missing: only names
/// from kRouterTools count, once each, in the table's order.
std::vector<std::string_view> parseMissingTools(std::string_view answer);

/// Asks environmentCommand.  Entware must be mounted: the answer must hold
/// a line that is exactly "OPT_OK" (a command interface that echoes what
/// is typed returns the command's text, which holds the word but never as
/// a line of its own), else the Entware message.  Then every tool must be
/// there, else one line names those missing with the opkg command that
/// installs them.  A failed exchange fails as "проверка окружения: %w".
Error checkEnvironment(Shell& sh);

/// Space the installation needs on /opt, in bytes: the executable and the
/// scripts, beside the installed ones, with a margin for the service's own
/// files.
uint64_t spaceNeeded(uint64_t executable_size, uint64_t init_script_size);

/// What the router said, parsed defensively: the free kibibytes under
/// /opt (-1 when the answer cannot be read), the Entware architectures,
/// the folders a probe file could not be written to (only the folders the
/// command probes count), and start-stop-daemon's first line refusing an
/// option of the init script's ("" when it took them).
struct Prerequisites {
  int64_t free_kib = -1;
  std::vector<std::string> architectures;
  std::vector<std::string_view> unwritable;
  std::string ssd_refusal;
};
Prerequisites parsePrerequisites(std::string_view answer);

/// The one command line that asks the router the second question.
std::string prerequisitesCommand();

/// What the installation needs of the router.
struct Needs {
  /// Bytes of free space on /opt (spaceNeeded).
  uint64_t space = 0;
  /// The processor the service executable is built for; none when its
  /// header could not be read (nothing is then checked).
  std::optional<ElfTarget> target;
};

/// Asks the router and fails before anything is uploaded or stopped: with
/// one line naming both processors when the router's is definitely
/// another (checkProcessor); else naming everything that is missing at
/// once with its remedy: a start-stop-daemon that refuses the init
/// script's options, a folder that cannot be written (/opt/bin,
/// /opt/etc/init.d, or both folders of the import body), or free space
/// below `needs.space`.  Answers that cannot be read block nothing.
Error checkPrerequisites(Shell& sh, const Needs& needs);

/// The same for an installer that carries several payloads: `choices`
/// holds each one's needs, the default first (not empty).  The router's
/// processor picks one (choosePayload), whose index goes to *chosen, and
/// the rest is checked against its needs.
Error checkPrerequisites(Shell& sh, const std::vector<Needs>& choices, size_t* chosen);

}  // namespace torlen
