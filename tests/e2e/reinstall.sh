# A reinstallation never leaves the router worse than it found it: a run cut
# off anywhere leaves one service running with its files whole, and the next
# run clears what it left; a refused chmod is named; two starts close
# together start one copy; two installers at once: one is refused, the other
# completes.
. "$(dirname "$0")/lib.sh"
e2e_start
sim_up r-reinst
addr=$SIM_ADDR
R=r-reinst
size=$(gzip -dc "$E2E_DIR/../../assets/torlen-keenetic.gz" | wc -c)
payload_sum=$(gzip -dc "$E2E_DIR/../../assets/torlen-keenetic.gz" | sha256sum | cut -d' ' -f1)
script_sum=$(router_script S99torlen | sha256sum | cut -d' ' -f1)

# expect_whole WHAT: the installed files are whole, one service runs.
expect_whole() {
  wait_until 30 swap_done $R || fail "$1: the swap script still runs"
  wait_until 5 one_service $R ||
    fail "$1: not one service running: pidof '$(sim_exec $R pidof torlen-keenetic)', pid file '$(sim_exec $R cat /opt/var/run/torlen/torlen-keenetic.pid 2>&1)'"
  expect_eq "$(sim_exec $R sha256sum /opt/bin/torlen-keenetic | cut -d' ' -f1)" "$payload_sum" "$1: the executable"
  expect_eq "$(sim_exec $R sha256sum /opt/etc/init.d/S99torlen | cut -d' ' -f1)" "$script_sum" "$1: the init script"
}

# The files a run leaves only while it runs.
leftovers() {
  sim_exec $R sh -c 'ls -d /opt/bin/torlen-keenetic.* /opt/etc/init.d/.S99torlen.* /opt/etc/init.d/.torlen-swap \
    /opt/var/run/torlen/swap.* /tmp/torlen-install.* /opt/tmp/trx_import.json /tmp/trx_import.json 2>/dev/null'
}

step "a first installation"
install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
expect_whole "first installation"
expect_eq "$(leftovers)" "" "files left by a finished run"

# Each cut: the fault that ends the session, and the progress line of the
# stage it ends.
cuts=(
  "the executable's upload|kill-session-at /opt/bin/torlen-keenetic.new $((size / 2))|upload"
  "the init script's upload|kill-session-at /opt/etc/init.d/.S99torlen.new 100|upload"
  "the swap|kill-session-on sleep|all"
)
for row in "${cuts[@]}"; do
  IFS='|' read -r what fault stage <<<"$row"
  step "the session cut during $what"
  before=$(sim_exec $R pidof torlen-keenetic)
  # shellcheck disable=SC2086
  sim_fault $R $fault >/dev/null || fail "could not arm: $fault"
  E2E_LIMIT=90 install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
  sim_fault $R kill-session-off >/dev/null 2>&1 || true
  expect_eq "$STATUS" 1 "exit status; stdout: $OUT"
  expect_contains "$OUT" "$(progress_until "$addr" "$stage")" "progress lines"
  expect_contains "$ERR" "сессия закрыта" "error line"
  expect_whole "cut during $what"
  if [ "$stage" = upload ]; then
    expect_eq "$(sim_exec $R pidof torlen-keenetic)" "$before" "the old service, untouched"
  fi

  step "the run after the cut during $what"
  install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
  expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
  expect_whole "the run after the cut during $what"
  expect_eq "$(leftovers)" "" "files left after the run that followed the cut"
done

step "chmod refused (a drive without Unix modes)"
before=$(sim_exec $R pidof torlen-keenetic)
printf '#!/bin/sh\necho "chmod: $2: Operation not permitted" >&2\nexit 1\n' |
  sim_exec $R sh -c 'cat >/opt/sbin/chmod && /bin/busybox chmod 0755 /opt/sbin/chmod'
install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
sim_exec $R rm -f /opt/sbin/chmod
expect_eq "$STATUS" 1 "exit status; stdout: $OUT"
expect_eq "$(err_without_key_notice)" "✗ установка службы: роутер ответил «chmod: /opt/bin/torlen-keenetic.new: Operation not permitted». Проверьте USB-накопитель: нужна файловая система с правами Unix (ext4)"
expect_eq "$(sim_exec $R pidof torlen-keenetic)" "$before" "the old service, untouched"
expect_whole "chmod refused"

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
expect_whole "after a stale lock"
expect_eq "$(leftovers)" "" "files left"
pass
