#!/usr/bin/env bash
# --mips: the router's Dropbear, its shell and every applet in /opt/bin are Debian's mipsel
# programs run by qemu; the command interface, the shell, host keys, passwords and faults behave
# as in the default mode.
set -uo pipefail
. "$(dirname "$0")/../lib.sh"
sim_require

# elf_machine NAME PATH: "ELF32 LE machine N" of the program PATH inside router NAME.
elf_machine() {
  local h; h=$(sim_exec "$1" cat "$2" | head -c 20 | od -An -tu1 | tr -s ' \n' ' ')
  set -- $h
  [ "$1 $2 $3 $4" = "127 69 76 70" ] || { echo "not ELF"; return; }
  echo "ELF$(( $5 * 32 )) $([ "$6" = 1 ] && echo LE || echo BE) machine $(( ${19} + 256 * ${20} ))"
}
# served_fingerprint ADDR: "TYPE SHA256:..." of the key the server presents.
served_fingerprint() {
  local h; h=$(mktemp -d /tmp/sim-ssh.XXXXXX)
  HOME=$h DROPBEAR_PASSWORD=$SIM_PASSWORD timeout 10 dbclient -y "admin@$1" "show version" </dev/null 2>&1 |
    sed -n 's/^(\([a-z0-9-]*\) fingerprint \(SHA256:[^)]*\)).*/\1 \2/p' | head -1
  rm -rf "$h"
}

step "up --mips: Dropbear, the firmware's and Entware's BusyBox are MIPS32 little-endian"
sim_up sim-mips --mips
addr=$SIM_ADDR
for p in /usr/sbin/dropbear /bin/busybox /opt/bin/busybox; do
  expect_eq "$(elf_machine sim-mips "$p")" "ELF32 LE machine 8" "$p"
done
procs=$(sim_exec sim-mips ps w)
expect_contains "$procs" "mipsel-binfmt-P /usr/sbin/dropbear"
expect_contains "$(printf '%s\n' "$procs" | awk '$1 == 1')" "mipsel-binfmt-P /bin/busybox"

step "the command interface and exec sh; the shell is the mipsel BusyBox"
sim_session_open "$addr"
sim_session_expect "(config)> "
sim_session_send_line "show version"
sim_session_expect "release:"
sim_session_send_line "exec sh"
sim_session_expect "/ # "
sim_session_send_line 'stty -echo; echo "READY""-1"'
sim_session_expect "READY-1"
sim_run 'uname -m; command -v start-stop-daemon; command -v base64'
expect_eq "$SIM_OUT" $'mips\n/opt/sbin/start-stop-daemon\n/opt/bin/base64'
sim_run 'ps w | grep "[b]in/sh"'
expect_contains "$SIM_OUT" "mipsel-binfmt-P /bin/sh"

step "Base64 framing into base64 -d and sha256sum, run by the mipsel BusyBox"
tmp=$(mktemp -d /tmp/sim-mips.XXXXXX); sim_on_exit "rm -rf $tmp"
head -c 30000 /dev/urandom > "$tmp/data"
sim_exec sim-mips rm -f /opt/tmp/data
sim_session_send_line 'base64 -d > /opt/tmp/data || { cat > /dev/null; false; }; echo "__TRX__""END"$?'
wait_until 30 sim_exec sim-mips test -e /opt/tmp/data || fail "the decoder did not start"
base64 -w 1000 "$tmp/data" >&"$SIM_SESS_FD"
# The terminal keeps the order: byte 4 ends the input after the last line.
sim_session_send $'\004'
sim_session_expect "__TRX__END0" 30
sim_run 'sha256sum /opt/tmp/data | cut -d" " -f1'
expect_eq "$SIM_OUT" "$(sha256sum "$tmp/data" | cut -d' ' -f1)"

step "hostkey --new restarts the mipsel Dropbear with the new key; the session goes on"
old=$("$SIM_ROUTER" hostkey sim-mips --fingerprint)
expect_ok "$SIM_ROUTER" hostkey sim-mips --new --type ecdsa
new=$("$SIM_ROUTER" hostkey sim-mips --fingerprint)
[ "$new" != "$old" ] || fail "the key did not change"
expect_eq "$(served_fingerprint "$addr")" "ecdsa-sha2-nistp256 $new"
sim_run 'echo still-here'
expect_eq "$SIM_OUT" "still-here"

step "kill-session-on: the session dies while the named program runs"
expect_ok "$SIM_ROUTER" fault sim-mips kill-session-on sleep
sim_session_send_line 'sleep 5; echo "__SLEPT""__"'
sim_session_wait_end 10 || fail "session still open"
case $(sim_session_output) in *__SLEPT__*) fail "the exchange finished" ;; esac
sim_session_close

step "no-exec-payload on the mipsel BusyBox's mounts: uploads fail to start, the tools work"
sim_mips_program hello > "$tmp/hello"
sim_exec sim-mips sh -c 'cat > /opt/bin/hello && chmod 0755 /opt/bin/hello' < "$tmp/hello" || fail "upload"
expect_eq "$(sim_exec sim-mips /opt/bin/hello)" "mips-ok"
expect_ok "$SIM_ROUTER" fault sim-mips no-exec-payload
expect_fail sim_exec sim-mips /opt/bin/hello 2>/dev/null
expect_eq "$(echo aGk= | sim_exec sim-mips base64 -d)" "hi"
expect_ok "$SIM_ROUTER" fault sim-mips exec-payload

step "passwd"
expect_ok "$SIM_ROUTER" passwd sim-mips other-pass
expect_contains "$(sim_ssh_cmd "$addr" other-pass "show version")" "release:"
pass
