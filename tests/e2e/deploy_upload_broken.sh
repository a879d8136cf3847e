# Uploads of the executable that break: /opt too small for it, and a folder
# in the file's place.  Each ends the installation at the upload, without a
# hang and without the data lines ever running as shell commands.  (A session
# killed halfway through: session_cut.sh.)
. "$(dirname "$0")/lib.sh"
e2e_start
# Room for Entware's tools but not for the executable as well.
sim_up f-upl --opt-size 1500

step "install onto a full /opt whose df claims room"
# The prerequisites check believes df; the router's decoder reports the
# write error but still ends with status 0: only the digest shows the
# truncated file.
printf '#!/bin/sh\necho "Filesystem 1024-blocks Used Available Capacity Mounted on"\necho "tmpfs 9999999 1 9999998 1%% /opt"\n' |
  router_tool f-upl df
shell_watch f-upl
install -host "$SIM_ADDR" -password "$SIM_PASSWORD" -bundle " "
shell_watch_end f-upl
expect_eq "$STATUS" 1 "exit status; stderr: $ERR"
expect_eq "$OUT" "$(progress_until "$SIM_ADDR" upload)
"
expect_eq "$(err_without_key_notice)" "✗ контрольная сумма бинаря не совпала — заливка повреждена"
expect_eq "$(shell_reads f-upl | grep -A1 '^"base64 -d > /opt/bin/torlen-keen"')" '"base64 -d > /opt/bin/torlen-keen"...
"sha256sum /opt/bin/torlen-keenet"...' "the shell's lines after the upload: no data line ran as a command; $(trace_summary f-upl)"
expect_eq "$(shell_reads f-upl | tail -n 1)" '"exit\n"' "the shell's last line"
expect_eq "$(sim_exec f-upl sh -c 'ls /opt/bin/torlen-keenetic* 2>/dev/null')" "" "the truncated executable left"
shell_left_by_exit f-upl
sim_exec f-upl rm -f /opt/sbin/df

step "install where the executable's path is a folder"
sim_fault f-upl opt-size 524288 || fail "could not resize /opt"
sim_exec f-upl mkdir /opt/bin/torlen-keenetic.new
shell_watch f-upl
install -host "$SIM_ADDR" -password "$SIM_PASSWORD" -bundle " "
shell_watch_end f-upl
expect_eq "$STATUS" 1 "exit status; stderr: $ERR"
expect_eq "$OUT" "$(progress_until "$SIM_ADDR" upload)
"
expect_eq "$(err_without_key_notice)" "✗ заливка бинаря: не удалось записать /opt/bin/torlen-keenetic.new на роутере (код 1)"
# The line after the decoder's is the lock's program (its script compressed
# in Base64, which changes with every edit of it): "release".
next=$(shell_reads f-upl | grep -A1 '^"base64 -d > /opt/bin/torlen-keen"')
expect_eq "${next%%H4sI*}" '"base64 -d > /opt/bin/torlen-keen"...
"sh -c \"$(echo ' "no data line ran as a command: the next line the shell read lets go of the lock; $(trace_summary f-upl)"
shell_left_by_exit f-upl
expect_eq "$(sim_exec f-upl ls -A /opt/bin/torlen-keenetic.new)" "" "files in the folder"
expect_eq "$(sim_exec f-upl sh -c 'for f in /opt/etc/init.d/S99torlen /opt/etc/init.d/.S99torlen.new /opt/etc/torlen; do [ ! -e $f ] || echo $f; done')" "" "made after the failed upload"
sim_exec f-upl rmdir /opt/bin/torlen-keenetic.new

pass
