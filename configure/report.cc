#include "configure/report.h"

#include "configure/panel.h"

namespace torlen {

std::string finalReport(std::string_view host, std::string_view token,
                        bool imported) {
  std::string r = "\n✅ Готово! Torlen установлен на роутер.\n";
  r += "   Панель:      http://" + std::string(host) + ":" +
       std::string(kPanelPort) + "/\n";
  r += "   Admin-token: " + std::string(token) + "\n";
  if (!imported) {
    r += "   Подписка не импортирована — откройте панель и вставьте ссылку "
         "torlen://…\n";
  }
  return r;
}

}  // namespace torlen
