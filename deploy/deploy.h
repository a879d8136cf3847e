// The deployment stage: puts the router service onto the router and starts
// it.  Decompresses and hashes the embedded payload before anything is done
// on the router, stops an old service, uploads and verifies the executable,
// uploads the init script, creates the service's folders, makes both files
// executable and starts the service.  Main sequence only; everything on the
// router goes through the one shell.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "remote/shell.h"
#include "util/error.h"

namespace torlen {

/// Stops a running service: the init script's stop action, then signal 9
/// to the first leftover process whose listing holds "torlen-keenetic".
/// Always succeeds.
Error stopService(shell& sh);

/// The whole stage with the embedded payload and init script; the error
/// carries its final wording.
Error deployService(shell& sh);

/// The same with the given gzip payload and init script text.
Error deployService(shell& sh, std::span<const uint8_t> payload,
                    std::string_view init_script);

}  // namespace torlen
