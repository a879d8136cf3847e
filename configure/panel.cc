#include "configure/panel.h"

#include <thread>

#include "util/token.h"

namespace torlen {
Error waitPanel(Shell& sh, std::chrono::milliseconds pause) {
  for (int attempt = 0; attempt < kPanelAttempts; ++attempt) {
    CommandResult r = sh.run(
        "curl -s -o /dev/null -w '%{http_code}' --max-time 3 "
        "http://127.0.0.1:8090/api/status");
    if (r.err) return r.err;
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
  if (best.size() > kTokenMaxLength) return std::string();
  return std::string(best);
}

Error readAdminToken(Shell& sh, std::string* token) {
  constexpr std::string_view kFailed = "не удалось прочитать admin-token";
  CommandResult r =
      sh.run("cat /opt/etc/torlen/admin-token 2>/dev/null", Trace::kMaskTokenRuns);
  if (r.err) return Error::Wrap(kFailed, r.err);
  *token = tokenFromOutput(r.out);
  if (token->empty()) return Error::New(std::string(kFailed));
  sh.setSecret(*token);
  return Error();
}

}  // namespace torlen
