# What fleets and operators run besides an installation: the dry run
# (-check) changes nothing on the router and fails where an installation
# would; a rerun with -update leaves a current service running as it was;
# -json puts one object on standard output, on success and on failure;
# -uninstall removes the service, again and again, also from a router that
# never had it, and an installation after it works.
. "$(dirname "$0")/lib.sh"
e2e_start
command -v jq >/dev/null || fail "jq is missing (scripts/setup test installs it)"
R=fm-main
sim_up $R
addr=$SIM_ADDR
pw=$SIM_PASSWORD

# The router's files under /opt and /tmp (type and mode, size and digest of
# each file, the target of each link), then its processes but the SSH
# server's and this listing's own.  The service's log is named alone: the
# service may note the status request that the dry run and the rerun make.
router_state() {
  sim_exec "$1" sh -c '
    find /opt /tmp | sort | while IFS= read -r f; do
      if [ -L "$f" ]; then echo "L $f -> $(readlink "$f")"
      elif [ "$f" = /opt/var/log/torlen/keenetic.log ]; then echo "F $f"
      elif [ -f "$f" ]; then echo "F $f $(stat -c "%a %s" "$f") $(md5sum <"$f" | cut -c1-32)"
      else echo "$(stat -c "%F %a" "$f") $f"; fi
    done
    ps w | grep -v -e dropbear -e "ps w" -e "find /opt" -e grep'
}

# json_field FILTER: jq's raw answer for the last run's standard output,
# which must be one JSON object and nothing else.
json_field() {
  jq -r "$1" <<<"$OUT" 2>/dev/null || fail "no $1 in the JSON result: $OUT"
}
expect_one_json_line() {
  expect_eq "$(printf '%s' "$OUT" | wc -l)" 1 "standard output is one line: $OUT"
  jq -e 'type == "object"' <<<"$OUT" >/dev/null 2>&1 || fail "standard output is not a JSON object: $OUT"
}

files_gone() {
  local left
  left=$(sim_exec $R sh -c 'for f in /opt/bin/torlen-keenetic /opt/bin/torlen-keenetic.new /opt/bin/torlen-keenetic.old /opt/etc/init.d/S99torlen /opt/etc/init.d/.S99torlen.new /opt/etc/init.d/.S99torlen.old /opt/etc/init.d/.torlen-swap /opt/var/run/torlen /tmp/torlen-install.lock /tmp/torlen-install.swap /opt/tmp/trx_import.json /tmp/trx_import.json; do [ ! -e $f ] && [ ! -L $f ] || echo $f; done')
  expect_eq "$left" "" "files left after the removal"
  expect_eq "$(sim_exec $R pidof torlen-keenetic)" "" "the service's process after the removal"
}

step "a removal from a router that never had the service"
install -host "$addr" -password "$pw" -uninstall
expect_eq "$STATUS" 0 "stderr: $ERR"
expect_eq "$OUT" "→ Подключаюсь к роутеру $addr…
→ Проверяю окружение (Entware/OPKG)…
→ Удаляю службу…

✅ Torlen на роутере не установлен — удалять нечего.
"
install -host "$addr" -password "$pw" -uninstall -json
expect_eq "$STATUS" 0 "stderr: $ERR"
expect_one_json_line
expect_eq "$(json_field .status)" absent
expect_eq "$(json_field .changed)" false

step "the dry run on a router without the service changes nothing"
before=$(router_state $R)
install -host "$addr" -password "$pw" -check -json
expect_eq "$STATUS" 0 "stdout: $OUT stderr: $ERR"
expect_one_json_line
expect_eq "$(json_field .status)" checked
expect_eq "$(json_field .service.installed)" false
expect_eq "$(json_field .changed)" false
expect_contains "$ERR" "→ Сверяю установленную службу со встроенной…" "progress lines on standard error"
expect_eq "$(router_state $R)" "$before" "the router after the dry run"

step "an installation, then the dry run on the installed router"
install -host "$addr" -password "$pw" -bundle " "
expect_eq "$STATUS" 0 "stderr: $ERR"
token=$(router_token $R)
wait_until 30 swap_done $R || fail "the swap script still runs"
pid=$(sim_exec $R pidof torlen-keenetic)
[ -n "$pid" ] || fail "no service after the installation"
before=$(router_state $R)
install -host "$addr" -password "$pw" -check
expect_eq "$STATUS" 0 "stdout: $OUT stderr: $ERR"
expect_eq "$OUT" "→ Подключаюсь к роутеру $addr…
→ Проверяю окружение (Entware/OPKG)…
→ Сверяю установленную службу со встроенной…

✅ Проверка пройдена: установку на этот роутер можно выполнить. На роутере ничего не изменено.
   Служба установлена: программа совпадает со встроенной (SHA-256), скрипт запуска совпадает; служба работает, панель отвечает.
   Установка переустановит службу и перезапустит её; с -update служба останется как есть.
"
expect_eq "$(router_state $R)" "$before" "the router after the dry run (files and processes)"

step "a rerun with -update leaves the current service running"
install -host "$addr" -password "$pw" -bundle " " -update
expect_eq "$STATUS" 0 "stderr: $ERR"
expect_eq "$OUT" "→ Подключаюсь к роутеру $addr…
→ Проверяю окружение (Entware/OPKG)…
→ Сверяю установленную службу со встроенной…

