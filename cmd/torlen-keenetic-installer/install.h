// The installation against one router: dials it, opens the one shell and
// runs the installation sequence (install/stages.h) with its progress
// lines, warnings and report on the console and the upload's progress line
// on standard error.  It owns the SSH connection and the shell for its
// whole duration and closes both (shell first) on every way out.  Runs on
// the main thread; called once per process by the entry.
#pragma once

#include "cmd/torlen-keenetic-installer/flags.h"
#include "install/stages.h"
#include "remote/ssh.h"
#include "util/error.h"

namespace torlen {

/// Runs the installation with the options as the entry completed them (the
/// debug switch is already set); returns no error when every stage
/// succeeded and the final report was printed.  The error's text is the
/// final wording that the entry prints after "✗ ".
Error run(const Options& options);

/// The same with other limits for reaching the router and for the
/// router's slow steps (tests).
Error run(const Options& options, const DialLimits& limits, const StageTimings& timings = {});

}  // namespace torlen
