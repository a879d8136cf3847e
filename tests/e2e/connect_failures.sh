# Connections that fail: a wrong password, a port where nothing listens, a host
# given with its own port, a router whose host key changed after the first
# connection, and a key store that cannot be read.  Each prints only the
# first progress line, then the connection error with the hint its cause
# calls for, and exits with status 1.
. "$(dirname "$0")/lib.sh"
e2e_start
sim_up f-conn
addr=$SIM_ADDR
hint="(проверьте IP, что SSH включён и пароль верный)"
store=$HOME/.config/torlen-keenetic-installer/known_hosts

# expect_dial_failure HOST INNER [HINT]: the last run stopped at the
# connection with INNER, followed by HINT (by default the password hint).
expect_dial_failure() {
  expect_eq "$STATUS" 1 "exit status; stderr: $ERR"
  expect_eq "$OUT" "$(progress_until "$1" connect)
"
  expect_eq "$(err_without_key_notice)" "✗ SSH-подключение не удалось: $2${3- $hint}"
}

step "wrong password"
install -host "$addr" -password "not-$SIM_PASSWORD" -bundle " "
expect_dial_failure "$addr" "вход отклонён: неверный пароль пользователя admin"
old_fp=$("$SIM_ROUTER" hostkey f-conn --fingerprint)
expect_eq "$ERR" "Новый ключ SSH роутера $addr (ssh-ed25519 $old_fp) сохранён в $store; при следующих подключениях роутер должен предъявить этот же ключ
✗ SSH-подключение не удалось: вход отклонён: неверный пароль пользователя admin $hint
" "the key is stored before the login is refused"
expect_eq "$(cat "$store")" "$addr $("$SIM_ROUTER" hostkey f-conn)"

step "nothing listens on the port"
install -host "$addr" -port 2222 -password "$SIM_PASSWORD" -bundle " "
expect_dial_failure "$addr" "подключение к $addr:2222: соединение отклонено"

step "host given with a port"
install -host "$addr:22" -password "$SIM_PASSWORD" -bundle " "
expect_dial_failure "$addr:22" "address $addr:22:22: too many colons in address"

# key_refusal PRESENTED: the refusal of a presented key ("TYPE SHA256:...")
# against the ed25519 key stored on line 1.
key_refusal() {
  printf '%s' "ключ SSH роутера $addr не совпадает с сохранённым: роутер предъявил $1, а в $store:1 записан другой ключ (ssh-ed25519 $old_fp). Возможно, на этом адресе чужое устройство. Если роутер сбрасывали или его ключ сменили намеренно, удалите строку 1 из $store и запустите установщик снова"
}

step "changed host key of the same type"
stored=$(cat "$store")
"$SIM_ROUTER" hostkey f-conn --new >/dev/null || fail "hostkey --new failed"
new_fp=$("$SIM_ROUTER" hostkey f-conn --fingerprint)
[ "$new_fp" != "$old_fp" ] || fail "the router kept its key"
install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
# The refusal says what to do about the key; a password is beside the point.
expect_dial_failure "$addr" "$(key_refusal "ssh-ed25519 $new_fp")" ""
expect_eq "$ERR" "✗ SSH-подключение не удалось: $(key_refusal "ssh-ed25519 $new_fp")
" "no notice of a new key"

step "host key of another type"
"$SIM_ROUTER" hostkey f-conn --new --type rsa >/dev/null || fail "hostkey --new --type rsa failed"
install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
expect_dial_failure "$addr" "$(key_refusal "ssh-rsa $("$SIM_ROUTER" hostkey f-conn --fingerprint)")" ""
expect_eq "$(cat "$store")" "$stored" "refused keys are not stored"

step "a key store that cannot be read"
mv "$store" "$store.saved"
ln -s known_hosts "$store"
install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
expect_dial_failure "$addr" "не удалось прочитать $store: Too many levels of symbolic links" \
  " (это хранилище ключей SSH роутеров на вашем компьютере: проверьте владельца и права файла и его каталога, ссылки на него и что диск доступен на запись и на нём есть место)"
pass
