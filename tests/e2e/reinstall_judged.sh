# A reinstallation judged by the new service itself: a slow panel is waited
# for and the new version stays; a new service that ends at once brings the
# previous version back, whose panel answers; a run cut during its panel
# wait keeps the confirmed version as the way back of the next run; a lock
# left by a link that dropped silently refuses reruns only until its lease
# lapses, and the next run then ends the old session and completes.
#
#   bash reinstall_judged.sh INSTALLER SHORT_LEASE_INSTALLER
#
# SHORT_LEASE_INSTALLER is the same installer with a 20 s lease on the
# router's installation lock.
. "$(dirname "$0")/lib.sh"
SHORT_LEASE=${2:-}
[ -n "$SHORT_LEASE" ] && [ -x "$SHORT_LEASE" ] || fail "no short-lease installer given"
e2e_start
sim_up r-judged
addr=$SIM_ADDR
R=r-judged
payload_sum=$(gzip -dc "$E2E_DIR/../../assets/torlen-keenetic.gz" | sha256sum | cut -d' ' -f1)
BIN=/opt/bin/torlen-keenetic
LOG=/opt/var/log/torlen/keenetic.log

# The inode number of FILE on the router ("" when it is missing): every run
# uploads the same executable, so its versions differ by their files alone.
inode() { sim_exec $R sh -c 'ls -i "$1" 2>/dev/null' sh "$1" | awk '{ print $1 }'; }

# The inode number of the executable file that the running service maps,
# with " (deleted)" when that file has no name any more.
running_inode() {
  sim_exec $R sh -c 'p=$(cat /opt/var/run/torlen/torlen-keenetic.pid) &&
    grep -m1 " /opt/bin/torlen-keenetic" "/proc/$p/maps"' | awk '{ $1 = $2 = $3 = $4 = ""; print }' |
    sed 's/^ *//; s| /opt/bin/torlen-keenetic[^ ]*||'
}

