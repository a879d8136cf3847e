# Once the link is imported, the presets and the autostart edit are
# best-effort: a session lost during either, or a catalogue sync the panel
# fails, still ends with the final report and its token (status 0), with one
# warning line per failed step on standard error.
. "$(dirname "$0")/lib.sh"
e2e_start
sim_up b-effort
addr=$SIM_ADDR
link=torlen://import/b-effort

# wrap TOOL SCRIPT: /opt/sbin/TOOL (before /opt/bin on the search path) runs
# SCRIPT, then the real /opt/bin/TOOL with the same arguments and input.
wrap() {
  printf '#!/bin/sh\n%s\nexec /opt/bin/%s "$@"\n' "$2" "$1" | router_tool b-effort "$1"
}
# A program that waits, named so that a session killer can wait for it.
holder() {
  printf '#!/bin/sh\nsleep 20\n' | router_tool b-effort "$1"
}
unwrap() { sim_exec b-effort rm -f /opt/sbin/curl /opt/sbin/sed /opt/sbin/hold-sync /opt/sbin/hold-edit; }

# The report of an imported run after the given warnings (standard error).
expect_reported() {
  local warnings=$1
  expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
  expect_eq "$OUT" "$(progress_until "$addr" all)"$'\n'"→ Импортирую подписку…"$'\n'"→ Включаю пресеты заблокированных сервисов…"$'\n'"$(final_report "$addr" "$(router_token b-effort)" imported)"$'\n' "report with the token"
  expect_eq "$(err_without_key_notice)" "$warnings" "warnings"
  sim_exec b-effort pidof torlen-keenetic >/dev/null || fail "the service does not run"
}

# The rows: what each does to the router before the run.
setup_presets() {     # the session ends while the catalogue sync runs
  holder hold-sync
  wrap curl 'case "$*" in *split-catalog/sync*) hold-sync;; esac'
  sim_fault b-effort kill-session-on hold-sync
}
setup_autostart() {   # the session ends during the autostart edit
  holder hold-edit
  wrap sed hold-edit
  sim_fault b-effort kill-session-on hold-edit
}
setup_sync_error() {  # the sync fails, the shell stays usable
  # curl -s -w prints 000 and nothing else when it reaches nothing.
  wrap curl 'case "$*" in *split-catalog/sync*) printf 000; exit 7;; esac'
}

# row NAME SYNCED POLICY AUTOSTART [WARNING...]: the run after setup_NAME, and
# the service's configuration after it.
row() {
  local name=$1 synced=$2 pol=$3 autostart=$4; shift 4
  local warnings=""
  [ $# = 0 ] || warnings=$(printf '%s\n' "$@")
  step "$name"
  sim_exec b-effort sh -c '[ ! -x /opt/etc/init.d/S99torlen ] || /opt/etc/init.d/S99torlen stop' >/dev/null
  fresh_config b-effort
  "setup_${name//-/_}" >/dev/null || fail "cannot prepare the router"
  install -host "$addr" -password "$SIM_PASSWORD" -bundle "$link"
  sim_fault b-effort kill-session-off >/dev/null
  unwrap
  expect_reported "$warnings"
  read_config b-effort
  expect_eq "${CONF[subscription]-absent}" "$link" "config: $CONFIG"
  expect_eq "${CONF[catalog_synced]-absent}" "$synced" "config: $CONFIG"
  expect_eq "${CONF[split_policy]-absent}" "$pol" "config: $CONFIG"
  expect_eq "${CONF[auto_start]-absent}" "$autostart" "config: $CONFIG"
  expect_eq "$(import_body_files b-effort)" "" "the body holds the link"
}

#   name        synced  policy     autostart  warnings
row presets     absent  absent     false \
  "⚠ пресеты не включены: сессия закрыта — включите их в панели" \
  "⚠ автозапуск не включён: сессия закрыта — включите его в панели"
row autostart   true    "$POLICY"  false \
  "⚠ автозапуск не включён: сессия закрыта — включите его в панели"
row sync-error  absent  "$POLICY"  true \
  "⚠ пресеты не включены: синхронизация каталога: панель вернула код 000 — включите их в панели"
pass
