// The router service's panel as the installation sees it after the service
// was started: the wait until it answers, and the admin token read from the
// router.  Every request runs as curl on the router against its loopback
// address, typed into the one shell.  Main sequence only.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "router/layout.h"
#include "remote/shell.h"
#include "util/error.h"

namespace torlen {

/// "http://127.0.0.1:8090" followed by `path`: the panel as curl on the
/// router reaches it.
std::string panelUrl(std::string_view path);

/// How long the panel is waited for: until `limit` has passed since the
/// first request (a slow router's service may take half a minute and more
/// to open its panel), with a `pause` after every miss.
struct PanelTimings {
  std::chrono::milliseconds limit{std::chrono::seconds(60)};
  std::chrono::milliseconds pause{1000};
};

/// The status request, made only while the service's own process lives:
/// else it prints NO_SERVICE, so that whatever else listens on the port
/// cannot pass for the panel.
std::string panelWaitCommand();

/// How a wait for the panel ended.
enum class PanelEnd {
  kAnswered,  // the panel answered
  kGone,      // the service's process is gone
  kSlow,      // the process lives, but its panel did not answer in time
  kExchange,  // an exchange failed (the session ended, or the shell is out of step)
};

/// Asks the panel's status until it answers or timings.limit has passed,
/// pausing after every miss; the code 200 or 401 (httpCode) means the
/// panel is up.  A service that is slow is waited for, one whose process
/// is gone is not: that fails at once ("служба torlen-keenetic не работает
/// …" with the log's last lines).  Else fails with "таймаут ожидания
/// панели на :8090", or with the exchange's error as soon as one fails.
/// *end (when given) says which.
Error waitPanel(Shell& sh, PanelTimings timings = {}, PanelEnd* end = nullptr);

/// The longest token the installer takes: the token goes into command
/// lines, which a router's terminal cuts at a few thousand bytes.
inline constexpr size_t kTokenMaxLength = 512;

/// The admin token in a command's output: the first of the longest runs of
/// token characters (util/token.h) that are at least 20 long; "" when there
/// is none, or when that run is longer than kTokenMaxLength.  Every other
/// byte separates runs.
std::string tokenFromOutput(std::string_view text);

/// Reads the token file on the router into *token.  Its output is traced
/// with every token-like run masked; once found, the shell masks the token
/// everywhere.  Fails with "не удалось прочитать admin-token" when the file
/// holds no usable token, wrapping the exchange's error when it failed.
Error readAdminToken(Shell& sh, std::string* token);

}  // namespace torlen
