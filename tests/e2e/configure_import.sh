# A subscription link full of characters that JSON must escape and that a
# shell would act on reaches the service exactly as typed (trimmed), the
# presets and autostart follow, and the debug trace shows neither the admin
# token nor the link.
. "$(dirname "$0")/lib.sh"
e2e_start
sim_up c-import
addr=$SIM_ADDR

# Quote, backslash, tab and Cyrillic for JSON; command substitutions, a list,
# a pipe and redirections for a shell: each would leave a pwned-* file.
link='torlen://import/ссылка?b=1&c="q"\x'$'\t''$(touch${IFS}/tmp/pwned-1)`touch pwned-2`;touch pwned-3 '\''x'\''&&touch pwned-4|touch pwned-5>pwned-6'
blanks_before=$'  \xc2\xa0\t'    # the no-break space counts as white space too
blanks_after=$' \r\n'

imported_run() {
  printf '%s' "$(progress_until "$addr" all)"$'\n'
  printf '→ Импортирую подписку…\n→ Включаю пресеты заблокированных сервисов…\n'
  final_report "$addr" "$(router_token c-import)" imported
}

step "install with a link"
install -host "$addr" -password "$SIM_PASSWORD" -bundle "$blanks_before$link$blanks_after"
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
expect_eq "$OUT" "$(imported_run)"$'\n'
expect_eq "$(err_without_key_notice)" ""

step "the service holds the link, the presets and autostart"
read_config c-import
expect_eq "${CONF[subscription]-absent}" "$link" "config: $CONFIG"
expect_eq "${CONF[catalog_synced]-absent}" true "config: $CONFIG"
expect_eq "${CONF[split_policy]-absent}" "$POLICY" "config: $CONFIG"
expect_eq "${CONF[auto_start]-absent}" true "config: $CONFIG"

step "nothing of the link is left or run on the router"
expect_eq "$(import_body_files c-import)" ""
stray=$(sim_exec c-import find / \( -path /proc -o -path /sys -o -path /dev \) -prune -o -name '*pwned*' -print)
expect_eq "$stray" "" "files made by shell syntax in the link"

step "install again with -debug"
fresh_config c-import
install -host "$addr" -password "$SIM_PASSWORD" -bundle " $link " -debug
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
expect_eq "$OUT" "$(imported_run)"$'\n' "standard output with -debug"
read_config c-import
expect_eq "${CONF[subscription]-absent}" "$link" "config: $CONFIG"

step "the trace shows the exchange but not the token or the link"
token=$(router_token c-import)
[ ${#token} -ge 20 ] || fail "no token on the router: '$token'"
expect_contains "$ERR" "[dbg] cmd="
expect_contains "$ERR" "[dbg] streamFile /opt/bin/torlen-keenetic.new ("
expect_contains "$ERR" 'rm -f /opt/tmp/trx_import.json && echo BODY_OPEN" -> out="BODY_OPEN' "the body file opened in /opt/tmp"
expect_contains "$ERR" "[dbg] streamFile /proc/self/fd/3 ("
expect_contains "$ERR" '-d @/proc/self/fd/3; else echo \"SHORT_BODY $n\"; fi; exec 3>&-" -> out="200"' "the import command in the trace"
expect_contains "$ERR" 'X-Torlen-Token: ***' "the token header masked"
expect_not_contains "$ERR" "$token" "admin token in the trace"
expect_not_contains "$ERR" "ссылка" "the link in the trace"
expect_not_contains "$ERR" "pwned" "the link in the trace"
expect_not_contains "$ERR" '{"uri' "the import body in the trace"
expect_not_contains "$ERR" '{\"uri' "the import body in the trace"
expect_eq "$(import_body_files c-import)" ""
pass
