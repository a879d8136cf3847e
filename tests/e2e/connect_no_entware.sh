# A router without Entware: the connection and the shell open, the environment
# check fails, and the shell and then the connection are closed before the
# error line is written.
. "$(dirname "$0")/lib.sh"
e2e_start
sim_up f-noent --no-opt-bin

step "install on a router without /opt/bin"
shell_watch f-noent
install_traced "$E2E_TMP/trace" -host "$SIM_ADDR" -password "$SIM_PASSWORD" -bundle " "
shell_watch_end f-noent
expect_eq "$STATUS" 1 "exit status; stderr: $ERR"
expect_eq "$OUT" "$(progress_until "$SIM_ADDR" check)
"
expect_eq "$(err_without_key_notice)" "✗ на роутере не найден Entware (/opt). Включите OPKG в веб-панели Keenetic (Управление → Приложения → OPKG, нужен USB-накопитель), затем запустите установщик снова"

step "the shell was left with exit and the socket closed before the error line"
shell_left_by_exit f-noent
closed_before_error "$E2E_TMP/trace"

step "nothing of the session is left on the router"
expect_eq "$(sim_exec f-noent ps w | grep -v -e '^ *PID ' -e ' /sim/init$' -e ' ps w$' -e '[d]ropbear -F ')" ""
expect_eq "$(sim_exec f-noent ls -A /opt)" "" "no file written under /opt"
pass
