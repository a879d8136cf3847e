# A router that cannot take or run the service is told so with the true
# cause: another processor and a start-stop-daemon without -O before anything
# is uploaded, a read-only /opt/bin before the running service is stopped, and
# a start that did not start (something else holds port 8090) at the start,
# with the service's log; none of them ends with a token.
. "$(dirname "$0")/lib.sh"
e2e_start

# expect_refused NAME STAGE ERROR: the last run failed with ERROR after the
# progress lines up to STAGE, and printed no token.
expect_refused() {
  expect_eq "$STATUS" 1 "exit status; stdout: $OUT"
  expect_eq "$(err_without_key_notice)" "$3" "error line"
  expect_eq "$OUT" "$(progress_until "$SIM_ADDR" "$2")"$'\n' "progress lines"
}
# expect_nothing_uploaded NAME: neither file of the service is on the router.
expect_nothing_uploaded() {
  expect_eq "$(sim_exec "$1" sh -c 'ls /opt/bin/torlen-keenetic /opt/etc/init.d/S99torlen 2>/dev/null')" "" "files uploaded"
}

step "an ARM router"
sim_up s-arm --arch aarch64-3.10
install -host "$SIM_ADDR" -password "$SIM_PASSWORD" -bundle " "
expect_refused s-arm check "✗ процессор роутера — aarch64, а служба собрана для mipsel (MIPS32, little-endian): этот установщик не подходит для такого роутера, нужна его сборка для aarch64"
expect_nothing_uploaded s-arm

step "BusyBox's start-stop-daemon, which rejects -O"
sim_up s-ssd --busybox-ssd
install -host "$SIM_ADDR" -password "$SIM_PASSWORD" -bundle " "
expect_refused s-ssd check "✗ start-stop-daemon на роутере не принимает ключи, которыми init-скрипт запускает службу (он ответил: «start-stop-daemon: invalid option -- 'O'»). Установите полный: opkg update && opkg install start-stop-daemon — и запустите установщик снова"
expect_nothing_uploaded s-ssd

sim_up s-start
addr=$SIM_ADDR

step "a read-only /opt/bin leaves the running service alone"
install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
expect_eq "$STATUS" 0 "first installation; stderr: $ERR"
before=$(sim_exec s-start pidof torlen-keenetic) || fail "no service after the first installation"
sim_fault s-start ro-opt-bin >/dev/null || fail "cannot make /opt/bin read-only"
install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
sim_fault s-start rw-opt-bin >/dev/null
expect_refused s-start check "✗ на роутере нельзя записать в /opt/bin (накопитель подключён только для чтения или неисправен). Проверьте USB-накопитель — и запустите установщик снова"
expect_eq "$(sim_exec s-start pidof torlen-keenetic)" "$before" "the service that ran before"

step "something else answers on port 8090"
sim_exec s-start /opt/etc/init.d/S99torlen stop >/dev/null
# BusyBox's web server asking for a password: 401 to every request, which
# the panel wait took for the panel.
other=$(sim_exec s-start sh -c 'mkdir -p /tmp/www && echo "/:x:y" > /tmp/httpd.conf &&
  { busybox httpd -f -p 127.0.0.1:8090 -h /tmp/www -c /tmp/httpd.conf </dev/null >/dev/null 2>&1 & echo $!; }') ||
  fail "cannot start the other listener"
expect_eq "$(sim_exec s-start sh -c 'curl -s -o /dev/null -w "%{http_code}" http://127.0.0.1:8090/api/status')" 401 "the other listener's answer"
install -host "$addr" -password "$SIM_PASSWORD" -bundle "torlen://import/s-start"
sim_exec s-start kill "$other"
expect_eq "$STATUS" 1 "exit status; stdout: $OUT"
expect_eq "$OUT" "$(progress_until "$addr" all)"$'\n' "progress lines, no report"
log=/opt/var/log/torlen/keenetic.log
# The service ends at once; the script's pause of a second sees it gone.
# The previous version, put back, cannot start either: the line says both.
[[ $(err_without_key_notice) == "✗ запуск службы: init-скрипт ответил «torlen-keenetic failed»; журнал службы $log: «"*": Address already in use»; прежняя версия службы возвращена, но не запустилась: «torlen-keenetic failed»" ]] ||
  fail "error line: $ERR"
expect_not_contains "$ERR" "$(router_token s-start)" "the token"
sim_exec s-start pidof torlen-keenetic >/dev/null && fail "a service runs"
pass