✅ Готово! На роутере уже эта версия Torlen, и она работает: служба не переустанавливалась и не перезапускалась.
   Панель:      http://$addr:8090/
   Admin-token: $token
   Подписка не импортирована — откройте панель и вставьте ссылку torlen://…
"
expect_eq "$(sim_exec $R pidof torlen-keenetic)" "$pid" "the service's process after the rerun"
expect_eq "$(router_state $R)" "$before" "the router after the rerun"
install -host "$addr" -password "$pw" -bundle " " -update -json
expect_eq "$STATUS" 0 "stderr: $ERR"
expect_one_json_line
expect_eq "$(json_field .status)" current
expect_eq "$(json_field .changed)" false
expect_eq "$(json_field .token)" "$token"
expect_eq "$(json_field .panel)" "http://$addr:8090/"
expect_eq "$(json_field .error)" null
expect_eq "$(sim_exec $R pidof torlen-keenetic)" "$pid" "the service's process after the JSON rerun"

step "with -update, a changed service is reinstalled"
sim_exec $R sh -c 'printf "\n# changed\n" >>/opt/etc/init.d/S99torlen'
install -host "$addr" -password "$pw" -bundle " " -update -json
expect_eq "$STATUS" 0 "stderr: $ERR"
expect_eq "$(json_field .status)" installed
expect_eq "$(json_field .changed)" true
[ "$(sim_exec $R pidof torlen-keenetic)" != "$pid" ] || fail "the service was not restarted"
expect_eq "$(sim_exec $R sh -c 'tail -c 10 /opt/etc/init.d/S99torlen')" "$(router_script S99torlen | tail -c 10)"

step "the JSON result of a failure"
install -host "$addr" -password "wrong-$RANDOM" -bundle " " -json
expect_eq "$STATUS" 1
expect_one_json_line
expect_eq "$(json_field .status)" failed
expect_eq "$(json_field .error.kind)" refused
expect_eq "$(json_field .error.text)" "SSH-подключение не удалось: вход отклонён: неверный пароль пользователя admin (проверьте IP, что SSH включён и пароль верный)"
expect_eq "$(json_field .changed)" false
expect_eq "$(json_field .token)" null
expect_contains "$ERR" "✗ SSH-подключение не удалось: вход отклонён" "the error line stays on standard error"
install -host "$addr" -json
expect_eq "$STATUS" 1
expect_one_json_line
expect_eq "$(json_field .error.kind)" input
expect_eq "$(json_field .error.text)" "нужны адрес роутера и пароль"
expect_not_contains "$OUT" "Пароль" "the prompts are not on standard output"

step "a removal, twice, keeps the configuration"
install -host "$addr" -password "$pw" -uninstall
expect_eq "$STATUS" 0 "stderr: $ERR"
expect_eq "$OUT" "→ Подключаюсь к роутеру $addr…
→ Проверяю окружение (Entware/OPKG)…
→ Удаляю службу…

✅ Готово! Torlen удалён с роутера.
   Настройки службы и admin-token оставлены в /opt/etc/torlen (удалить и их: -uninstall -purge).
"
files_gone
expect_eq "$(router_token $R)" "$token" "the token kept"
install -host "$addr" -password "$pw" -uninstall -json
expect_eq "$STATUS" 0 "stderr: $ERR"
expect_eq "$(json_field .status)" absent
expect_eq "$(json_field .changed)" false

step "an installation after the removal"
install -host "$addr" -password "$pw" -bundle " "
expect_eq "$STATUS" 0 "stderr: $ERR"
expect_eq "$OUT" "$(progress_until "$addr" all)"$'\n'"$(final_report "$addr" "$token")"$'\n'

step "a removal with -purge takes the configuration too"
install -host "$addr" -password "$pw" -uninstall -purge -json
expect_eq "$STATUS" 0 "stderr: $ERR"
expect_eq "$(json_field .status)" removed
expect_eq "$(json_field .purged)" true
files_gone
expect_eq "$(sim_exec $R sh -c 'ls -d /opt/etc/torlen /opt/var/lib/torlen /opt/var/log/torlen 2>/dev/null')" ""

step "the dry run where an installation would fail"
sim_up fm-noopt --no-opt-bin
install -host "$SIM_ADDR" -password "$pw" -check
expect_eq "$STATUS" 1
expect_eq "$(err_without_key_notice)" "✗ на роутере не найден Entware (/opt). Включите OPKG в веб-панели Keenetic (Управление → Приложения → OPKG, нужен USB-накопитель), затем запустите установщик снова"
sim_up fm-nocurl --no-curl
before=$(router_state fm-nocurl)
install -host "$SIM_ADDR" -password "$pw" -check -json
expect_eq "$STATUS" 1
expect_eq "$(json_field .status)" failed
expect_eq "$(json_field .error.text)" "на роутере не хватает программ: curl. Установите их: opkg update && opkg install curl — и запустите установщик снова"
expect_eq "$(router_state fm-nocurl)" "$before" "the router after the failed dry run"
pass
