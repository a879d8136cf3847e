# The installation on a router whose SSH server, shell and every tool in
# /opt/bin are the router processor's own programs (--mips: Debian's mipsel
# Dropbear and BusyBox under qemu) prints, byte for byte, what it prints on a
# router of the default mode, leaves the same files, runs one service, and
# replaces that service when run again.
. "$(dirname "$0")/lib.sh"
e2e_start
sim_up d-mips-ref
ref=$SIM_ADDR
sim_up d-mips --mips
mips=$SIM_ADDR
ASSETS=$E2E_DIR/../../assets
link='torlen://import/mips-check'

# as_text NAME ADDR: the last run's standard output with the router's address
# and admin token replaced by ADDR and TOKEN.
as_text() {
  local t=$OUT token
  token=$(router_token "$1")
  [ -n "$token" ] || fail "no admin token on $1"
  t=${t//"$2"/ADDR}
  printf '%s' "${t//"$token"/TOKEN}"
}
# services NAME: the service processes of router NAME, one line each.
services() { sim_exec "$1" ps w | grep '[t]orlen-keenetic' || true; }

step "installation with a link on a router of the default mode"
install -host "$ref" -password "$SIM_PASSWORD" -bundle "$link"
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
expect_eq "$OUT" "$(progress_until "$ref" all)
→ Импортирую подписку…
→ Включаю пресеты заблокированных сервисов…
$(final_report "$ref" "$(router_token d-mips-ref)" imported)
"
want=$(as_text d-mips-ref "$ref")

step "the same installation on the --mips router"
install -host "$mips" -password "$SIM_PASSWORD" -bundle "$link"
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
expect_eq "$(as_text d-mips "$mips")" "$want" "output, address and token aside"
expect_eq "$(err_without_key_notice)" ""

step "the payload, the init script and the configuration on the --mips router"
expect_eq "$(sim_exec d-mips sha256sum /opt/bin/torlen-keenetic | cut -d' ' -f1)" \
  "$(gzip -dc "$ASSETS/torlen-keenetic.gz" | sha256sum | cut -d' ' -f1)" "executable digest"
expect_eq "$(sim_exec d-mips cat /opt/etc/init.d/S99torlen | sha256sum)" \
  "$(router_script S99torlen | sha256sum)" "init script"
read_config d-mips
expect_eq "${CONF[subscription]-absent}" "$link" "config: $CONFIG"
expect_eq "${CONF[auto_start]-absent}" true "config: $CONFIG"

step "one service runs"
list=$(services d-mips)
[ "$(printf '%s\n' "$list" | grep -c .)" = 1 ] || fail "expected one service process, got: $list"
first=$(printf '%s' "$list" | awk '{ print $1 }')

step "installing again replaces the running service"
install -host "$mips" -password "$SIM_PASSWORD" -bundle "$link"
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
expect_eq "$(as_text d-mips "$mips")" "$want" "output of the second run"
list=$(services d-mips)
[ "$(printf '%s\n' "$list" | grep -c .)" = 1 ] || fail "expected one service process, got: $list"
[ "$(printf '%s' "$list" | awk '{ print $1 }')" != "$first" ] || fail "the first service still runs: $list"
pass
