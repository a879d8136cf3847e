# The configuration stage's failures end the installation with their error
# line and status 1, and nothing after the failing step runs: an unusable
# token file, a refused import, a panel that does not answer.
#
# usage: configure_failures.sh INSTALLER SHORT_WAITS_INSTALLER
. "$(dirname "$0")/lib.sh"
SHORT_WAITS=${2:-}
e2e_start
[ -x "$SHORT_WAITS" ] || fail "no installer with short waits given"
sim_up c-fail
addr=$SIM_ADDR
link=torlen://import/c-fail

step "a token file without a usable token"
sim_exec c-fail sh -c 'mkdir -p /opt/etc/torlen && printf "short-token\n" >/opt/etc/torlen/admin-token'
install -host "$addr" -password "$SIM_PASSWORD" -bundle "$link"
expect_eq "$STATUS" 1 "exit status; stdout: $OUT"
expect_eq "$(err_without_key_notice)" "✗ не удалось прочитать admin-token"
expect_eq "$OUT" "$(progress_until "$addr" all)"$'\n' "no import and no report"
expect_eq "$(router_token c-fail)" "short-token" "the service kept the token file"
read_config c-fail
expect_eq "${CONF[subscription]-absent}" absent "config: $CONFIG"

step "an import the panel answers with 401"
sim_exec c-fail rm -f /opt/etc/torlen/admin-token   # the next service makes a fresh token
sim_fault c-fail import-status 401 >/dev/null || fail "cannot set the import status"
install -host "$addr" -password "$SIM_PASSWORD" -bundle "$link"
expect_eq "$STATUS" 1 "exit status; stdout: $OUT"
expect_eq "$ERR" "✗ импорт подписки: панель вернула код 401"$'\n'
expect_eq "$OUT" "$(progress_until "$addr" all)"$'\n'"→ Импортирую подписку…"$'\n' "no presets and no report"
read_config c-fail
expect_eq "${CONF[subscription]-absent}" absent "config: $CONFIG"
expect_eq "${CONF[catalog_synced]-absent}" absent "config: $CONFIG"
expect_eq "${CONF[split_policy]-absent}" absent "config: $CONFIG"
expect_eq "${CONF[auto_start]-absent}" false "config: $CONFIG"
expect_eq "$(import_body_files c-fail)" "" "the body holds the link"

step "a panel that does not answer while the service runs: the new version stays"
# curl is there but the panel never answers: every attempt times out.  The
# run installs over the one above; its service runs, so it is slow, not
# broken: nothing is rolled back, and the version kept before it stays the
# way back until a run confirms one.
# The installer with short waits gives the panel 6 s, a request each
# 100 ms (the installer's own: 60 s, each second; the same code).
printf '#!/bin/sh\necho 000\n' | router_tool c-fail curl
INSTALLER=$SHORT_WAITS install -host "$addr" -password "$SIM_PASSWORD" -bundle "$link"
sim_exec c-fail rm -f /opt/sbin/curl
expect_eq "$STATUS" 1 "exit status; stdout: $OUT"
expect_eq "$ERR" "✗ панель не поднялась: таймаут ожидания панели на :8090; новая версия службы работает и оставлена — откройте панель позже"$'\n'
expect_eq "$OUT" "$(progress_until "$addr" all)"$'\n'
expect_eq "$(sim_exec c-fail pidof torlen-keenetic)" "$(sim_exec c-fail cat /opt/var/run/torlen/torlen-keenetic.pid)" "the service that runs"
expect_eq "$(sim_exec c-fail sh -c 'ls /opt/bin/torlen-keenetic.* /tmp/torlen-install.* 2>/dev/null')" "/opt/bin/torlen-keenetic.old" "files left"
pass