# The panel answers on the router's loopback address (200, or 401 without
# its token).
panel_answers() {
  local code
  code=$(sim_exec $R curl -s -o /dev/null -w '%{http_code}' --max-time 3 http://127.0.0.1:8090/api/status)
  [ "$code" = 200 ] || [ "$code" = 401 ]
}

# The files a run leaves only while it runs, and a kept version.
leftovers() {
  sim_exec $R sh -c 'ls -d /opt/bin/torlen-keenetic.* /opt/etc/init.d/.S99torlen.* /opt/etc/init.d/.torlen-swap \
    /opt/var/run/torlen/swap.* /tmp/torlen-install.* /tmp/torlen-swap.* 2>/dev/null'
}

# expect_running WHAT INODE: the run has ended with one service running,
# the installed executable whole under INODE, the service running that
# very file, its panel answering, nothing left beside it.
expect_running() {
  wait_until 30 swap_done $R || fail "$1: the swap script still runs"
  wait_until 5 one_service $R ||
    fail "$1: not one service running: pidof '$(sim_exec $R pidof torlen-keenetic)', pid file '$(sim_exec $R cat /opt/var/run/torlen/torlen-keenetic.pid 2>&1)'"
  expect_eq "$(inode $BIN)" "$2" "$1: the installed executable's file"
  expect_eq "$(running_inode)" "$2" "$1: the file the service runs"
  expect_eq "$(sim_exec $R sha256sum $BIN | cut -d' ' -f1)" "$payload_sum" "$1: the executable"
  wait_until 10 panel_answers || fail "$1: the panel does not answer"
  expect_eq "$(leftovers)" "" "$1: files left"
}

# The service log's lines since the one numbered $1 (a fixture's trace).
log_since() { sim_exec $R sh -c 'tail -n +"$1" "$2"' sh "$(($1 + 1))" "$LOG"; }
log_lines() { sim_exec $R sh -c 'wc -l < "$1" 2>/dev/null || echo 0' sh "$LOG" | tr -d ' '; }

step "a first installation"
install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
expect_running "first installation" "$(inode $BIN)"

way_back="прежняя версия службы возвращена и снова запущена"
# Each reinstallation: the new service's fault, its trace in the service
# log, the exit status, the version that runs afterwards (new: another
# file than before; previous: the file that ran before), a piece of the
# error line.
cases=(
  "a new panel that opens 30 s after its start|panel-delay 30|panel opens in 30 s|0|new|"
  "a new service that exits at once|fail-start|start failed: fail-start was set|1|previous|$way_back"
)
for row in "${cases[@]}"; do
  IFS='|' read -r what fault trace status version said <<<"$row"
  step "$what"
  before=$(inode $BIN)
  lines=$(log_lines)
  # shellcheck disable=SC2086
  sim_fault $R $fault >/dev/null || fail "could not arm: $fault"
  install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
  sim_fault $R panel-delay off >/dev/null
  sim_fault $R fail-start off >/dev/null
  expect_contains "$(log_since "$lines")" "$trace" "the fixture took effect"
  expect_eq "$STATUS" "$status" "exit status; stdout: $OUT; stderr: $ERR"
  if [ "$status" = 0 ]; then
    expect_contains "$OUT" "✅ Готово!" "the report"
    expect_eq "$(err_without_key_notice)" "" "standard error"
  else
    expect_contains "$ERR" "✗ " "the error line"
    expect_contains "$ERR" "$said" "the error line"
  fi
  if [ "$version" = new ]; then
    after=$(inode $BIN)
    [ "$after" != "$before" ] || fail "the previous executable is still installed"
    expect_running "$what" "$after"
  else
    expect_running "$what" "$before"
  fi
done

step "a run cut during its panel wait"
confirmed=$(inode $BIN)
sim_fault $R panel-delay 5 >/dev/null
slow_tool $R curl
sim_fault $R kill-session-on curl >/dev/null
E2E_LIMIT=90 install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
sim_fault $R kill-session-off >/dev/null 2>&1 || true
sim_exec $R rm -f /opt/sbin/curl
expect_eq "$(sim_exec $R cat /run/sim-watch.fired 2>/dev/null)" "fired" "the session kill went off"
sim_fault $R panel-delay off >/dev/null
expect_eq "$STATUS" 1 "exit status; stdout: $OUT"
expect_contains "$OUT" "$(progress_until "$addr" all)" "progress lines"
expect_contains "$ERR" "сессия закрыта" "error line"
wait_until 30 swap_done $R || fail "the swap script still runs"
unconfirmed=$(inode $BIN)
[ "$unconfirmed" != "$confirmed" ] || fail "the cut run's new executable is not installed"
expect_eq "$(inode $BIN.old)" "$confirmed" "the kept version: the confirmed one"

step "the next run, whose new service fails"
sim_fault $R fail-start >/dev/null
install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
sim_fault $R fail-start off >/dev/null
expect_eq "$STATUS" 1 "exit status; stdout: $OUT"
expect_contains "$ERR" "$way_back" "the error line"
expect_running "the way back after a cut" "$confirmed"

step "a link that drops silently during the panel wait"
sim_fault $R panel-delay 30 >/dev/null
sim_exec $R rm -f /tmp/torlen-swap.log
"$SHORT_LEASE" -host "$addr" -password "$SIM_PASSWORD" -bundle " " </dev/null \
  >"$E2E_TMP/dropped.out" 2>"$E2E_TMP/dropped.err" &
dropped=$!
sim_on_exit "kill -9 $dropped 2>/dev/null || true"
# The swap has started the new service; the installer renews its lease and
# polls the panel, which opens only in 30 s.
swap_started() { sim_exec $R grep -q '^END started' /tmp/torlen-swap.log 2>/dev/null; }
wait_until 60 swap_started || fail "the swap did not start the new service; stderr: $(cat "$E2E_TMP/dropped.err")"
sleep 2
holder=$(sim_exec $R sh -c 'ls -l /tmp/torlen-install.lock' | sed 's/.* -> //')
holder_pid=${holder%%:*}
[[ $holder_pid =~ ^[0-9]+$ ]] || fail "no holder in the lock: '$holder'"
sim_fault $R drop-sessions >/dev/null || fail "could not drop the session's packets"
# The operator's computer gives up; nothing of it reaches the router.
kill -9 "$dropped"
wait "$dropped" 2>/dev/null || true
sim_fault $R panel-delay off >/dev/null
sim_exec $R kill -0 "$holder_pid" || fail "the dropped session's shell has ended: the router was told"

step "a rerun during the lease"
INSTALLER=$SHORT_LEASE install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
refused_at=$SECONDS
expect_eq "$STATUS" 1 "exit status; stderr: $ERR"
refusal="✗ на роутере уже идёт другая установка — дождитесь её конца и запустите установщик снова; если та установка оборвалась, роутер отпустит её не позже чем через "
line=$(err_without_key_notice)
[[ $line == "$refusal"*" с" ]] || fail "the refusal: $line"
wait_s=${line#"$refusal"}
wait_s=${wait_s% с}
[[ $wait_s =~ ^[0-9]+$ ]] && [ "$wait_s" -le 25 ] || fail "the wait it names: '$wait_s' s, more than the 20 s lease and 5 s"
sim_exec $R kill -0 "$holder_pid" || fail "the refused run ended the holder"

step "a rerun after the lease"
sleep $((refused_at + wait_s - SECONDS > 0 ? refused_at + wait_s - SECONDS : 0))
INSTALLER=$SHORT_LEASE install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
expect_contains "$ERR" "⚠ блокировка прерванной установки снята: её сеанс на роутере не отвечал дольше срока блокировки, процесс $holder_pid завершён — установка продолжается" "the warning"
sim_exec $R kill -0 "$holder_pid" 2>/dev/null && fail "the old session's shell still runs"
expect_running "the rerun after the lease" "$(inode $BIN)"
sim_fault $R drop-off >/dev/null
pass
