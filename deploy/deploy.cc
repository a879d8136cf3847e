#include "deploy/deploy.h"

#include "deploy/payload.h"

namespace torlen {

Error prepareExecutable(Executable* out) {
  return prepareExecutable(servicePayload(), out);
}

Error prepareExecutable(std::span<const uint8_t> payload, Executable* out) {
  if (Error err = gunzip(payload, &out->bytes)) {
    return Error::Wrap("распаковка встроенного бинаря", err);
  }
  out->digest = sha256Hex(out->bytes);
  return Error();
}

Error stopService(Shell& sh) {
  sh.run("[ -x /opt/etc/init.d/S99torlen ] && /opt/etc/init.d/S99torlen stop "
         "2>/dev/null; sleep 1");
  sh.run("P=$(ps w 2>/dev/null | grep torlen-keenetic | grep -v grep | "
         "awk '{print $1}' | head -1); [ -n \"$P\" ] && kill -9 \"$P\" "
         "2>/dev/null; sleep 1");
  return Error();
}

Error uploadExecutable(Shell& sh, const Executable& exe) {
  if (Error err = sh.streamFile(exe.bytes, "/opt/bin/torlen-keenetic")) {
    return Error::Wrap("заливка бинаря", err);
  }
  CommandResult sum =
      sh.run("sha256sum /opt/bin/torlen-keenetic 2>/dev/null | cut -d' ' -f1");
  if (sum.out.find(exe.digest) == std::string::npos) {
    return Error::New("контрольная сумма бинаря не совпала — заливка повреждена");
  }
  return Error();
}

Error installService(Shell& sh) { return installService(sh, initScript()); }

Error installService(Shell& sh, std::string_view init_script) {
  if (Error err = sh.streamFile(normalizeLineEnds(init_script),
                                "/opt/etc/init.d/S99torlen")) {
    return Error::Wrap("заливка init-скрипта", err);
  }
  sh.run("mkdir -p /opt/etc/torlen /opt/var/lib/torlen /opt/var/log/torlen "
         "/opt/var/run/torlen");
  sh.run("chmod 0755 /opt/bin/torlen-keenetic /opt/etc/init.d/S99torlen");
  return Error();
}

Error startService(Shell& sh) {
  sh.run("/opt/etc/init.d/S99torlen start");
  return Error();
}

}  // namespace torlen
