#!/usr/bin/env bash
# Tearing routers down leaves no process, mount, namespace, link, rule or folder behind: after
# `down`, after a test that ends by TERM or INT (its trap), and after a test killed with SIGKILL
# (then `gc`, which every `up` runs, clears its routers). The checks follow this test's own
# routers by identity, so routers of other tests running at the same time do not disturb them.
set -uo pipefail
. "$(dirname "$0")/../lib.sh"
sim_require

declare -A REC=()

# record NAME: remember what router NAME is made of while it runs.
record() {
  local name=$1 st=/run/ksim/$1 pid ns hif
  read -r pid _ < "$st/init.pid" || fail "no init.pid for $name"
  REC[$name.pid]=$pid
  REC[$name.upid]=$(cat "$st/unshare.pid")
  REC[$name.ns]=$(readlink /proc/"$pid"/ns/{mnt,pid,uts,net} | tr '\n' ' ')
  hif=$(. "$st/config"; echo "$HOST_IF")
  REC[$name.hif]=$hif
  REC[$name.ifindex]=$(cat "/sys/class/net/$hif/ifindex")
  REC[$name.idx]=$(. "$st/config"; echo "$IDX")
  [ -n "${REC[$name.ns]}" ] && [ -n "${REC[$name.ifindex]}" ] || fail "cannot record $name"
}

# leftovers NAME: prints what is left of router NAME; nothing when it is all gone.
leftovers() {
  local name=$1 p want
  local all_ns; all_ns=$(readlink /proc/[0-9]*/ns/{mnt,pid,uts,net} 2>/dev/null | sort -u)
  for want in ${REC[$name.ns]}; do
    grep -qx "$want" <<<"$all_ns" && echo "a process in $want"
  done
  for p in "${REC[$name.pid]}" "${REC[$name.upid]}"; do
    if [ -e "/proc/$p" ] && grep -q "$name" "/proc/$p/cmdline" 2>/dev/null; then echo "process $p"; fi
  done
  ip netns list 2>/dev/null | grep -q "^ksim-$name\b" && echo "netns ksim-$name"
  grep -q "/run/netns/ksim-$name " /proc/self/mountinfo && echo "mount /run/netns/ksim-$name"
  ip -o link show 2>/dev/null | grep -q "^${REC[$name.ifindex]}: " && echo "link index ${REC[$name.ifindex]}"
  [ -e "/run/ksim/$name" ] && echo "state /run/ksim/$name"
  [ "$(cat "/run/ksim/.idx/${REC[$name.idx]}/name" 2>/dev/null)" = "$name" ] && echo "claim ${REC[$name.idx]}"
  grep -E -q 'ksim-(root|opt|tmp)' /proc/self/mountinfo && echo "router mounts on the host"
  grep -l -s -e "[_]stage1.$name\b" /proc/[0-9]*/cmdline | sed 's/^/process: /'
  return 0
}

# all_gone NAME...: wait up to 5 s until nothing is left of the routers.
all_gone() {
  local i n left
  for i in $(seq 1 50); do
    left=""
    for n in "$@"; do left+=$(leftovers "$n"); done
    [ -z "$left" ] && return 0
    sleep 0.1
  done
  echo "$left" >&2
  return 1
}

tmp=$(mktemp -d /tmp/sim-teardown.XXXXXX); sim_on_exit "rm -rf $tmp"
sim_mips_program wait > "$tmp/wait"

step "two routers with every kind of fault, a session and a service, then down"
sim_up sim-td-a --rate 512 --no-exec-payload --opt-size 65536
record sim-td-a
sim_up sim-td-b --hostkey rsa
record sim-td-b
expect_ok "$SIM_ROUTER" fault sim-td-b drop-on
expect_ok "$SIM_ROUTER" fault sim-td-b drop-off
expect_ok "$SIM_ROUTER" fault sim-td-b kill-session-at /opt/tmp/never 10
expect_ok "$SIM_ROUTER" fault sim-td-a import-status 401
expect_ok "$SIM_ROUTER" fault sim-td-b rate 1000
expect_ok "$SIM_ROUTER" fault sim-td-a drop-on
expect_ok "$SIM_ROUTER" hostkey sim-td-b --new
sim_exec sim-td-b sh -c 'cat > /opt/bin/svc && chmod 755 /opt/bin/svc &&
  start-stop-daemon -S -b -m -p /opt/var/run/svc.pid -x /opt/bin/svc -O /opt/var/log/svc.log' < "$tmp/wait" ||
  fail "service"
sim_exec sim-td-b sh -c 'sleep 600 >/dev/null 2>&1 &' || fail "sleep"
sim_shell_session "$(sim_addr sim-td-b)"
sim_session_send_line 'cat > /opt/tmp/hang'
"$SIM_ROUTER" down sim-td-a || fail "down a"
"$SIM_ROUTER" down sim-td-b || fail "down b"
sim_session_wait_end 5 || fail "session still open after down"
sim_session_close
all_gone sim-td-a sim-td-b || fail "leftovers after down"

