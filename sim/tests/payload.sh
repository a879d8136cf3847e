#!/usr/bin/env bash
# The router runs MIPS32 little-endian programs through qemu-mipsel (binfmt_misc): the project's
# init script starts one with dpkg's start-stop-daemon as it would the service; the
# no-exec-payload fault makes such a program fail to start while the tools keep working.
# Routers of the other processor families answer opkg as theirs do, with their emulators
# registered.
set -uo pipefail
. "$(dirname "$0")/../lib.sh"
sim_require

init_script=$SIM_LIB_DIR/../assets/S99torlen
[ -f "$init_script" ] || fail "no $init_script"
tmp=$(mktemp -d /tmp/sim-payload.XXXXXX); sim_on_exit "rm -rf $tmp"
sim_mips_program hello > "$tmp/hello"
sim_mips_program wait > "$tmp/wait"
router_script S99torlen > "$tmp/S99torlen"

# install NAME: the "service" and the init script in place, as the installer leaves them.
install_service() {
  sim_exec "$1" sh -c 'cat > /opt/bin/torlen-keenetic' < "$tmp/wait" || fail "upload program"
  sim_exec "$1" sh -c 'cat > /opt/etc/init.d/S99torlen' < "$tmp/S99torlen" || fail "upload init script"
  sim_exec "$1" sh -c 'mkdir -p /opt/etc/torlen /opt/var/lib/torlen /opt/var/log/torlen /opt/var/run/torlen &&
    chmod 0755 /opt/bin/torlen-keenetic /opt/etc/init.d/S99torlen' || fail "modes"
}

step "a router is up"
sim_up sim-pay
for emulator in qemu-mipsel qemu-mips qemu-aarch64; do
  step "binfmt_misc has $emulator with the F flag"
  grep -q '^enabled' "/proc/sys/fs/binfmt_misc/$emulator" || fail "$emulator not enabled"
  grep -q '^flags:.*F' "/proc/sys/fs/binfmt_misc/$emulator" || fail "$emulator without F"
done
step "a MIPS program runs from /opt/bin"
sim_exec sim-pay sh -c 'cat > /opt/bin/hello && chmod 0755 /opt/bin/hello' < "$tmp/hello" || fail "upload"
expect_eq "$(sim_exec sim-pay /opt/bin/hello)" "mips-ok"

step "the init script starts it with start-stop-daemon -O and it stays"
install_service sim-pay
expect_eq "$(sim_exec sim-pay /opt/etc/init.d/S99torlen start)" "torlen-keenetic started"
expect_eq "$(sim_exec sim-pay /opt/etc/init.d/S99torlen status)" "torlen-keenetic running"
expect_eq "$(sim_exec sim-pay cat /opt/var/log/torlen/keenetic.log)" "mips-ok"
expect_contains "$(sim_exec sim-pay ps w)" "/opt/bin/torlen-keenetic -log-file /opt/var/log/torlen/keenetic.log"

step "the installer's pipeline finds exactly the service by name and kills it"
pid=$(sim_exec sim-pay cat /opt/var/run/torlen/torlen-keenetic.pid)
found=$(sim_exec sim-pay sh -c "ps w 2>/dev/null | grep torlen-keenetic | grep -v grep | awk '{print \$1}' | head -1")
expect_eq "$found" "$pid"
expect_eq "$(sim_exec sim-pay sh -c "ps w | grep torlen-keenetic | grep -v -e grep -e 'sh -c' | wc -l")" "1"
expect_ok sim_exec sim-pay kill -9 "$pid"
# Stopped once the killed process is gone (reaped).
stopped() { [ "$(sim_exec sim-pay /opt/etc/init.d/S99torlen status)" = "torlen-keenetic stopped" ]; }
wait_until 10 stopped || expect_eq "$(sim_exec sim-pay /opt/etc/init.d/S99torlen status)" "torlen-keenetic stopped"

