// The environment check: Entware under /opt, then the router's
// prerequisites, checked in one exchange before anything is uploaded: every tool that the later stages' commands run, and the free
// space on the storage that holds /opt.  Nothing is run or written on the
// router but the question itself.  Main sequence only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
/// init script, with a margin for the service's own files.
uint64_t spaceNeeded(uint64_t executable_size, uint64_t init_script_size);

/// What the router said, parsed defensively: tools reported missing (only
/// names from kRouterTools count), the free kibibytes under /opt (-1 when
/// the answer cannot be read) and the size of an executable already
/// installed, whose space the upload frees (0 when none).
struct Prerequisites {
  std::vector<std::string_view> missing;
  int64_t free_kib = -1;
  uint64_t installed_size = 0;
};
Prerequisites parsePrerequisites(std::string_view answer);

/// The one command line that asks the router.
std::string prerequisitesCommand();

/// Asks the router and fails, naming everything that is missing at once
/// with its remedy, when a tool is missing or the free space is less than
/// `needed` bytes.  Free space that cannot be read blocks nothing.
Error checkPrerequisites(Shell& sh, uint64_t needed);

}  // namespace torlen
