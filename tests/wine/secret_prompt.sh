# The prompts on a console under Wine (a pseudo-terminal gives the program a
# console there): the password is not echoed, echo is back for the next
# prompt, Cyrillic typed at the console arrives intact, the window waits for
# Enter before it closes (Wine's console belongs to the installer alone, as
# after a double click), and Ctrl-C at the password ends with status 130.
. "$(dirname "$0")/lib.sh"
wine_start
dialog() { python3 "$(dirname "$0")/pty_dialog.py" "$@"; }
transcript=$E2E_TMP/transcript

step "three prompts answered at the console, then the pause"
rc=0
dialog "$transcript" \
  --expect "Адрес роутера (IP):" --send '127.0.0.1\r' \
  --expect "Пароль admin роутера:" --send 'секрет-Ёж\r' \
  --expect "Ссылка подписки torlen://… (можно пропустить и импортировать в панели):" \
  --send 'ссылка-видна\r' \
  --expect "✗ SSH-подключение не удалось: подключение к 127.0.0.1:1: соединение отклонено" \
  --expect "Нажмите Enter, чтобы закрыть окно…" --send '\r' \
  -- "$INSTALLER" -port 1 || rc=$?
expect_eq "$rc" 1 "exit status; transcript: $(cat "$transcript")"
screen=$(cat "$transcript")
expect_contains "$screen" "127.0.0.1" "the address is echoed"
expect_not_contains "$screen" "секрет" "the password is echoed"
expect_not_contains "$screen" "Ёж" "part of the password is echoed"
expect_contains "$screen" "ссылка-видна" "echo is back after the password"

step "Ctrl-C at the password prompt"
rc=0
dialog "$transcript" \
  --expect "Пароль admin роутера:" --send 'полови' --send '\x03' \
  -- "$INSTALLER" -host 127.0.0.1 -port 1 || rc=$?
expect_eq "$rc" 130 "exit status; transcript: $(cat "$transcript")"
expect_not_contains "$(cat "$transcript")" "полови" "typed part of the password is echoed"
expect_not_contains "$(cat "$transcript")" "Нажмите Enter" "an interrupted run waits"
pass
