// The environment check: Entware under /opt, then the router's
// prerequisites, checked in one exchange before anything is uploaded or
// stopped: the processor, every tool that the later stages' commands run,
// a start-stop-daemon that takes the init script's options, folders the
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

/// Checks that Entware is mounted under /opt: the answer must hold a line
/// that is exactly "OPT_OK" (a command interface that echoes what is typed
/// returns the command's text, which holds the word but never as a line of
/// its own).  A failed exchange fails as "проверка окружения: %w".
Error checkEntware(Shell& sh);

/// A tool the installation runs on the router, and the Entware package
/// that installs it.
struct RouterTool {
  std::string_view name;
  std::string_view package;
};

/// The tools the later stages run, in the order they are named.
extern const std::vector<RouterTool> kRouterTools;

/// Space the installation needs on /opt, in bytes: the executable and the
/// scripts, beside the installed ones, with a margin for the service's own
/// files.
uint64_t spaceNeeded(uint64_t executable_size, uint64_t init_script_size);

/// What the router said, parsed defensively: tools reported missing (only
/// names from kRouterTools count), the free kibibytes under /opt (-1 when
/// the answer cannot be read), the Entware
/// architectures, the folders a probe file could not be written to (only
/// the folders the command probes count), and start-stop-daemon's first
/// line refusing an option of the init script's ("" when it took them).
struct Prerequisites {
  std::vector<std::string_view> missing;
  int64_t free_kib = -1;
  std::vector<std::string> architectures;
  std::vector<std::string_view> unwritable;
  std::string ssd_refusal;
};
Prerequisites parsePrerequisites(std::string_view answer);

/// The one command line that asks the router.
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
/// once with its remedy: a tool, a start-stop-daemon that refuses the init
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
