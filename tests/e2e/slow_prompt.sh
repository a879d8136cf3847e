# A router shell that prints its prompt late (a PS1 that runs a command, here
# 300 ms of it): no prompt reaches what the installer reads, so a full
# installation with a link succeeds and every traced answer is the command's
# own output.
. "$(dirname "$0")/lib.sh"
e2e_start
sim_up e-slow-prompt --prompt-delay 300
addr=$SIM_ADDR
link=torlen://import/slow-prompt

step "a full installation with a link"
install -host "$addr" -password "$SIM_PASSWORD" -bundle "$link" -debug
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
token=$(router_token e-slow-prompt)
expect_eq "$OUT" "$(progress_until "$addr" all
printf '→ Импортирую подписку…\n→ Включаю пресеты заблокированных сервисов…\n'
final_report "$addr" "$token" imported)"$'\n'
read_config e-slow-prompt
expect_eq "${CONF[subscription]-absent}" "$link" "config: $CONFIG"
expect_eq "${CONF[auto_start]-absent}" true "config: $CONFIG"

step "no prompt in any traced answer"
expect_contains "$ERR" '[dbg] cmd='
expect_not_contains "$ERR" ' # '
expect_not_contains "$ERR" '\x1b[6n'
pass
