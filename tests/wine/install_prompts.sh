# The Windows installer under Wine asks for everything: the address, the
# password and a link answered through standard input, then a full
# installation whose link the service stores byte for byte, and the router's
# key stored under the Cyrillic profile folder.
. "$(dirname "$0")/lib.sh"
wine_start
sim_up w-prompts
addr=$SIM_ADDR
link='torlen://import/подписка-ё?b=1&c="q"\x%20'

step "install answering the three prompts"
printf '%s\n%s\n%s\n' "$addr" "$SIM_PASSWORD" "$link" >"$E2E_TMP/answers"
E2E_STDIN=$E2E_TMP/answers install
expect_eq "$STATUS" 0 "exit status; stdout: $OUT; stderr: $ERR"
prompts="Адрес роутера (IP): Пароль admin роутера: Ссылка подписки torlen://… (можно пропустить и импортировать в панели): "
token=$(router_token w-prompts)
expect_eq "$OUT" "$prompts$(progress_until "$addr" all
printf '→ Импортирую подписку…\n→ Включаю пресеты заблокированных сервисов…\n'
final_report "$addr" "$token" imported)"$'\n'

step "the key was announced and stored under %APPDATA% of the Cyrillic profile"
fp=$("$SIM_ROUTER" hostkey w-prompts --fingerprint)
expect_eq "$ERR" "Новый ключ SSH роутера $addr (ssh-ed25519 $fp) сохранён в $WINE_STORE; при следующих подключениях роутер должен предъявить этот же ключ
"
[ -f "$WINE_STORE_FILE" ] || fail "no file at $WINE_STORE_FILE; the prefix's users: $(ls "$WINEPREFIX/drive_c/users")"
expect_eq "$(cat "$WINE_STORE_FILE")" "$addr $("$SIM_ROUTER" hostkey w-prompts)"
expect_eq "$(ls -A "$(dirname "$WINE_STORE_FILE")")" "known_hosts
known_hosts.lock" "the store's folder"

step "the service holds the link, the presets and autostart"
read_config w-prompts
expect_eq "${CONF[subscription]-absent}" "$link" "config: $CONFIG"
expect_eq "${CONF[auto_start]-absent}" true "config: $CONFIG"
expect_eq "$(import_body_files w-prompts)" ""
pass
