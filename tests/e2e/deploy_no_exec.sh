# A router that cannot run the uploaded executable: the upload and the
# installation succeed, with the three progress lines, and the installation
# ends at the start, with the init script's words and the service's log.
. "$(dirname "$0")/lib.sh"
e2e_start
sim_up f-noexec --no-exec-payload

step "install on a router that cannot run the service"
install -host "$SIM_ADDR" -password "$SIM_PASSWORD" -bundle " "
expect_eq "$STATUS" 1 "exit status; stderr: $ERR"
expect_eq "$OUT" "$(progress_until "$SIM_ADDR" all)
"
expect_eq "$(err_without_key_notice)" "✗ запуск службы: init-скрипт ответил «torlen-keenetic failed»; журнал службы /opt/var/log/torlen/keenetic.log: «start-stop-daemon: unable to start /opt/bin/torlen-keenetic (Permission denied)»"

step "the files are in place and no service runs"
want=$(gzip -dc "$E2E_DIR/../../assets/torlen-keenetic.gz" | sha256sum | cut -d' ' -f1)
expect_eq "$(sim_exec f-noexec sha256sum /opt/bin/torlen-keenetic | cut -d' ' -f1)" "$want" "executable digest"
expect_eq "$(sim_exec f-noexec stat -c %a /opt/etc/init.d/S99torlen)" 755 "init script mode"
expect_eq "$(sim_exec f-noexec ps w | grep -c '[t]orlen-keenetic')" 0 "service processes"
pass
