# A router with Entware passes the environment check and the whole
# installation runs through to the report, without a link.
. "$(dirname "$0")/lib.sh"
e2e_start
sim_up e2e-pass

step "install without a link"
install -host "$SIM_ADDR" -password "$SIM_PASSWORD" -bundle " "
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
token=$(router_token e2e-pass)
expect_eq "$OUT" "$(progress_until "$SIM_ADDR" all)

✅ Готово! Torlen установлен на роутер.
   Панель:      http://$SIM_ADDR:8090/
   Admin-token: $token
   Подписка не импортирована — откройте панель и вставьте ссылку torlen://…
"
expect_eq "$(err_without_key_notice)" ""

step "the session ended on the router"
dropbears() { sim_exec e2e-pass ps w | grep -c '[d]ropbear'; }
one_dropbear() { [ "$(dropbears)" = 1 ]; }
wait_until 10 one_dropbear || expect_eq "$(dropbears)" 1 "only the listening Dropbear is left"
pass
