#!/usr/bin/env bash
# --server openssh: Debian's sshd serves the same command interface and shell; --sshd-option
# lines decide what it offers; host keys, passwords and session faults act on it as on Dropbear;
# a line sshd refuses stops `up` with sshd's words and leaves nothing.
set -uo pipefail
. "$(dirname "$0")/../lib.sh"
sim_require

# dbclient_to ADDR ARGS...: an SSH command request ("show version") with extra dbclient ARGS;
# prints what came back.
dbclient_to() {
  local addr=$1 h; shift
  h=$(mktemp -d /tmp/sim-ssh.XXXXXX)
  HOME=$h DROPBEAR_PASSWORD=$SIM_PASSWORD timeout 10 dbclient -y "$@" "admin@$addr" "show version" </dev/null 2>&1
  rm -rf "$h"
}
# served_fingerprint ADDR: "TYPE SHA256:..." of the key the server presents.
served_fingerprint() {
  dbclient_to "$1" | sed -n 's/^(\([a-z0-9-]*\) fingerprint \(SHA256:[^)]*\)).*/\1 \2/p' | head -1
}

step "up --server openssh with sshd_config lines"
sim_up sim-ossh --server openssh --hostkey rsa --sshd-option 'Ciphers aes256-ctr' --sshd-option 'MACs hmac-sha1'
addr=$SIM_ADDR
banner=$(timeout 2 bash -c 'exec 3<>"/dev/tcp/$1/22"; IFS= read -r l <&3; echo "$l"' _ "$addr")
expect_contains "$banner" "SSH-2.0-OpenSSH_"
expect_contains "$(sim_exec sim-ossh ps w)" "sshd -D -e -f /etc/ssh/sshd_config"

step "the lines decide the algorithms"
expect_contains "$(dbclient_to "$addr" -c aes256-ctr -m hmac-sha1)" "release:"
expect_not_contains "$(dbclient_to "$addr" -c aes128-ctr -m hmac-sha1)" "release:" "a cipher left out"
expect_not_contains "$(dbclient_to "$addr" -c aes256-ctr -m hmac-sha2-256)" "release:" "a MAC left out"

step "the command interface, exec sh and the shell, as with Dropbear"
sim_session_open "$addr"
sim_session_expect "(config)> "
sim_session_send_line "frobnicate"
sim_session_expect "Command::Base error[7405600]: no such command: frobnicate."
sim_session_send_line "exec sh"
sim_session_expect "/ # "
sim_session_send_line 'stty -echo; echo "READY""-1"'
sim_session_expect "READY-1"
sim_run 'echo "$PATH"; command -v start-stop-daemon'
expect_eq "$SIM_OUT" $'/opt/sbin:/opt/bin:/usr/sbin:/usr/bin:/sbin:/bin\n/opt/sbin/start-stop-daemon'

step "hostkey: the key sshd presents; --new --type changes it, the open session goes on"
expect_eq "$(served_fingerprint "$addr")" "ssh-rsa $("$SIM_ROUTER" hostkey sim-ossh --fingerprint)"
expect_contains "$("$SIM_ROUTER" hostkey sim-ossh)" "ssh-rsa AAAA"
expect_ok "$SIM_ROUTER" hostkey sim-ossh --new --type ed25519
expect_eq "$(served_fingerprint "$addr")" "ssh-ed25519 $("$SIM_ROUTER" hostkey sim-ossh --fingerprint)"
sim_run 'echo still-here'
expect_eq "$SIM_OUT" "still-here"

step "kill-session ends the session; sshd keeps listening"
expect_ok "$SIM_ROUTER" fault sim-ossh kill-session
sim_session_wait_end 5 || fail "session still open"
sim_session_close
expect_contains "$(sim_ssh_cmd "$addr" "$SIM_PASSWORD" again)" "no such command: again."

step "passwd: the old password is refused, the new one works"
expect_ok "$SIM_ROUTER" passwd sim-ossh other-pass
expect_not_contains "$(sim_ssh_cmd "$addr" "$SIM_PASSWORD" "show version")" "release:"
expect_contains "$(sim_ssh_cmd "$addr" other-pass "show version")" "release:"

step "a line sshd refuses: up fails with sshd's words and leaves nothing"
out=$("$SIM_ROUTER" up sim-ossh-bad --owner $$ --server openssh --sshd-option 'Ciphers no-such-cipher' 2>&1) &&
  fail "up succeeded: $out"
expect_contains "$out" "Bad SSH2 cipher spec 'no-such-cipher'"
[ ! -e /run/ksim/sim-ossh-bad ] || fail "state of the failed router left"
ip netns list | grep -q '^ksim-sim-ossh-bad\b' && fail "namespace of the failed router left"

step "the options that belong to one server only"
expect_fail "$SIM_ROUTER" up sim-ossh-bad --sshd-option 'Ciphers aes256-ctr' 2>/dev/null
expect_fail "$SIM_ROUTER" up sim-ossh-bad --server openssh --window 65536 2>/dev/null
expect_fail "$SIM_ROUTER" up sim-ossh-bad --server openssh --mips 2>/dev/null
pass
