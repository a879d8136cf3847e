# A router whose sha256sum does not confirm the uploaded executable: the
# deployment stops after the upload with the checksum message, before the init
# script, and the shell and then the connection are closed before that line.
# (A router without sha256sum at all is stopped by the prerequisites check.)
. "$(dirname "$0")/lib.sh"
e2e_start
sim_up f-nosum
printf '#!/bin/sh\necho "%064d  $1"\n' 0 | router_tool f-nosum sha256sum

step "install on a router whose sha256sum gives another digest"
shell_watch f-nosum
install_traced "$E2E_TMP/trace" -host "$SIM_ADDR" -password "$SIM_PASSWORD" -bundle " "
shell_watch_end f-nosum
expect_eq "$STATUS" 1 "exit status; stderr: $ERR"
expect_eq "$OUT" "$(progress_until "$SIM_ADDR" upload)
"
expect_eq "$(err_without_key_notice)" "✗ контрольная сумма бинаря не совпала — заливка повреждена"

step "the shell was left with exit and the socket closed before the error line"
shell_left_by_exit f-nosum
closed_before_error "$E2E_TMP/trace"

step "nothing after the executable, and the run took it away"
expect_contains "$(shell_reads f-nosum)" '"base64 -d > /opt/bin/torlen-keen"' "the upload"
expect_eq "$(sim_exec f-nosum sh -c 'for f in /opt/bin/torlen-keenetic /opt/bin/torlen-keenetic.new /opt/etc/init.d/S99torlen /opt/etc/init.d/.S99torlen.new /opt/etc/torlen /opt/var/lib/torlen /opt/var/log/torlen /opt/var/run/torlen /tmp/torlen-install.lock; do [ ! -e $f ] || echo $f; done')" "" "made after the checksum, or left"
expect_eq "$(sim_exec f-nosum ps w | grep -v -e '^ *PID ' -e ' /sim/init$' -e ' ps w$' -e '[d]ropbear -F ')" "" "processes left"
pass
