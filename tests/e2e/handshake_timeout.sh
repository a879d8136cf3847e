# A port that takes the TCP connection but never speaks SSH: the handshake
# and login have their own bound, after which the connection stage fails
# with its worded error and status 1.  The script's installer
# (torlen-keenetic-installer-short-limits) bounds the handshake to 3 s and
# the TCP connection to 2 s; the installer's own limits are the same code
# with 60 s and 15 s.
#
# usage: handshake_timeout.sh INSTALLER SHORT_LIMITS_INSTALLER
. "$(dirname "$0")/lib.sh"
INSTALLER=${2:-}
e2e_start
sim_up t-hs
# nc's input stays open (and empty) while sleep runs: the connection is
# neither answered nor closed.
sim_exec t-hs sh -c '(sleep 300 | busybox nc -l -p 2222 >/dev/null 2>&1 &); echo ok' >/dev/null
# Listening once the router's table shows port 2222 (08AE) in state 0A;
# a trial connection would take nc's only one.
listening() { sim_exec t-hs grep -qE ':08AE [0-9A-F]+:0000 0A' /proc/net/tcp /proc/net/tcp6; }
wait_until 10 listening || fail "nc never listened on port 2222"

step "a silent port"
t0=$SECONDS
E2E_LIMIT=30 install -host "$SIM_ADDR" -port 2222 -password "$SIM_PASSWORD" -bundle " "
took=$((SECONDS - t0))
expect_eq "$STATUS" 1
expect_eq "$ERR" "✗ SSH-подключение не удалось: SSH-рукопожатие с $SIM_ADDR:2222 не удалось: сервер не ответил на приветствие SSH (проверьте IP, что SSH включён и пароль верный)"$'\n'
# Ended by the handshake's bound, not before it and not much after.
[ "$took" -ge 3 ] && [ "$took" -lt 15 ] || fail "took $took s"
pass
