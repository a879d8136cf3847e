# Without /opt/tmp the import body goes to /tmp instead, the import succeeds
# from there, and the body (it holds the link) leaves no file behind.
. "$(dirname "$0")/lib.sh"
e2e_start
sim_up c-opttmp --no-opt-tmp
addr=$SIM_ADDR
link="torlen://import/c-opt-tmp?fallback=1"

step "install with a link"
install -host "$addr" -password "$SIM_PASSWORD" -bundle "$link" -debug
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
expect_eq "$OUT" "$(progress_until "$addr" all
  printf '→ Импортирую подписку…\n→ Включаю пресеты заблокированных сервисов…\n'
  final_report "$addr" "$(router_token c-opttmp)" imported)"$'\n'

step "the body went through /tmp"
read_config c-opttmp
expect_eq "${CONF[subscription]-absent}" "$link" "config: $CONFIG"
expect_eq "${CONF[auto_start]-absent}" true "config: $CONFIG"
trace=$(printf '%s' "$ERR" | grep -a 'trx_import')
b64=$(printf '{"uri":"%s"}' "$link" | base64 -w0 | wc -c)
expect_contains "$trace" 'rm -f /opt/tmp/trx_import.json && echo BODY_OPEN" -> out="" err=<nil>' "the body file cannot be made in /opt/tmp"
expect_contains "$trace" 'rm -f /tmp/trx_import.json && echo BODY_OPEN" -> out="BODY_OPEN' "the body file made in /tmp"
expect_eq "$(printf '%s\n' "$ERR" | grep -c '^\[dbg\] streamFile /proc/self/fd/3 ')" 1 "uploads of the body"
expect_contains "$ERR" "[dbg] streamFile /proc/self/fd/3 ($b64 b64) err=<nil>"$'\n' "the body uploaded"
expect_contains "$ERR" '-d @/proc/self/fd/3; else echo \"SHORT_BODY $n\"; fi; exec 3>&-" -> out="200"' "the import posts the /tmp body"
expect_eq "$(import_body_files c-opttmp)" ""
expect_fail sim_exec c-opttmp test -e /opt/tmp
pass
