#!/usr/bin/env bash
# "exec sh" gives BusyBox ash with the router's PATH; the terminal carries 1,000-character lines
# and byte 4 ends a program's input; the tools the installer types are there; a slow prompt can
# be switched on.
set -uo pipefail
. "$(dirname "$0")/../lib.sh"
sim_require

step "router up"
sim_up sim-shell
addr=$SIM_ADDR

step "exec sh then a command"
sim_session_open "$addr"
sim_session_expect "(config)> "
sim_session_send_line "exec sh"
sim_session_expect "/ # "
sim_session_send_line 'echo "PATH=$PATH"'
sim_session_expect "PATH=/opt/sbin:/opt/bin:/usr/sbin:/usr/bin:/sbin:/bin"
sim_session_expect $'\r\n'

step "stty -echo turns echo off"
sim_session_send_line 'stty -echo; echo "ECHO""OFF"'
sim_session_expect "ECHOOFF"
sim_run 'echo hidden-typing'
expect_eq "$SIM_OUT" "hidden-typing"
sim_session_send_line 'echo "MARK""1"'
sim_session_expect "MARK1"
case $(sim_session_output) in *'echo "MARK""1"'*) fail "typed line echoed after stty -echo" ;; esac

step "a 1,000-character line and LF reach the reading program whole; byte 4 ends its input"
line=$(head -c 750 /dev/urandom | base64 -w 0)
[ ${#line} = 1000 ] || fail "test line is ${#line} characters"
sim_exec sim-shell rm -f /tmp/line
sim_session_send_line 'cat > /tmp/line; echo "__LINE__""END"$?'
# The shell has made the file once the command has started.
wait_until 10 sim_exec sim-shell test -e /tmp/line || fail "cat did not start"
sim_session_send_line "$line"
line_read() { [ "$(sim_exec sim-shell stat -c %s /tmp/line)" = 1001 ]; }
wait_until 10 line_read || fail "cat did not get the line: $(sim_exec sim-shell stat -c %s /tmp/line) bytes"
sim_session_send $'\004'
sim_session_expect "__LINE__END0"
expect_eq "$(sim_exec sim-shell cat /tmp/line)" "$line"
expect_eq "$(sim_exec sim-shell stat -c %s /tmp/line)" "1001"

step "Base64 upload framing into base64 -d"
tmp=$(mktemp -d /tmp/sim-shell.XXXXXX); sim_on_exit "rm -rf $tmp"
head -c 40000 /dev/urandom > "$tmp/data"
base64 -w 1000 "$tmp/data" > "$tmp/data.b64"
sim_exec sim-shell rm -f /opt/tmp/data
sim_session_send_line 'base64 -d > /opt/tmp/data || { cat > /dev/null; false; }; echo "__TRX__""END"$?'
wait_until 10 sim_exec sim-shell test -e /opt/tmp/data || fail "the decoder did not start"
while IFS= read -r l; do sim_session_send_line "$l"; done < "$tmp/data.b64"
# The terminal keeps the order: byte 4 ends the input after the last line.
sim_session_send $'\004'
sim_session_expect "__TRX__END0" 20
want=$(sha256sum "$tmp/data" | cut -d' ' -f1)
sim_run 'sha256sum /opt/tmp/data 2>/dev/null | cut -d'"' '"' -f1'
expect_eq "$SIM_OUT" "$want" "digest on the router"

step "the installer's tools are on the search path"
for t in base64 sha256sum ps awk grep sed cut head kill sleep mkdir chmod cat stty rm curl start-stop-daemon; do
  sim_run "command -v $t >/dev/null && ls /opt/bin/$t /opt/sbin/$t 2>/dev/null"
  case $SIM_OUT in /opt/*/"$t") ;; *) fail "$t is not in /opt/bin or /opt/sbin: '$SIM_OUT'" ;; esac
done
sim_run 'start-stop-daemon --help 2>&1 | grep -c -- "--output"'
[ "$SIM_OUT" -ge 1 ] 2>/dev/null || fail "start-stop-daemon without -O/--output: $SIM_OUT"
sim_run 'ps w | head -1'
expect_contains "$SIM_OUT" "PID"

step "ps w lists only the router's processes"
sim_run 'ps w'
expect_contains "$SIM_OUT" "/sim/init"
expect_contains "$SIM_OUT" "dropbear"
n=$(printf '%s\n' "$SIM_OUT" | grep -c '^ *[0-9]')
[ "$n" -lt 12 ] || fail "ps w lists $n processes: $SIM_OUT"
expect_not_contains "$SIM_OUT" "ctest"

step "curl reaches a server on 127.0.0.1:8090"
sim_run 'mkdir -p /tmp/www && echo hi > /tmp/www/index.html && busybox httpd -p 127.0.0.1:8090 -h /tmp/www && echo started'
expect_eq "$SIM_OUT" "started"
sim_run "curl -s -o /dev/null -w '%{http_code}' --max-time 5 http://127.0.0.1:8090/index.html"
expect_eq "$SIM_OUT" "200"
sim_run "curl -s -o /dev/null -w '%{http_code}' --max-time 5 http://127.0.0.1:8090/none"
expect_eq "$SIM_OUT" "404"
sim_run "curl -s -o /dev/null -w '%{http_code}' --max-time 5 -X POST -H 'X-A: b' -d @/tmp/line http://127.0.0.1:8090/x"
[[ $SIM_OUT =~ ^[0-9]{3}$ ]] || fail "curl POST printed '$SIM_OUT'"

step "exit in the shell ends the session"
sim_session_send_line "exit"
sim_session_wait_end 5 || fail "session still open after exit"

step "fault prompt-delay: the shell of a later exec sh prints each prompt that late"
sim_fault sim-shell prompt-delay 1500 >/dev/null || fail "fault prompt-delay 1500"
sim_session_open "$addr"
sim_session_expect "(config)> "
sim_session_send_line "exec sh"
sim_session_expect "/ # " 10
t0=$(date +%s%N)
sim_session_send_line 'stty -echo; echo "SLOW""1"'
sim_session_expect "SLOW1"
sim_session_expect "/ # " 10
elapsed=$(( ($(date +%s%N) - t0) / 1000000 ))
[ "$elapsed" -ge 1500 ] || fail "the prompt came ${elapsed} ms after the command was typed"
sim_session_send_line "exit"
sim_session_wait_end 5 || fail "session still open after exit"
sim_fault sim-shell prompt-delay off >/dev/null || fail "fault prompt-delay off"
sim_exec sim-shell test ! -e /sim/prompt-delay || fail "prompt-delay off left /sim/prompt-delay"
pass
