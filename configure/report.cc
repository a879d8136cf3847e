/*
 * Builds the closing text for a fresh installation or one left as it was; both share one body, so
 * address, token and hint cannot drift apart. The token appears there in plain text.
 */
#include "configure/report.h"

#include "configure/panel.h"

namespace torlen {
namespace {

// The lines after the success line: the panel, the token, the import hint.
std::string reportBody(std::string_view host, std::string_view token, bool imported) {
  // Uses the host given by the caller, since panelUrl's loopback address works only on the router
  // itself.
  std::string r = "   Панель:      http://" + std::string(host) + ":" +
                  std::string(kPanelPort) + "/\n";
  r += "   Admin-token: " + std::string(token) + "\n";
  if (!imported) {
    r += "   Подписка не импортирована — откройте панель и вставьте ссылку "
         "torlen://…\n";
  }
  return r;
}

}  // namespace

std::string finalReport(std::string_view host, std::string_view token,
                        bool imported) {
  return "\n✅ Готово! Torlen установлен на роутер.\n" + reportBody(host, token, imported);
}

std::string currentReport(std::string_view host, std::string_view token, bool imported) {
  return "\n✅ Готово! На роутере уже эта версия Torlen, и она работает: служба не "
         "переустанавливалась и не перезапускалась.\n" +
         reportBody(host, token, imported);
}

}  // namespace torlen
