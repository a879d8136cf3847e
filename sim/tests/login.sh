#!/usr/bin/env bash
# Password login gives the command interface's prompt; its error lines, "exit", SSH command
# requests; a wrong password is refused.
set -uo pipefail
. "$(dirname "$0")/../lib.sh"
sim_require

step "router up"
sim_up sim-login
addr=$SIM_ADDR
[[ $addr =~ ^10\.[0-9]+\.[0-9]+\.2$ ]] || fail "address '$addr'"

step "log in with the password and see the prompt"
sim_session_open "$addr"
sim_session_expect "(config)> "

step "an unknown command is answered with the interface's error line"
sim_session_send_line "frobnicate now"
sim_session_expect "Command::Base error[7405600]: no such command: frobnicate."
sim_session_expect "(config)> "

step "the terminal echoes what is typed"
sim_session_send_line "show version"
sim_session_expect "show version"
sim_session_expect "release:"
sim_session_expect "(config)> "

step "exec with a wrong argument"
sim_session_send_line "exec"
sim_session_expect "Command::Base error[7405602]: argument parse error."

step "exit ends the session"
sim_session_send_line "exit"
sim_session_wait_end 5 || fail "session still open after exit"
sim_session_close

step "an SSH command request runs one line of the interface"
out=$(sim_ssh_cmd "$addr" "$SIM_PASSWORD" bogus)
expect_contains "$out" "no such command: bogus."

step "a wrong password is refused"
out=$(sim_ssh_cmd "$addr" wrong-password "show version")
rc=$?
[ $rc != 0 ] || fail "login with a wrong password succeeded"
expect_not_contains "$out" "release:"

step "passwd changes the password"
expect_ok "$SIM_ROUTER" passwd sim-login other-pass
out=$(sim_ssh_cmd "$addr" other-pass "show version")
expect_contains "$out" "release:"

pass
