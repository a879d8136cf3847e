// The router service's panel as the installation sees it after the service
// was started: the wait until it answers, and the admin token read from the
// router.  Every request runs as curl on the router against its loopback
// address, typed into the one shell.  Main sequence only.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "remote/shell.h"
#include "util/error.h"

namespace torlen {

inline constexpr std::string_view kPanelPort = "8090";
inline constexpr int kPanelAttempts = 15;
inline constexpr std::chrono::milliseconds kPanelPause{1000};

/// Asks the panel's status up to kPanelAttempts times, pausing after every
/// miss (the last one included); an answer of 200, or else 401, means the
/// panel is up.  Fails with "таймаут ожидания панели на :8090".
Error waitPanel(Shell& sh, std::chrono::milliseconds pause = kPanelPause);

/// The admin token in a command's output: the first of the longest runs of
/// token characters (A-Z a-z 0-9 _ -) that are at least 20 long; "" when
/// there is none.  Every other byte separates runs.
std::string tokenFromOutput(std::string_view text);

/// Reads the token file on the router.  Its output is traced with every
/// token-like run masked; once found, the shell masks the token everywhere.
/// Returns "" when the file holds no token.
std::string readAdminToken(Shell& sh);

}  // namespace torlen
