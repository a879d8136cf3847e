#!/usr/bin/env bash
# Switches that take parts of Entware away or fill its disk, and the import status file.
set -uo pipefail
. "$(dirname "$0")/../lib.sh"
sim_require

step "--no-opt-bin: no Entware"
sim_up sim-f-noent --no-opt-bin
expect_eq "$(sim_exec sim-f-noent sh -c '[ -d /opt/bin ] && echo OK || echo NO')" "NO"
expect_eq "$(sim_exec sim-f-noent ls -A /opt)" ""
sim_shell_session "$SIM_ADDR"
sim_run '[ -d /opt/bin ] && echo "OK" || echo "NO"'
expect_eq "$SIM_OUT" "NO" "Entware test over SSH"
sim_session_close
"$SIM_ROUTER" down sim-f-noent

step "--no-opt-tmp, --no-sha256sum, --no-curl"
sim_up sim-f-tools --no-opt-tmp --no-sha256sum --no-curl
expect_eq "$(sim_exec sim-f-tools sh -c '[ -d /opt/tmp ] && echo yes || echo no')" "no"
expect_eq "$(sim_exec sim-f-tools sh -c '[ -d /opt/bin ] && [ -d /opt/etc/init.d ] && [ -d /opt/var ] && echo yes')" "yes"
expect_eq "$(sim_exec sim-f-tools sh -c 'command -v sha256sum || echo none')" "none"
expect_eq "$(sim_exec sim-f-tools sh -c 'command -v curl || echo none')" "none"
expect_eq "$(sim_exec sim-f-tools sh -c 'echo x > /tmp/w && cat /tmp/w')" "x" "/tmp stays writable"
sim_shell_session "$SIM_ADDR"
sim_run 'sha256sum /opt/bin/busybox 2>/dev/null | cut -d" " -f1'
expect_eq "$SIM_OUT" "" "digest without sha256sum"
sim_run "curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8090/api/status 2>&1"
expect_contains "$SIM_OUT" "not found"
sim_session_close
"$SIM_ROUTER" down sim-f-tools

step "--opt-size: an upload into a full /opt fails"
sim_up sim-f-full --opt-size 2048
sim_shell_session "$SIM_ADDR"
tmp=$(mktemp -d /tmp/sim-faults.XXXXXX); sim_on_exit "rm -rf $tmp"
head -c 2000000 /dev/urandom | base64 -w 1000 > "$tmp/big.b64"
sim_session_send_line 'base64 -d > /opt/bin/big || { cat > /dev/null; false; }; echo "__TRX__""END"$?'
sleep 0.3
cat "$tmp/big.b64" >&"$SIM_SESS_FD"
sleep 0.2
sim_session_send $'\004'
# BusyBox's base64 reports the failed write (its exit status stays 0, as on real routers).
sim_session_expect "No space left on device" 30
sim_session_expect "__TRX__END" 30
sim_session_close

step "fill-opt: /opt is full from now on"
"$SIM_ROUTER" fault sim-f-full opt-size 65536 || fail "opt-size"
sim_exec sim-f-full sh -c 'rm -f /opt/bin/big; head -c 100000 /dev/zero > /opt/tmp/a' || fail "write before fill-opt"
"$SIM_ROUTER" fault sim-f-full fill-opt || fail "fill-opt"
expect_fail sim_exec sim-f-full sh -c 'head -c 8192 /dev/urandom > /opt/tmp/b 2>/dev/null'
expect_ok sim_exec sim-f-full sh -c 'echo fine > /tmp/c'

step "rm-tool takes a tool away"
"$SIM_ROUTER" fault sim-f-full rm-tool sha256sum || fail "rm-tool"
expect_eq "$(sim_exec sim-f-full sh -c 'command -v sha256sum || echo none')" "none"

step "import-status writes the status file of the service stand-in"
"$SIM_ROUTER" fault sim-f-full opt-size 65536 || fail "opt-size"
"$SIM_ROUTER" fault sim-f-full import-status 401 || fail "import-status 401"
expect_eq "$(sim_exec sim-f-full cat /opt/etc/torlen/import-status)" "401"
"$SIM_ROUTER" fault sim-f-full import-status off || fail "import-status off"
expect_eq "$(sim_exec sim-f-full sh -c '[ -e /opt/etc/torlen/import-status ] && echo yes || echo no')" "no"
expect_fail "$SIM_ROUTER" fault sim-f-full import-status 4011 2>/dev/null

step "panel-delay and fail-start write the files of the service stand-in"
"$SIM_ROUTER" fault sim-f-full panel-delay 30 || fail "panel-delay 30"
expect_eq "$(sim_exec sim-f-full cat /opt/etc/torlen/panel-delay)" "30"
"$SIM_ROUTER" fault sim-f-full panel-delay off || fail "panel-delay off"
expect_eq "$(sim_exec sim-f-full sh -c '[ -e /opt/etc/torlen/panel-delay ] && echo yes || echo no')" "no"
expect_fail "$SIM_ROUTER" fault sim-f-full panel-delay 601 2>/dev/null
expect_fail "$SIM_ROUTER" fault sim-f-full panel-delay 3s 2>/dev/null
"$SIM_ROUTER" fault sim-f-full fail-start || fail "fail-start"
expect_eq "$(sim_exec sim-f-full sh -c '[ -f /opt/etc/torlen/fail-start ] && echo yes || echo no')" "yes"
"$SIM_ROUTER" fault sim-f-full fail-start off || fail "fail-start off"
expect_eq "$(sim_exec sim-f-full sh -c '[ -e /opt/etc/torlen/fail-start ] && echo yes || echo no')" "no"
pass
