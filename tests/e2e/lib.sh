# tests/e2e/lib.sh: the installer against simulated routers.  Sourced by every
# end-to-end script, which CTest calls as:  bash SCRIPT INSTALLER_BINARY
#
#   . "$(dirname "$0")/lib.sh"
#   e2e_start                         # root and prerequisites (or skip), a private HOME
#   sim_up e2e-xyz [router options]   # from sim/lib.sh; sets SIM_ADDR
#   install -host "$SIM_ADDR" -password "$SIM_PASSWORD" -bundle ""
#   expect_eq "$STATUS" 1; expect_eq "$ERR" "✗ ..."; expect_eq "$OUT" "..."
#   pass
#
# Router names must be unique across all scripts: the scripts run in parallel.

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
. "$E2E_DIR/../../sim/lib.sh"

INSTALLER=${1:-}
OUT=""      # standard output of the last install
ERR=""      # standard error of the last install
STATUS=""   # its exit status

e2e_start() {
  [ -n "$INSTALLER" ] && [ -x "$INSTALLER" ] || fail "no installer binary given"
  sim_require
  E2E_TMP=$(mktemp -d "/tmp/e2e-${SIM_TEST}.XXXXXX")
  sim_on_exit "rm -rf '$E2E_TMP'"
  # The installer keeps its known router keys under HOME: never the real one.
  export HOME=$E2E_TMP/home XDG_CONFIG_HOME=
  mkdir -p "$HOME"
}

# install ARGS...: runs the installer with standard input from $E2E_STDIN
# (default: none) and a time limit; sets OUT, ERR and STATUS.
install() {
  local rc=0
  timeout -k 5 "${E2E_LIMIT:-240}" "$INSTALLER" "$@" \
    <"${E2E_STDIN:-/dev/null}" >"$E2E_TMP/out" 2>"$E2E_TMP/err" || rc=$?
  OUT=$(cat "$E2E_TMP/out"; echo x); OUT=${OUT%x}
  ERR=$(cat "$E2E_TMP/err"; echo x); ERR=${ERR%x}
  STATUS=$rc
  [ "$rc" != 124 ] && [ "$rc" != 137 ] || fail "the installer hung (killed after ${E2E_LIMIT:-240} s); stdout: $OUT stderr: $ERR"
}

# Standard error without the one-line announcement of a first-seen host key.
err_without_key_notice() { printf '%s' "$ERR" | grep -v '^Новый ключ SSH роутера '; }

# The progress lines of a run that reaches the given stage (connect, check,
# upload or all), each with its line feed.  Inside "$(...)" the last line
# feed is lost: write it again after the substitution.
progress_until() {
  local host=$1 stage=$2 lines
  lines="→ Подключаюсь к роутеру $host…"$'\n'
  [ "$stage" = connect ] && { printf '%s' "$lines"; return; }
  lines+="→ Проверяю окружение (Entware/OPKG)…"$'\n'
  [ "$stage" = check ] && { printf '%s' "$lines"; return; }
  lines+="→ Загружаю клиент на роутер…"$'\n'
  [ "$stage" = upload ] && { printf '%s' "$lines"; return; }
  lines+="→ Устанавливаю службу…"$'\n'"→ Запускаю службу…"$'\n'
  printf '%s' "$lines"
}

# The router's admin token file, as the router holds it.
router_token() { sim_exec "$1" cat /opt/etc/torlen/admin-token | tr -d '\r\n'; }
