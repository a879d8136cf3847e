#!/usr/bin/env bash
# The SSH session dropped in the middle of an upload or of an exchange; the server stays up.
set -uo pipefail
. "$(dirname "$0")/../lib.sh"
sim_require

tmp=$(mktemp -d /tmp/sim-session-test.XXXXXX); sim_on_exit "rm -rf $tmp"
head -c 3000000 /dev/urandom | base64 -w 1000 > "$tmp/big.b64"

# session_processes NAME: the router's processes other than PID 1 and the listening server.
session_processes() {
  sim_exec "$1" ps w | awk 'NR > 1 && $1 != 1' | grep -v -e '-F -E -m' -e 'ps w' || true
}

step "router up"
sim_up sim-sess
addr=$SIM_ADDR

step "kill-session-at: the session dies once the upload reaches the byte count"
expect_ok "$SIM_ROUTER" fault sim-sess kill-session-at /opt/tmp/upload 500000
sim_shell_session "$addr"
sim_session_send_line 'base64 -d > /opt/tmp/upload || { cat > /dev/null; false; }; echo "__TRX__""END"$?'
wait_until 10 sim_exec sim-sess test -e /opt/tmp/upload || fail "the decoder did not start"
cat "$tmp/big.b64" >&"$SIM_SESS_FD" 2>/dev/null
sim_session_wait_end 10 || fail "session still open"
case $(sim_session_output) in *__TRX__END*) fail "the upload finished" ;; esac
sim_session_close
size=$(sim_exec sim-sess stat -c %s /opt/tmp/upload)
[ "$size" -ge 500000 ] && [ "$size" -lt 3000000 ] || fail "upload is $size bytes"
expect_eq "$(sim_exec sim-sess cat /run/sim-watch.fired)" "fired"
expect_eq "$(session_processes sim-sess)" "" "processes of the dropped session"

step "the listening server stays and the next login works"
expect_contains "$(sim_ssh_cmd "$addr" "$SIM_PASSWORD" next)" "no such command: next."

step "kill-session-on: the session dies while a named program runs (an exchange)"
expect_ok "$SIM_ROUTER" fault sim-sess kill-session-on sleep
sim_shell_session "$addr"
sim_session_send_line 'sleep 5; echo "__TRX__""END"$?'
sim_session_wait_end 5 || fail "session still open"
case $(sim_session_output) in *__TRX__END*) fail "the exchange finished" ;; esac
sim_session_close
expect_eq "$(session_processes sim-sess)" ""

step "kill-session-off cancels a pending trigger"
expect_ok "$SIM_ROUTER" fault sim-sess kill-session-at /opt/tmp/never 1
expect_ok "$SIM_ROUTER" fault sim-sess kill-session-off
no_watcher() { ! sim_exec sim-sess ps w | grep -q '[s]ession-watch'; }
wait_until 10 no_watcher || fail "the session watcher still runs"
sim_shell_session "$addr"
sim_exec sim-sess sh -c 'echo 12345 > /opt/tmp/never'
sim_run 'echo alive'
expect_eq "$SIM_OUT" "alive"

step "kill-session: now"
expect_ok "$SIM_ROUTER" fault sim-sess kill-session
sim_session_wait_end 5 || fail "session still open"
sim_session_close
expect_contains "$(sim_ssh_cmd "$addr" "$SIM_PASSWORD" again)" "no such command: again."
pass