step "stop after start"
expect_eq "$(sim_exec sim-pay /opt/etc/init.d/S99torlen start)" "torlen-keenetic started"
# Under qemu the process's executable is the emulator; the name the kernel gives it is still the
# executed file's, which is what the script checks.
pid=$(sim_exec sim-pay cat /opt/var/run/torlen/torlen-keenetic.pid)
expect_contains "$(sim_exec sim-pay readlink "/proc/$pid/exe")" "qemu-mipsel"
expect_eq "$(sim_exec sim-pay cat "/proc/$pid/comm")" "torlen-keenetic"
expect_eq "$(sim_exec sim-pay /opt/etc/init.d/S99torlen stop)" "torlen-keenetic stopped"
expect_not_contains "$(sim_exec sim-pay ps w)" "-log-file"

step "a pid file naming another live process is stale: nothing is signalled"
ssh_pid=$(sim_exec sim-pay cat /run/ssh-server.pid)
sim_exec sim-pay sh -c "echo $ssh_pid > /opt/var/run/torlen/torlen-keenetic.pid"
expect_eq "$(sim_exec sim-pay /opt/etc/init.d/S99torlen stop)" "torlen-keenetic stopped"
expect_fail sim_exec sim-pay test -e /opt/var/run/torlen/torlen-keenetic.pid
expect_ok sim_exec sim-pay kill -0 "$ssh_pid"

step "no-exec-payload: the program fails to start; the tools still work"
expect_ok "$SIM_ROUTER" fault sim-pay no-exec-payload
expect_eq "$(sim_exec sim-pay /opt/etc/init.d/S99torlen start)" "torlen-keenetic failed"
expect_fail sim_exec sim-pay /opt/bin/hello 2>/dev/null
sim_exec sim-pay sh -c 'cat > /opt/bin/hello2 && chmod 0755 /opt/bin/hello2' < "$tmp/hello" || fail "upload"
expect_fail sim_exec sim-pay /opt/bin/hello2 2>/dev/null
expect_eq "$(echo aGk= | sim_exec sim-pay base64 -d)" "hi"
expect_eq "$(sim_exec sim-pay sha256sum /opt/bin/hello2 | cut -d' ' -f1)" "$(sha256sum "$tmp/hello" | cut -d' ' -f1)"
expect_contains "$(sim_exec sim-pay curl --version)" "curl"
expect_eq "$(sim_exec sim-pay /opt/sbin/start-stop-daemon --version | head -c 17)" "start-stop-daemon"

step "exec-payload: it starts again"
expect_ok "$SIM_ROUTER" fault sim-pay exec-payload
expect_eq "$(sim_exec sim-pay /opt/etc/init.d/S99torlen start)" "torlen-keenetic started"

step "opkg print-architecture as Keenetic's Entware answers it, by --arch"
expect_eq "$(sim_exec sim-pay opkg print-architecture)" $'arch all 100\narch mipselsf-k3.4 200\narch mipsel-3.4 300' "default"
sim_up sim-pay-be --arch mips
expect_eq "$(sim_exec sim-pay-be opkg print-architecture)" $'arch all 100\narch mipssf-k3.4 200\narch mips-3.4 300' "--arch mips"
sim_down sim-pay-be
sim_up sim-pay-arm --arch aarch64
expect_eq "$(sim_exec sim-pay-arm opkg print-architecture)" $'arch all 100\narch aarch64-k3.10 200\narch aarch64-3.10 300' "--arch aarch64"
sim_down sim-pay-arm
sim_up sim-pay-rel --arch mipssf-k3.4
expect_eq "$(sim_exec sim-pay-rel opkg print-architecture)" $'arch all 100\narch mipssf-k3.4 200' "a name alone"
sim_down sim-pay-rel
expect_fail "$SIM_ROUTER" up sim-pay-x --arch aarch64 --mips 2>/dev/null

step "up --no-exec-payload"
sim_up sim-pay-nx --no-exec-payload
install_service sim-pay-nx
expect_eq "$(sim_exec sim-pay-nx /opt/etc/init.d/S99torlen start)" "torlen-keenetic failed"
expect_eq "$(echo aGk= | sim_exec sim-pay-nx base64 -d)" "hi"
pass
