# A router whose shell finds only Entware's folders (/opt/sbin:/opt/bin):
# a tool missing there is named before the installation lock or anything
# else changes the router; with every tool there, the whole installation,
# link, presets and autostart included, runs on Entware's tools alone.
. "$(dirname "$0")/lib.sh"
e2e_start
sim_up p-path --shell-path /opt/sbin:/opt/bin
addr=$SIM_ADDR

# Every file and folder under /opt and /tmp with its size and time to the
# nanosecond: a change anywhere shows, a file written and removed too (its
# folder's time).
router_files() { sim_exec p-path sh -c 'find /opt /tmp -exec stat -c "%n %s %y" {} + | sort'; }

step "ln missing from Entware's folder"
sim_fault p-path rm-tool ln >/dev/null || fail "rm-tool ln"
before=$(router_files)
install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
expect_eq "$STATUS" 1 "exit status; stdout: $OUT"
expect_eq "$(err_without_key_notice)" "✗ на роутере не хватает программ: ln. Установите их: opkg update && opkg install coreutils-ln — и запустите установщик снова"
expect_eq "$OUT" "$(progress_until "$addr" check)"$'\n' "nothing after the check"
expect_eq "$(router_files)" "$before" "the router's files changed"

step "with ln back, everything runs on Entware's tools alone"
sim_exec p-path ln -s busybox /opt/bin/ln
install -host "$addr" -password "$SIM_PASSWORD" -bundle "torlen://import/p-path"
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
expect_eq "$(err_without_key_notice)" "" "warnings"
read_config p-path
expect_eq "${CONF[subscription]-absent}" "torlen://import/p-path" "config: $CONFIG"
expect_eq "${CONF[auto_start]-absent}" true "config: $CONFIG"
pass