step "a --mips router and an OpenSSH router, each with a session and a service, then down"
sim_up sim-td-m --mips
record sim-td-m
sim_up sim-td-o --server openssh --sshd-option 'Ciphers aes128-ctr'
record sim-td-o
for r in sim-td-m sim-td-o; do
  sim_exec "$r" sh -c 'cat > /opt/bin/svc && chmod 755 /opt/bin/svc &&
    start-stop-daemon -S -b -m -p /opt/var/run/svc.pid -x /opt/bin/svc -O /opt/var/log/svc.log' < "$tmp/wait" ||
    fail "service on $r"
done
expect_ok "$SIM_ROUTER" fault sim-td-m kill-session-on never-runs
sim_shell_session "$(sim_addr sim-td-o)"
sim_session_send_line 'cat > /opt/tmp/hang'
"$SIM_ROUTER" down sim-td-m || fail "down m"
"$SIM_ROUTER" down sim-td-o || fail "down o"
sim_session_wait_end 5 || fail "session still open after down"
sim_session_close
all_gone sim-td-m sim-td-o || fail "leftovers after down"

step "down is idempotent"
expect_ok "$SIM_ROUTER" down sim-td-a
expect_ok "$SIM_ROUTER" down sim-td-none

# The child test: a router, a process in it, an open session; then it waits (interruptibly).
cat > "$tmp/child.sh" <<CHILD
. "$SIM_LIB_DIR/lib.sh"
sim_up "\$1"
sim_exec "\$1" sh -c 'sleep 600 >/dev/null 2>&1 &'
sim_shell_session "\$SIM_ADDR"
echo ready > "$tmp/ready-\$1"
sleep 600 &
echo \$! > "$tmp/sleep-\$1"
sim_on_exit "kill \$!"
wait
CHILD

# start_child NAME: run the child test in the background until it is ready; sets $child.
start_child() {
  TMPDIR=$tmp bash "$tmp/child.sh" "$1" > "$tmp/child.log" 2>&1 &
  child=$!
  local i
  for i in $(seq 1 100); do [ -e "$tmp/ready-$1" ] && break; sleep 0.1; done
  [ -e "$tmp/ready-$1" ] || fail "child did not get ready: $(cat "$tmp/child.log")"
  record "$1"
}

set -m                                       # background jobs keep SIGINT
for sig in TERM INT; do
  step "a test ended by $sig tears its routers down"
  start_child "sim-td-${sig,,}"
  kill -"$sig" "$child"
  wait "$child" 2>/dev/null
  all_gone "sim-td-${sig,,}" || fail "leftovers after $sig"
done

step "a test killed with SIGKILL: gc clears its routers"
# A name of this run's own: .collected keeps the names of earlier runs.
killed=sim-td-kill-$$
start_child "$killed"
kill -KILL "$child"
wait "$child" 2>/dev/null
kill "$(cat "$tmp/sleep-$killed")" 2>/dev/null
# The router outlives its test until a gc takes it: this one, or that of
# another test's `up` (every `up` runs gc) since the kill.
"$SIM_ROUTER" gc 2>/dev/null || fail "gc"
all_gone "$killed" || fail "leftovers after gc"
grep -qx "$killed" "$STATE_ROOT/.collected" 2>/dev/null ||
  fail "$killed went, but no gc took it: $(tail -n 5 "$STATE_ROOT/.collected" 2>/dev/null)"
set +m

step "a slow down and a gc at once: a router made on the freed index keeps its network"
# The down is still waiting for its router's processes when another up's gc
# finds the router's PID 1 gone and takes it; the next up gets the freed
# index, and the down, ending afterwards, must not delete that router's link.
sim_up sim-td-slow
read -r slow_pid slow_start < "$STATE_ROOT/sim-td-slow/init.pid" || fail "no init.pid for sim-td-slow"
slow_pid1_gone() { ! proc_alive "$slow_pid" "$slow_start"; }
KSIM_DOWN_PAUSE=3 "$SIM_ROUTER" down sim-td-slow 2>/dev/null &
slow_down=$!
wait_until 10 slow_pid1_gone || fail "the down did not end sim-td-slow's PID 1"
"$SIM_ROUTER" gc 2>/dev/null || fail "gc"
sim_up sim-td-next
wait "$slow_down" || fail "the slow down"
addr_of_next=$(ip netns exec ksim-sim-td-next ip -4 -o addr show dev eth0 2>&1) ||
  fail "sim-td-next lost its eth0: $addr_of_next"
expect_contains "$addr_of_next" " $SIM_ADDR/24 " "sim-td-next's address"
expect_ok sim_exec sim-td-next true
pass
