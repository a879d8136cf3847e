# The usage listing and an option error of the Windows build print exactly
# what the Linux build prints, apart from the program name in the header,
# with the same exit statuses.
. "$(dirname "$0")/lib.sh"
wine_start
[ -n "$LINUX_INSTALLER" ] && [ -x "$LINUX_INSTALLER" ] || fail "no Linux installer given to compare with"

# same_as_linux ARGS...: the .exe and the Linux build, given ARGS with no
# input, print the same to both streams and end with the same status.
same_as_linux() {
  local status out err
  install "$@"
  status=$STATUS out=$OUT err=$(err_without_program)
  local real=$INSTALLER
  INSTALLER=$LINUX_INSTALLER
  install "$@"
  INSTALLER=$real
  expect_eq "$status" "$STATUS" "exit status of $*"
  expect_eq "$out" "$OUT" "standard output of $*"
  expect_eq "$err" "$(err_without_program)" "standard error of $*"
}

step "usage listing"
same_as_linux -h
expect_eq "$STATUS" 0
expect_contains "$ERR" "-bundle string"

step "option errors"
same_as_linux -port
expect_eq "$STATUS" 2
same_as_linux -presets=может -host 1.2.3.4
same_as_linux --пароль секрет
expect_contains "$ERR" "пароль" "the unknown option is named in UTF-8"

step "the usage header names the program as Windows passed it"
install -h
expect_contains "$(printf '%s' "$ERR" | head -n 1)" "torlen-keenetic-installer.exe:"
pass
