# Sessions that end at each moment of an installation, one row each: the
# run names the stage it was in and ends at once, the router keeps one
# whole service (the old one, untouched, when the cut came before the
# swap), and the next run completes and clears what the cut run left.
#
# usage: session_cut.sh INSTALLER [ROW...]    (default: every row, in order)
. "$(dirname "$0")/lib.sh"
e2e_start
shift
# A run of chosen rows has a router of its own name: it may run beside the
# whole table (another build tree's).
R=s-cut
[ $# = 0 ] || R=s-cut-rows
sim_up $R
addr=$SIM_ADDR
size=$(gzip -dc "$E2E_DIR/../../assets/torlen-keenetic.gz" | wc -c)

# hold_decoder PATH BYTES: the decoder that writes PATH stops after BYTES
# bytes and waits there (for the session's end), whatever the load on this
# machine; a decoder that writes elsewhere runs as it is.
hold_decoder() {
  printf '#!/bin/sh\ncase $(/opt/bin/readlink /proc/$$/fd/1) in\n  %s) /opt/bin/base64 "$@" | { /opt/bin/head -c %s; exec /opt/bin/sleep 600; } ;;\n  *) exec /opt/bin/base64 "$@" ;;\nesac\n' "$1" "$2" |
    router_tool $R base64
}

# The rows: a key, the moment, what is slowed (or -), the fault that ends
# the session, the progress line the run reaches (progress_until), the
# error line.  A session ended at a file's size ends while the decoder that
# writes the file is held at that size.  The first row runs on a router
# with nothing installed yet; the others reinstall over what it has.
rows=(
  "fresh|the first upload of the executable|-|kill-session-at /opt/bin/torlen-keenetic.new $((size / 2))|upload|✗ заливка бинаря: сессия закрыта"
  "upload|the executable's upload|-|kill-session-at /opt/bin/torlen-keenetic.new $((size / 2))|upload|✗ заливка бинаря: сессия закрыта"
  "script|the init script's upload|-|kill-session-at /opt/etc/init.d/.S99torlen.new 100|upload|✗ заливка init-скрипта: сессия закрыта"
  "checksum|the checksum|sha256sum|kill-session-on sha256sum|upload|✗ проверка контрольной суммы: сессия закрыта"
  "install|the service's folders|mkdir|kill-session-on mkdir|upload|✗ установка службы: сессия закрыта"
  "swap|the swap|-|kill-session-on sleep|all|✗ запуск службы: сессия закрыта"
  "panel|the panel wait|curl|kill-session-on curl|all|✗ панель не поднялась: сессия закрыта"
)

only=("$@")
for row in "${rows[@]}"; do
  IFS='|' read -r key what tool fault stage error <<<"$row"
  if [ ${#only[@]} -gt 0 ] && [[ " ${only[*]} " != *" $key "* ]]; then continue; fi
  if [ "$key" != fresh ] && [ -z "$(sim_exec $R pidof torlen-keenetic)" ]; then
    step "an installation for the cuts to come"
    install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
    expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
  fi

  step "the session cut during $what"
  before=$(sim_exec $R pidof torlen-keenetic || true)
  [ "$tool" = - ] || slow_tool $R "$tool"
  case $fault in
    kill-session-at\ *) read -r _ path bytes <<<"$fault"; hold_decoder "$path" "$bytes"; tool=base64 ;;
  esac
  # shellcheck disable=SC2086
  sim_fault $R $fault >/dev/null || fail "could not arm: $fault"
  # A lost session must end the run long before any of its own waits would.
  E2E_LIMIT=60 install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
  sim_fault $R kill-session-off >/dev/null 2>&1 || true
  [ "$tool" = - ] || sim_exec $R rm -f "/opt/sbin/$tool"
  expect_eq "$(sim_exec $R cat /run/sim-watch.fired 2>/dev/null)" "fired" "$what: the session kill went off"
  expect_eq "$STATUS" 1 "$what: exit status; stdout: $OUT"
  expect_contains "$OUT" "$(progress_until "$addr" "$stage")" "$what: progress lines"
  expect_eq "$(err_without_key_notice)" "$error" "$what: the error line"
  if [ "$key" = fresh ]; then
    # Only the partial upload is left (the next run clears it).
    expect_eq "$(sim_exec $R sh -c 'ls -d /opt/bin/torlen-keenetic* /opt/etc/init.d/*torlen* 2>/dev/null')" \
      /opt/bin/torlen-keenetic.new "$what: the service's files after a cut first run"
    expect_eq "$(sim_exec $R pidof torlen-keenetic)" "" "$what: a service running"
  else
    expect_whole $R "cut during $what"
    [ "$stage" != upload ] || expect_eq "$(sim_exec $R pidof torlen-keenetic)" "$before" "$what: the old service, untouched"
  fi

  step "the run after the cut during $what"
  install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
  expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
  expect_whole $R "the run after the cut during $what"
  expect_eq "$(run_leftovers $R)" "" "files left after the run that followed the cut during $what"
done
pass
