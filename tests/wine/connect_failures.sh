# Failures under Wine, worded as on Linux: a wrong password, a port where
# nothing listens, a changed host key (the stored key under the Cyrillic
# profile folder named in the refusal), and a router without Entware.
. "$(dirname "$0")/lib.sh"
wine_start
sim_up w-conn
addr=$SIM_ADDR
hint="(проверьте IP, что SSH включён и пароль верный)"

# expect_dial_failure INNER [HINT]: the last run stopped at the connection
# with INNER, followed by HINT (by default the password hint).
expect_dial_failure() {
  expect_eq "$STATUS" 1 "exit status; stderr: $ERR"
  expect_eq "$OUT" "$(progress_until "$addr" connect)
" "stdout; stderr: $ERR"
  expect_eq "$(err_without_key_notice)" "✗ SSH-подключение не удалось: $1${2- $hint}"
}

step "wrong password"
install -host "$addr" -password "not-$SIM_PASSWORD" -bundle " "
expect_dial_failure "вход отклонён: неверный пароль пользователя admin"
old_fp=$("$SIM_ROUTER" hostkey w-conn --fingerprint)
expect_eq "$(cat "$WINE_STORE_FILE")" "$addr $("$SIM_ROUTER" hostkey w-conn)" "the key is stored before the login is refused"

step "nothing listens on the port"
install -host "$addr" -port 2222 -password "$SIM_PASSWORD" -bundle " "
expect_dial_failure "подключение к $addr:2222: соединение отклонено"

step "changed host key"
stored=$(cat "$WINE_STORE_FILE")
"$SIM_ROUTER" hostkey w-conn --new >/dev/null || fail "hostkey --new failed"
new_fp=$("$SIM_ROUTER" hostkey w-conn --fingerprint)
install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
expect_dial_failure "ключ SSH роутера $addr не совпадает с сохранённым: роутер предъявил ssh-ed25519 $new_fp, а в $WINE_STORE:1 записан другой ключ (ssh-ed25519 $old_fp). Возможно, на этом адресе чужое устройство. Если роутер сбрасывали или его ключ сменили намеренно, удалите строку 1 из $WINE_STORE и запустите установщик снова" ""
expect_eq "$(cat "$WINE_STORE_FILE")" "$stored" "refused keys are not stored"

step "router without Entware"
sim_up w-noent --no-opt-bin
install -host "$SIM_ADDR" -password "$SIM_PASSWORD" -bundle " "
expect_eq "$STATUS" 1 "exit status; stderr: $ERR"
expect_eq "$OUT" "$(progress_until "$SIM_ADDR" check)
" "stdout; stderr: $ERR"
expect_eq "$(err_without_key_notice)" "✗ на роутере не найден Entware (/opt). Включите OPKG в веб-панели Keenetic (Управление → Приложения → OPKG, нужен USB-накопитель), затем запустите установщик снова"
expect_eq "$(sim_exec w-noent ls -A /opt)" "" "no file written under /opt"
pass
