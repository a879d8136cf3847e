# A session cut at any moment of the import leaves no subscription body on
# the router's storage: the body's name goes before any of its bytes are
# written, and only the router shell's descriptor holds it, so the body
# ends with the shell.  Each cut comes while a tool that handles the body
# runs: a wrapper in /opt/sbin (first on the shell's search path) starts a
# program named cut-point there, and the router's session watcher kills
# every SSH session once it sees that program.
. "$(dirname "$0")/lib.sh"
e2e_start
sim_up c-cut
addr=$SIM_ADDR
secret=c-cut-secret
body=/opt/tmp/trx_import.json

printf '#!/bin/sh\nsleep 30\n' | router_tool c-cut cut-point

# wrap TOOL CONDITION: /opt/sbin/TOOL starts cut-point when CONDITION (sh,
# in the wrapper) holds, then runs the real tool.
wrap() {
  printf '#!/bin/sh\nif %s; then cut-point; fi\nexec /opt/bin/%s "$@"\n' "$2" "$1" | router_tool c-cut "$1"
}

# The body files on the router with their sizes; the files that hold the
# link anywhere under /opt and /tmp.
body_files() {
  sim_exec c-cut sh -c 'for f in /opt/tmp/trx_import.json /tmp/trx_import.json; do [ ! -e "$f" ] || echo "$f $(wc -c <"$f")"; done'
}
holding_link() { sim_exec c-cut sh -c "grep -rl $secret /opt /tmp 2>/dev/null"; }

# moment, tool, when it cuts, body files left (path and size), split by
# tabs.  The first moment comes before any byte of the body: its file, just
# made, is still empty, and the next run removes it.
T=$'\t'
rows=(
  "its name being removed${T}rm${T}[ \$# = 2 ] && [ \"\$2\" = $body ]${T}$body 0"
  "the body being written${T}base64${T}readlink /proc/\$\$/fd/1 | grep -q trx_import${T}"
  "its size being read${T}wc${T}readlink /proc/\$\$/fd/0 | grep -q trx_import${T}"
  "the body being posted${T}curl${T}case \"\$*\" in *import-uri*) true;; *) false;; esac${T}"
)
for row in "${rows[@]}"; do
  IFS=$T read -r moment tool when left <<<"$row"
  step "a cut while $moment"
  wrap "$tool" "$when"
  sim_fault c-cut kill-session-on cut-point >/dev/null || fail "kill-session-on"
  install -host "$addr" -password "$SIM_PASSWORD" -bundle "torlen://import/$secret"
  sim_exec c-cut rm -f "/opt/sbin/$tool"
  expect_eq "$STATUS" 1 "exit status; stdout: $OUT"
  wait_until 5 sim_exec c-cut test -e /run/sim-watch.fired || fail "no cut came"
  expect_contains "$ERR" "✗ импорт подписки: "
  expect_eq "$(body_files)" "$left" "body files"
  expect_eq "$(holding_link)" "" "files holding the link"
done
pass
