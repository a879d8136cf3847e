#include "configure/panel.h"

#include <thread>

#include "util/token.h"

namespace torlen {
Error waitPanel(Shell& sh, std::chrono::milliseconds pause) {
  for (int attempt = 0; attempt < kPanelAttempts; ++attempt) {
    CommandResult r = sh.run(
        "curl -s -o /dev/null -w '%{http_code}' --max-time 3 "
        "http://127.0.0.1:8090/api/status");
    if (r.out.find("200") != std::string::npos ||
        r.out.find("401") != std::string::npos) {
      return Error();
    }
    std::this_thread::sleep_for(pause);
  }
  return Error::New("таймаут ожидания панели на :" + std::string(kPanelPort));
}

std::string tokenFromOutput(std::string_view text) {
  std::string_view best;
  for (std::string_view run : tokenRuns(text)) {
    if (run.size() > best.size()) best = run;
  }
  return std::string(best);
}

std::string readAdminToken(Shell& sh) {
  CommandResult r =
      sh.run("cat /opt/etc/torlen/admin-token 2>/dev/null", Trace::kMaskTokenRuns);
  std::string token = tokenFromOutput(r.out);
  if (!token.empty()) sh.setSecret(token);
  return token;
}

}  // namespace torlen
