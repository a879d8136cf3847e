// The installer's entry: options, debug switch, prompts for what is
// missing, one call of the installation sequence, exit status.  The
// sequence is handed in, so that the installer passes the real one
// (install.h) and the entry's probe a stand-in.  Main thread, once per
// process.
#pragma once

#include "cmd/torlen-keenetic-installer/flags.h"
#include "util/error.h"

namespace torlen {

/// The installation sequence: gets the options as parsed and completed by
/// the prompts; its error's text is the final wording printed after "✗ ".
using Installation = Error (*)(const Options& options);

/// Runs the entry on main's arguments and ends the process with its exit
/// status.
[[noreturn]] void entry(int argc, char** argv, Installation install);

}  // namespace torlen
