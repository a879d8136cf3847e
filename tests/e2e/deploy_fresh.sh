# Deployment on a fresh router puts the executable and the init script in place
# and starts one service; installing again replaces a running service, also
# one that the init script cannot stop because it did not start it.
. "$(dirname "$0")/lib.sh"
e2e_start
sim_up f-dep
ASSETS=$E2E_DIR/../../assets
PIDFILE=/opt/var/run/torlen/torlen-keenetic.pid

# expect_installed: the last run went through the deployment to the report.
expect_installed() {
  expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
  expect_eq "$(printf '%s' "$OUT" | grep '^→ ')" "$(progress_until "$SIM_ADDR" all)" "progress lines"
  expect_eq "$(err_without_key_notice)" ""
}
# The router's service processes: one line each.
services() { sim_exec f-dep ps w | grep '[t]orlen-keenetic'; }
# expect_one_service: exactly one service process runs; prints its pid.
expect_one_service() {
  local list
  list=$(services)
  [ "$(printf '%s\n' "$list" | grep -c .)" = 1 ] || fail "expected one service process, got: $list"
  printf '%s' "$list" | awk '{ print $1 }'
}
expect_gone() { ! sim_exec f-dep kill -0 "$1" 2>/dev/null || fail "process $1 still runs: $(services)"; }

step "first installation"
install -host "$SIM_ADDR" -password "$SIM_PASSWORD" -bundle " "
expect_installed

step "the executable is the embedded payload, the init script has LF line ends"
want=$(gzip -dc "$ASSETS/torlen-keenetic.gz" | sha256sum | cut -d' ' -f1)
expect_eq "$(sim_exec f-dep sha256sum /opt/bin/torlen-keenetic | cut -d' ' -f1)" "$want" "executable digest"
sim_exec f-dep cat /opt/etc/init.d/S99torlen >"$E2E_TMP/S99torlen"
router_script S99torlen >"$E2E_TMP/S99torlen.lf"
grep -q $'\r' "$E2E_TMP/S99torlen" && fail "the init script on the router holds CR bytes"
cmp -s "$E2E_TMP/S99torlen" "$E2E_TMP/S99torlen.lf" ||
  fail "the init script differs: $(diff "$E2E_TMP/S99torlen.lf" "$E2E_TMP/S99torlen" | head -5)"
expect_eq "$(sim_exec f-dep stat -c '%a %n' /opt/bin/torlen-keenetic /opt/etc/init.d/S99torlen)" \
  "755 /opt/bin/torlen-keenetic
755 /opt/etc/init.d/S99torlen" "modes"
expect_eq "$(sim_exec f-dep sh -c 'for d in /opt/etc/torlen /opt/var/lib/torlen /opt/var/log/torlen /opt/var/run/torlen; do [ -d $d ] || echo $d; done')" "" "missing folders"

step "one service runs"
first=$(expect_one_service) || exit 1
expect_eq "$(sim_exec f-dep cat "$PIDFILE")" "$first" "the init script's pid file"

step "installation over the running service"
install -host "$SIM_ADDR" -password "$SIM_PASSWORD" -bundle " "
expect_installed
expect_gone "$first"
second=$(expect_one_service) || exit 1

step "installation over a service started without the init script"
sim_exec f-dep /opt/etc/init.d/S99torlen stop >/dev/null
expect_gone "$second"
sim_exec f-dep start-stop-daemon -S -b -x /opt/bin/torlen-keenetic -- -log-file /opt/var/log/torlen/by-hand.log ||
  fail "could not start the service by hand"
# start-stop-daemon -b returns before its child has become the service.
wait_until 10 services >/dev/null || fail "the service started by hand never showed"
stray=$(expect_one_service) || exit 1
sim_exec f-dep test -e "$PIDFILE" && fail "the hand-started service has a pid file"
install -host "$SIM_ADDR" -password "$SIM_PASSWORD" -bundle " "
expect_installed
expect_gone "$stray"
third=$(expect_one_service) || exit 1
expect_eq "$(sim_exec f-dep cat "$PIDFILE")" "$third" "the init script's pid file"
pass
