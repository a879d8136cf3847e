#!/usr/bin/env bash
# Host keys (type, change), a router that stops answering, a slow link.
set -uo pipefail
. "$(dirname "$0")/../lib.sh"
sim_require

# served_fingerprint ADDR: "TYPE SHA256:..." of the key the router's SSH server presents.
served_fingerprint() {
  local h; h=$(mktemp -d /tmp/sim-ssh.XXXXXX)
  HOME=$h DROPBEAR_PASSWORD=$SIM_PASSWORD timeout 10 dbclient -y "admin@$1" "show version" </dev/null 2>&1 |
    sed -n 's/^(\([a-z0-9-]*\) fingerprint \(SHA256:[^)]*\)).*/\1 \2/p' | head -1
  rm -rf "$h"
}

# millis: the time in milliseconds.
millis() { echo $(( $(date +%s%N) / 1000000 )); }

step "ed25519 host key by default, the one the tool reports"
sim_up sim-net-a
a=$SIM_ADDR
fp1=$("$SIM_ROUTER" hostkey sim-net-a --fingerprint)
expect_eq "$(served_fingerprint "$a")" "ssh-ed25519 $fp1"
expect_contains "$("$SIM_ROUTER" hostkey sim-net-a)" "ssh-ed25519 AAAA"

step "hostkey --new: the router presents another key"
expect_ok "$SIM_ROUTER" hostkey sim-net-a --new
fp2=$("$SIM_ROUTER" hostkey sim-net-a --fingerprint)
[ "$fp1" != "$fp2" ] || fail "the key did not change"
expect_eq "$(served_fingerprint "$a")" "ssh-ed25519 $fp2"

step "hostkey --new --type rsa: a key of another type"
expect_ok "$SIM_ROUTER" hostkey sim-net-a --new --type rsa
expect_eq "$(served_fingerprint "$a")" "ssh-rsa $("$SIM_ROUTER" hostkey sim-net-a --fingerprint)"

step "up --hostkey ecdsa"
sim_up sim-net-b --hostkey ecdsa --window 65536
b=$SIM_ADDR
expect_eq "$(served_fingerprint "$b")" "ecdsa-sha2-nistp256 $("$SIM_ROUTER" hostkey sim-net-b --fingerprint)"
expect_contains "$(sim_exec sim-net-b ps w)" "-W 65536"

step "a session survives a key change (the listening server restarts, sessions go on)"
sim_shell_session "$a"
expect_ok "$SIM_ROUTER" hostkey sim-net-a --new --type ed25519
sim_run 'echo still-here'
expect_eq "$SIM_OUT" "still-here"

step "drop-on: the router stops answering, also inside an open session"
expect_ok "$SIM_ROUTER" fault sim-net-a drop-on
t0=$(millis)
if timeout 2 bash -c 'exec 3<>"/dev/tcp/$1/22"' _ "$a" 2>/dev/null; then fail "SSH connection opened while dropping"; fi
sim_session_send_line 'echo "AFTER""DROP"'
sleep 1.5
case $(sim_session_output) in *AFTERDROP*) fail "the session answered while dropping" ;; esac

step "drop-off: it answers again and the session goes on"
expect_ok "$SIM_ROUTER" fault sim-net-a drop-off
sim_session_expect "AFTERDROP" 15
expect_contains "$(sim_ssh_cmd "$a" "$SIM_PASSWORD" hello)" "no such command: hello."
sim_session_close

step "drop-sessions: an open session stalls for good and its shell lives on; new connections pass"
sim_shell_session "$a"
sim_run 'echo "$$"'
shell_pid=$SIM_OUT
[[ $shell_pid =~ ^[0-9]+$ ]] || fail "no shell number: '$shell_pid'"
expect_ok "$SIM_ROUTER" fault sim-net-a drop-sessions
sim_session_send_line 'echo "AFTER""DROPS"'
expect_contains "$(sim_ssh_cmd "$a" "$SIM_PASSWORD" hello)" "no such command: hello."
case $(sim_session_output) in *AFTERDROPS*) fail "the dropped session answered" ;; esac
# This end gives up; its closing never reaches the router.
sim_session_close
sleep 1
sim_exec sim-net-a kill -0 "$shell_pid" || fail "the dropped session's shell ended"
expect_ok "$SIM_ROUTER" fault sim-net-a drop-off

step "rate: a tbf limit slows both directions"
sim_exec sim-net-b sh -c 'head -c 48000 /dev/zero > /tmp/blob; busybox httpd -p 8091 -h /tmp' || fail "httpd"
t0=$(millis); curl -s -o /dev/null --max-time 20 "http://$b:8091/blob" || fail "download"; fast_down=$(( $(millis) - t0 ))
expect_ok "$SIM_ROUTER" fault sim-net-b rate 192
t0=$(millis); curl -s -o /dev/null --max-time 20 "http://$b:8091/blob" || fail "slow download"; slow_down=$(( $(millis) - t0 ))
[ "$slow_down" -ge 1200 ] || fail "download of 48000 bytes at 192 kbit/s took ${slow_down} ms"
[ "$fast_down" -lt "$slow_down" ] || fail "no slower with the limit ($fast_down ms, then $slow_down ms)"
( sim_exec sim-net-b sh -c 'busybox nc -l -p 8092 > /tmp/got' & )
# Listening once the router's table shows port 8092 (1F9C) in state 0A; a
# trial connection would take nc's only one.
listening() { sim_exec sim-net-b grep -qE ':1F9C [0-9A-F]+:0000 0A' /proc/net/tcp /proc/net/tcp6; }
wait_until 10 listening || fail "nc never listened on port 8092"
t0=$(millis)
head -c 48000 /dev/zero > "/dev/tcp/$b/8092" || fail "upload"
got_all() { [ "$(sim_exec sim-net-b stat -c %s /tmp/got 2>/dev/null)" = 48000 ]; }
wait_until 30 got_all || true
slow_up=$(( $(millis) - t0 ))
expect_eq "$(sim_exec sim-net-b stat -c %s /tmp/got)" "48000"
[ "$slow_up" -ge 1200 ] || fail "upload of 48000 bytes at 192 kbit/s took ${slow_up} ms"
expect_ok "$SIM_ROUTER" fault sim-net-b rate off
# 480,000 bytes would take 20 s at the old limit: a bound of 10 s holds on
# a loaded machine and still tells the two apart.
sim_exec sim-net-b sh -c 'head -c 480000 /dev/zero > /tmp/big' || fail "big blob"
t0=$(millis); curl -s -o /dev/null --max-time 30 "http://$b:8091/big" || fail "download"
[ $(( $(millis) - t0 )) -lt 10000 ] || fail "still slow after rate off"

step "up --rate: the limit is there from the start"
sim_up sim-net-c --rate 192
c=$SIM_ADDR
sim_exec sim-net-c sh -c 'head -c 48000 /dev/zero > /tmp/blob; busybox httpd -p 8091 -h /tmp' || fail "httpd"
t0=$(millis); curl -s -o /dev/null --max-time 20 "http://$c:8091/blob" || fail "download"
[ $(( $(millis) - t0 )) -ge 1200 ] || fail "not limited"

step "up --drop: the router never answers"
"$SIM_ROUTER" down sim-net-c
sim_up sim-net-c --drop
if timeout 2 bash -c 'exec 3<>"/dev/tcp/$1/22"' _ "$SIM_ADDR" 2>/dev/null; then fail "SSH connection opened while dropping"; fi
pass
