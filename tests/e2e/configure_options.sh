# What the subscription block does follows the link and the options: no link
# (left empty at the prompt, or blanks only) means no import, no presets and no
# autostart; with a link, -presets and -autostart each switch their own step.
. "$(dirname "$0")/lib.sh"
e2e_start
sim_up c-options
addr=$SIM_ADDR
link=torlen://import/c-options

# expect_config SUBSCRIPTION CATALOG_SYNCED SPLIT_POLICY AUTO_START ("absent"
# for a member the service must not have).
expect_config() {
  read_config c-options
  expect_eq "${CONF[subscription]-absent}" "$1" "subscription; config: $CONFIG"
  expect_eq "${CONF[catalog_synced]-absent}" "$2" "catalog_synced; config: $CONFIG"
  expect_eq "${CONF[split_policy]-absent}" "$3" "split_policy; config: $CONFIG"
  expect_eq "${CONF[auto_start]-absent}" "$4" "auto_start; config: $CONFIG"
}

step "no link, answered at the prompts"
printf '%s\n%s\n\n' "$addr" "$SIM_PASSWORD" >"$E2E_TMP/answers"
E2E_STDIN=$E2E_TMP/answers install
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
token=$(router_token c-options)
prompts="Адрес роутера (IP): Пароль admin роутера: Ссылка подписки torlen://… (можно пропустить и импортировать в панели): "
expect_eq "$OUT" "$prompts$(progress_until "$addr" all; final_report "$addr" "$token")"$'\n'
expect_eq "$(err_without_key_notice)" ""
expect_config absent absent absent false

step "a link of blanks only"
install -host "$addr" -password "$SIM_PASSWORD" -bundle "   "
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
expect_eq "$OUT" "$(progress_until "$addr" all; final_report "$addr" "$token")"$'\n'
expect_eq "$ERR" ""
expect_config absent absent absent false

import_line="→ Импортирую подписку…"
presets_line="→ Включаю пресеты заблокированных сервисов…"
# options | progress lines of the subscription block | catalog_synced split_policy auto_start
cases=(
  "-presets=false|$import_line|absent absent true"
  "-autostart=false|$import_line"$'\n'"$presets_line|true $POLICY false"
  "-presets=false -autostart=false|$import_line|absent absent false"
)
for c in "${cases[@]}"; do
  opts=${c%%|*}; rest=${c#*|}; lines=${rest%|*}; want=${rest##*|}
  step "a link with $opts"
  fresh_config c-options
  # shellcheck disable=SC2086  # the options are separate words
  install -host "$addr" -password "$SIM_PASSWORD" -bundle "$link" $opts
  expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
  expect_eq "$OUT" "$(progress_until "$addr" all)"$'\n'"$lines"$'\n'"$(final_report "$addr" "$token" imported)"$'\n'
  expect_eq "$ERR" ""
  read -r synced split auto <<<"$want"
  expect_config "$link" "$synced" "$split" "$auto"
  expect_eq "$(router_token c-options)" "$token" "the token kept over a re-installation"
done
pass
