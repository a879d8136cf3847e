#!/usr/bin/env bash
# The private /opt is invisible from the host; two routers run side by side, each with SSH on
# port 22 and a server on 127.0.0.1:8090, and neither sees nor kills the other's processes.
set -uo pipefail
. "$(dirname "$0")/../lib.sh"
sim_require

step "two routers up"
sim_up sim-iso-a; a=$SIM_ADDR
sim_up sim-iso-b; b=$SIM_ADDR
[ "$a" != "$b" ] || fail "both routers have address $a"

step "the private /opt is invisible from the host"
sim_exec sim-iso-a sh -c 'mkdir -p /opt/etc/sim-probe && echo a > /opt/etc/sim-probe/file' || fail "write in /opt"
[ ! -e /opt/etc/sim-probe ] || fail "/opt/etc/sim-probe shows on the host"
if grep -E -q 'ksim-(root|opt|tmp|dev)' /proc/self/mountinfo; then fail "router mounts show on the host"; fi
expect_eq "$(sim_exec sim-iso-b sh -c 'cat /opt/etc/sim-probe/file 2>&1 || echo none' | tail -1)" "none" "router b sees a's /opt"
expect_eq "$(sim_exec sim-iso-a cat /opt/etc/sim-probe/file)" "a"

step "/tmp is private too"
sim_exec sim-iso-a sh -c 'echo x > /tmp/sim-probe' || fail "write in /tmp"
[ ! -e /tmp/sim-probe ] || fail "/tmp/sim-probe shows on the host"

step "both answer SSH on port 22"
expect_contains "$(sim_ssh_cmd "$a" "$SIM_PASSWORD" nothing-a)" "no such command: nothing-a."
expect_contains "$(sim_ssh_cmd "$b" "$SIM_PASSWORD" nothing-b)" "no such command: nothing-b."

step "both serve 127.0.0.1:8090 at once"
for r in a b; do
  sim_exec "sim-iso-$r" sh -c "mkdir -p /tmp/www && echo router-$r > /tmp/www/id && busybox httpd -p 127.0.0.1:8090 -h /tmp/www" ||
    fail "httpd on router $r"
done
expect_eq "$(sim_exec sim-iso-a curl -s --max-time 5 http://127.0.0.1:8090/id)" "router-a"
expect_eq "$(sim_exec sim-iso-b curl -s --max-time 5 http://127.0.0.1:8090/id)" "router-b"

step "each sees only its own processes"
sim_exec sim-iso-a sh -c 'sleep 300 >/dev/null 2>&1 &' || fail "background sleep on a"
sim_exec sim-iso-b sh -c 'sleep 301 >/dev/null 2>&1 &' || fail "background sleep on b"
pa=$(sim_exec sim-iso-a ps w)
pb=$(sim_exec sim-iso-b ps w)
expect_contains "$pa" "sleep 300"; expect_not_contains "$pa" "sleep 301"
expect_contains "$pb" "sleep 301"; expect_not_contains "$pb" "sleep 300"
expect_contains "$(printf '%s\n' "$pa" | awk '$1 == 1')" "/sim/init" "PID 1 of router a"

step "killing by name on one router leaves the other's process alone"
sim_exec sim-iso-a sh -c 'P=$(ps w | grep "sleep 30" | grep -v grep | awk "{print \$1}" | head -1); [ -n "$P" ] && kill -9 "$P"' ||
  fail "kill on a"
# Gone once its parent has reaped it.
sleep_gone() { ! sim_exec sim-iso-a ps w | grep -q "sleep 300"; }
wait_until 10 sleep_gone || fail "sleep 300 still runs on a: $(sim_exec sim-iso-a ps w)"
expect_contains "$(sim_exec sim-iso-b ps w)" "sleep 301"

step "exec passes the exit status"
sim_exec sim-iso-a sh -c 'exit 7'; rc=$?
expect_eq "$rc" 7

step "one router down, the other still answers"
"$SIM_ROUTER" down sim-iso-a || fail "down a"
expect_contains "$(sim_ssh_cmd "$b" "$SIM_PASSWORD" still-b)" "no such command: still-b."
expect_eq "$("$SIM_ROUTER" exec sim-iso-a true 2>&1; echo "rc=$?")" $'sim/router: router \'sim-iso-a\' is not up\nrc=125'
pass
