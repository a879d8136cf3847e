# A reinstallation never leaves the router worse than it found it: a refused
# chmod is named and leaves the old service; two starts close together start
# one copy; an installation under way keeps a second one out, one that has
# gone keeps nothing.  (Runs cut off at each moment: session_cut.sh.)
. "$(dirname "$0")/lib.sh"
e2e_start
sim_up r-reinst
addr=$SIM_ADDR
R=r-reinst

step "a first installation"
install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
expect_whole $R "first installation"
expect_eq "$(run_leftovers $R)" "" "files left by a finished run"

step "chmod refused (a drive without Unix modes)"
before=$(sim_exec $R pidof torlen-keenetic)
printf '#!/bin/sh\necho "chmod: $2: Operation not permitted" >&2\nexit 1\n' |
  router_tool $R chmod
install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
sim_exec $R rm -f /opt/sbin/chmod
expect_eq "$STATUS" 1 "exit status; stdout: $OUT"
expect_eq "$(err_without_key_notice)" "✗ установка службы: роутер ответил «chmod: /opt/bin/torlen-keenetic.new: Operation not permitted». Проверьте USB-накопитель: нужна файловая система с правами Unix (ext4)"
expect_eq "$(sim_exec $R pidof torlen-keenetic)" "$before" "the old service, untouched"
expect_whole $R "chmod refused"

step "two starts 0.3 s apart"
sim_exec $R /opt/etc/init.d/S99torlen stop >/dev/null
sim_exec $R /opt/etc/init.d/S99torlen start >"$E2E_TMP/start1" &
first=$!
sleep 0.3
sim_exec $R /opt/etc/init.d/S99torlen start >"$E2E_TMP/start2" || fail "the second start failed: $(cat "$E2E_TMP/start2")"
wait "$first" || fail "the first start failed: $(cat "$E2E_TMP/start1")"
expect_eq "$(cat "$E2E_TMP/start1" "$E2E_TMP/start2" | tr -d '\r' | sort)" "torlen-keenetic already running
torlen-keenetic started" "what the two starts said"
wait_until 5 one_service $R || fail "not one service after two starts"

step "an installation under way keeps a second one out"
# A live holder planted in the lock, as a running installer's shell holds
# it: its number, start time and a fresh lease.  (Two takers racing for a
# stale lock are the lock's own table test.)
sim_exec $R sh -c 'sleep 300 </dev/null >/dev/null 2>&1 & echo $! >/tmp/holder.pid'
holder=$(sim_exec $R sh -c 'p=$(cat /tmp/holder.pid); read -r l </proc/$p/stat; set -- ${l##*) }; shift 19
  read -r up _ </proc/uptime; echo "$p:$1:$((${up%%.*} + 120))"')
sim_exec $R ln -s "$holder" /tmp/torlen-install.lock
install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
expect_eq "$STATUS" 1 "exit status; stderr: $ERR"
refused="✗ на роутере уже идёт другая установка — дождитесь её конца и запустите установщик снова; если та установка оборвалась, роутер отпустит её не позже чем через "
case $(err_without_key_notice) in
  "$refused"[0-9]*" с") ;;
  *) fail "the refused installer's error line: $(err_without_key_notice)" ;;
esac
expect_eq "$OUT" "$(progress_until "$addr" check)
" "the refused installer's progress"
expect_eq "$(sim_exec $R sh -c 'l=$(ls -l /tmp/torlen-install.lock); echo "${l##* -> }"')" "$holder" "the lock, still the holder's"
sim_exec $R sh -c 'kill "$(cat /tmp/holder.pid)"; rm -f /tmp/holder.pid'
step "a holder that has gone keeps nothing"
install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
expect_whole $R "after a stale lock"
expect_eq "$(run_leftovers $R)" "" "files left"
pass
