# What happens on the operator's side never cuts the work on the router
# short, and the link does not outlive a failed import: standard output a
# pipe whose reader has gone ("… | head -3"), and an import whose answer
# never comes.
#
# usage: operator_side.sh INSTALLER SHORT_WAITS_INSTALLER
. "$(dirname "$0")/lib.sh"
SHORT_WAITS=${2:-}
e2e_start
[ -x "$SHORT_WAITS" ] || fail "no installer with short waits given"
sim_up o-side
addr=$SIM_ADDR

step "standard output closed after three lines"
sim_exec o-side rm -f /opt/etc/torlen/admin-token
timeout -k 5 240 "$INSTALLER" -host "$addr" -password "$SIM_PASSWORD" -bundle " " \
  </dev/null 2>"$E2E_TMP/err" | head -3 >"$E2E_TMP/out"
codes=("${PIPESTATUS[@]}")
ERR=$(cat "$E2E_TMP/err")
expect_eq "${codes[0]}" 0 "the installer's status; stderr: $ERR"
expect_eq "$(err_without_key_notice)" "" "standard error"
expect_eq "$(cat "$E2E_TMP/out")" "$(progress_until "$addr" upload)" "what head read"
sim_exec o-side pidof torlen-keenetic >/dev/null || fail "the service does not run"
[ -n "$(router_token o-side)" ] || fail "the started service wrote no token"

step "an import that is never answered"
# curl on the router hangs on the import until long after the installer
# gave up: the installer with short waits gives the import 20 s (the
# installer's own wait is 75 s, the same code).
printf '#!/bin/sh\ncase "$*" in *import-uri*) exec sleep 300;; esac\nexec /opt/bin/curl "$@"\n' |
  router_tool o-side curl
INSTALLER=$SHORT_WAITS install -host "$addr" -password "$SIM_PASSWORD" -bundle "torlen://import/o-side-secret"
sim_exec o-side rm -f /opt/sbin/curl
expect_eq "$STATUS" 1 "exit status; stdout: $OUT"
expect_eq "$ERR" "✗ импорт подписки: таймаут ожидания ответа роутера"$'\n' "error line"
expect_eq "$OUT" "$(progress_until "$addr" all)"$'\n'"→ Импортирую подписку…"$'\n' "no report"
expect_eq "$(import_body_files o-side)" "" "body files left"
expect_eq "$(sim_exec o-side sh -c 'grep -rl o-side-secret /opt /tmp 2>/dev/null')" "" "files holding the link"
pass
