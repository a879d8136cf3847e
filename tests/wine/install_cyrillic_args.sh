# Everything on the command line, in Cyrillic where it can be: a router
# whose password is Cyrillic and a link with Cyrillic letters, quotes and
# blanks.  Windows hands programs the command line in UTF-16; the installer
# must not lose a letter on the way to the router.
. "$(dirname "$0")/lib.sh"
wine_start
password='Пароль-Ёж 1'
sim_up w-cyrargs --password "$password"
addr=$SIM_ADDR
link='torlen://import/Ключ?имя="Иван Петров"&x=\ё'

step "install with the password and the link as arguments"
install -host "$addr" -password "$password" -bundle "$link" -presets=false
expect_eq "$STATUS" 0 "exit status; stdout: $OUT; stderr: $ERR"
token=$(router_token w-cyrargs)
expect_eq "$OUT" "$(progress_until "$addr" all
printf '→ Импортирую подписку…\n'
final_report "$addr" "$token" imported)"$'\n'
expect_eq "$(err_without_key_notice)" ""

step "the service holds the link byte for byte"
read_config w-cyrargs
expect_eq "${CONF[subscription]-absent}" "$link" "config: $CONFIG"
expect_eq "${CONF[catalog_synced]-absent}" absent "presets were switched off: $CONFIG"

step "a password that differs in one Cyrillic letter is refused"
install -host "$addr" -password 'Пароль-Еж 1' -bundle " "
expect_eq "$STATUS" 1 "exit status; stderr: $ERR"
expect_eq "$ERR" "✗ SSH-подключение не удалось: вход отклонён: неверный пароль пользователя admin (проверьте IP, что SSH включён и пароль верный)
"
pass
