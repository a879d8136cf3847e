# The Windows installer under Wine asks for everything: the address, the
# password and a link answered through standard input, then a full
# installation whose link the service stores byte for byte, and the router's
# key stored under the Cyrillic profile folder.  A link of 5,000 bytes pasted
# at the console arrives whole: Wine's console keeps no line limit of its
# own (a Linux terminal keeps 4,095 bytes).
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

step "a 5,000-byte link pasted at the console arrives whole"
long=$(printf 'torlen://import/ж%04982d' 0)
[ "$(printf '%s' "$long" | wc -c)" = 5000 ] || fail "the test link is not 5,000 bytes"
rc=0
python3 "$(dirname "$0")/pty_dialog.py" "$E2E_TMP/transcript" \
  --expect "Ссылка подписки torlen://… (можно пропустить и импортировать в панели):" \
  --send "$long\r" --expect "Нажмите Enter, чтобы закрыть окно…" --send '\r' \
  -- "$INSTALLER" -host "$addr" -password "$SIM_PASSWORD" || rc=$?
expect_eq "$rc" 0 "exit status; transcript: $(tail -c 2000 "$E2E_TMP/transcript")"
read_config w-prompts
expect_eq "${CONF[subscription]-absent}" "$long" "config: $CONFIG"
pass
