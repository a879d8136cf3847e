# A port that takes the TCP connection but never speaks SSH: the handshake
# and login have their own bound of 60 s, after which the connection stage
# fails with its worded error and status 1.
. "$(dirname "$0")/lib.sh"
e2e_start
sim_up t-hs
# nc's input stays open (and empty) while sleep runs: the connection is
# neither answered nor closed.
sim_exec t-hs sh -c '(sleep 300 | busybox nc -l -p 2222 >/dev/null 2>&1 &); echo ok' >/dev/null

step "a silent port"
t0=$SECONDS
E2E_LIMIT=120 install -host "$SIM_ADDR" -port 2222 -password "$SIM_PASSWORD" -bundle " "
took=$((SECONDS - t0))
expect_eq "$STATUS" 1
expect_eq "$ERR" "✗ SSH-подключение не удалось: SSH-рукопожатие с $SIM_ADDR:2222 не удалось: сервер не ответил на приветствие SSH (проверьте IP, что SSH включён и пароль верный)"$'\n'
# Bounded, and not by the 15 s of the TCP connection.
[ "$took" -ge 55 ] && [ "$took" -lt 110 ] || fail "took $took s"
pass
