#include "deploy/deploy.h"

#include <vector>

#include "deploy/payload.h"
#include "util/output.h"

namespace torlen {

Error stopService(shell& sh) {
  sh.run("[ -x /opt/etc/init.d/S99torlen ] && /opt/etc/init.d/S99torlen stop "
         "2>/dev/null; sleep 1");
  sh.run("P=$(ps w 2>/dev/null | grep torlen-keenetic | grep -v grep | "
         "awk '{print $1}' | head -1); [ -n \"$P\" ] && kill -9 \"$P\" "
         "2>/dev/null; sleep 1");
  return Error();
}

Error deployService(shell& sh) {
  return deployService(sh, servicePayload(), initScript());
}

Error deployService(shell& sh, std::span<const uint8_t> payload,
                    std::string_view init_script) {
  printLine("→ Загружаю клиент на роутер…");
  std::vector<uint8_t> executable;
  if (Error err = gunzip(payload, &executable)) {
    return Error::Wrap("распаковка встроенного бинаря", err);
  }
  const std::string digest = sha256Hex(executable);

  stopService(sh);
  if (Error err = sh.streamFile(executable, "/opt/bin/torlen-keenetic")) {
    return Error::Wrap("заливка бинаря", err);
  }
  CommandResult sum =
      sh.run("sha256sum /opt/bin/torlen-keenetic 2>/dev/null | cut -d' ' -f1");
  if (sum.out.find(digest) == std::string::npos) {
    return Error::New("контрольная сумма бинаря не совпала — заливка повреждена");
  }

  printLine("→ Устанавливаю службу…");
  if (Error err = sh.streamFile(normalizeLineEnds(init_script),
                                "/opt/etc/init.d/S99torlen")) {
    return Error::Wrap("заливка init-скрипта", err);
  }
  sh.run("mkdir -p /opt/etc/torlen /opt/var/lib/torlen /opt/var/log/torlen "
         "/opt/var/run/torlen");
  sh.run("chmod 0755 /opt/bin/torlen-keenetic /opt/etc/init.d/S99torlen");

  printLine("→ Запускаю службу…");
  sh.run("/opt/etc/init.d/S99torlen start");
  return Error();
}

}  // namespace torlen
