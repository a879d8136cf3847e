// The router's prerequisites as every run that may install checks them: the
// processor picks the payload among those the installer carries, then the
// tools, the writable folders and the space for that payload
// (deploy/preflight.h).  Nothing is changed on the router but a probe file
// written and removed in each folder the installation writes to.  Main
// sequence only.
#pragma once

#include <cstdint>
#include <span>

#include "remote/shell.h"
#include "util/error.h"

namespace torlen {

/// Checks the router and sets *payload to the payload built for its
/// processor (the default one when the answer names none).  Fails as
/// checkPrerequisites does.
Error checkRouter(Shell& sh, std::span<const uint8_t>* payload);

}  // namespace torlen
