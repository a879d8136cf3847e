# A router that misbehaves, on purpose or not, and a local set-up that is
# odd: secrets stay secret on the router, router text reaches the operator
# escaped and bounded, a late answer is not taken for the next one, nothing
# unrelated is killed, and closed standard streams or odd ports do no harm.
# Router tools are replaced by wrappers in /opt/sbin, first on the router's
# search path.
#
# usage: hostile_router.sh INSTALLER SHORT_WAITS_INSTALLER
. "$(dirname "$0")/lib.sh"
SHORT_WAITS=${2:-}
e2e_start
[ -x "$SHORT_WAITS" ] || fail "no installer with short waits given"
sim_up h-bad
addr=$SIM_ADDR
link=torlen://import/h-bad

# wrap TOOL SCRIPT: /opt/sbin/TOOL runs SCRIPT (sh) with the tool's
# arguments; the real one stays in /opt/bin.
wrap() {
  printf '#!/bin/sh\n%s\n' "$2" | router_tool h-bad "$1"
}
unwrap() { sim_exec h-bad rm -f "/opt/sbin/$1"; }

step "the token never stands in a process's arguments; the body file is private"
# A body left over from an interrupted run, readable by all.
sim_exec h-bad sh -c 'echo stale > /opt/tmp/trx_import.json; chmod 0644 /opt/tmp/trx_import.json'
# The body reaches curl as an open descriptor (a link under /proc): its
# target is the file.
wrap curl 'for a; do case $a in @*) stat -L -c %a "${a#@}" >> /tmp/body-modes ;; esac; done
exec /opt/bin/curl "$@"'
# Every program the router's SSH sessions start is recorded with its
# arguments as it starts.  The recording does see arguments: a probe typed
# into a session of its own, a program that ends at once.
exec_watch h-bad
sim_shell_session "$addr"
sim_run '/bin/busybox true "X-Torlen-Token: probe"'
sim_session_close
probe_seen() { [ -n "$(exec_lines h-bad "X-Torlen-Token: probe")" ]; }
wait_until 10 probe_seen || fail "the recording of started programs missed the probe"
install -host "$addr" -password "$SIM_PASSWORD" -bundle "$link"
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
exec_watch_end h-bad
token=$(router_token h-bad)
[ -n "$token" ] || fail "no token on the router"
expect_eq "$(exec_lines h-bad "X-Torlen-Tok" "$token" "$link" | grep -vF "X-Torlen-Token: probe")" "" \
  "programs started with a secret in their arguments"
expect_eq "$(sim_exec h-bad cat /tmp/body-modes)" "600"
expect_eq "$(import_body_files h-bad)" ""
unwrap curl

step "router text in the error line is escaped and cut"
wrap curl 'case "$*" in *import-uri*) printf "\033]0;pwned\007\033[2J" ;; *) exec /opt/bin/curl "$@" ;; esac'
install -host "$addr" -password "$SIM_PASSWORD" -bundle "$link"
expect_eq "$STATUS" 1
expect_eq "$(err_without_key_notice)" '✗ импорт подписки: панель вернула код \x1b]0;pwned\a\x1b[2J'
wrap curl 'case "$*" in *import-uri*) head -c 3000000 /dev/zero | tr "\0" 5 ;; *) exec /opt/bin/curl "$@" ;; esac'
install -host "$addr" -password "$SIM_PASSWORD" -bundle "$link"
expect_eq "$STATUS" 1
expect_eq "$(err_without_key_notice)" "✗ импорт подписки: панель вернула код $(printf '5%.0s' $(seq 200)) …(обрезано)"
expect_eq "$(import_body_files h-bad)" "" "the body outlived an endless answer"

step "an import slower than the limit of an ordinary command still succeeds"
# The installer with short waits: 8 s for an ordinary command, 20 s for
# the import (the installer's own: 30 s and 75 s).
wrap curl 'case "$*" in *import-uri*) sleep 12 ;; esac; exec /opt/bin/curl "$@"'
INSTALLER=$SHORT_WAITS install -host "$addr" -password "$SIM_PASSWORD" -bundle "$link"
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
read_config h-bad
expect_eq "${CONF[subscription]-absent}" "$link" "config: $CONFIG"
unwrap curl

step "a token file of more than 512 token characters is no token"
sim_exec h-bad sh -c 'head -c 600 /dev/zero | tr "\0" A > /opt/etc/torlen/admin-token'
install -host "$addr" -password "$SIM_PASSWORD" -bundle ""
expect_eq "$STATUS" 1
expect_eq "$(err_without_key_notice)" "✗ не удалось прочитать admin-token"
sim_exec h-bad rm -f /opt/etc/torlen/admin-token

step "only the service's own process is stopped"
sim_exec h-bad sh -c 'mkdir -p /opt/var/log/torlen; touch /opt/var/log/torlen/keenetic.log
(exec tail -f /opt/var/log/torlen/keenetic.log </dev/null >/dev/null 2>&1 &); echo ok'
tail_pid=$(sim_exec h-bad sh -c 'pidof tail')
[ -n "$tail_pid" ] || fail "no tail on the router"
install -host "$addr" -password "$SIM_PASSWORD" -bundle ""
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
expect_eq "$(sim_exec h-bad sh -c "kill -0 $tail_pid && echo alive")" "alive" "the tail of the service's log"
sim_exec h-bad kill "$tail_pid"

step "closed standard output or error"
# Closed, the stream's number would go to the next file opened: the SSH
# socket, which would then receive the progress lines or the key notice.
for closed in stdout stderr; do
  rm -rf "$HOME/.config"   # a new key: the notice goes to standard error
  rc=0
  if [ $closed = stdout ]; then
    timeout -k 5 120 "$INSTALLER" -host "$addr" -password "$SIM_PASSWORD" -bundle "" \
      </dev/null 2>"$E2E_TMP/e" >&- || rc=$?
  else
    timeout -k 5 120 "$INSTALLER" -host "$addr" -password "$SIM_PASSWORD" -bundle "" \
      </dev/null >"$E2E_TMP/o" 2>&- || rc=$?
  fi
  expect_eq "$rc" 0 "$closed closed: $(cat "$E2E_TMP/e" "$E2E_TMP/o" 2>/dev/null)"
done

step "ports: a service name is the numbered port; a port with a blank is refused"
rm -rf "$HOME/.config"
install -host "$addr" -password "$SIM_PASSWORD" -bundle "" -port ssh
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
expect_eq "$(cut -d' ' -f1 "$HOME/.config/torlen-keenetic-installer/known_hosts")" "$addr"
install -host "$addr" -password "$SIM_PASSWORD" -bundle "" -port " 22"
expect_eq "$STATUS" 1
expect_eq "$ERR" "✗ SSH-подключение не удалось: address $addr: 22: invalid port (проверьте IP, что SSH включён и пароль верный)"$'\n'
pass
