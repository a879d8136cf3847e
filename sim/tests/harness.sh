#!/usr/bin/env bash
# The test helpers themselves. "self-check": each check passes and fails when it should.
# "must-fail": a deliberately false expectation, registered as a test that must fail, so that a
# harness that could not fail would show.
set -uo pipefail
. "$(dirname "$0")/../lib.sh"

# fails CODE: CODE (a shell text using the helpers) ends its subshell with status 1.
fails() { ( eval "$1" ) >/dev/null 2>&1 && fail "should fail: $1"; [ $? = 1 ] || fail "wrong status: $1"; }
passes() { ( eval "$1"; exit 0 ) >/dev/null 2>&1 || fail "should pass: $1"; }

case ${1:-self-check} in
  must-fail)
    step "a deliberately false expectation"
    expect_eq "one" "two"
    pass ;;
  self-check)
    step "expect_eq"; passes 'expect_eq a a'; fails 'expect_eq a b'
    step "expect_contains"; passes 'expect_contains abc b'; fails 'expect_contains abc x'
    step "expect_not_contains"; passes 'expect_not_contains abc x'; fails 'expect_not_contains abc b'
    step "expect_ok"; passes 'expect_ok true'; fails 'expect_ok false'
    step "expect_fail"; passes 'expect_fail false'; fails 'expect_fail true'
    step "fail names the step"
    out=$( ( step "the named step"; fail "boom" ) 2>&1 )
    expect_eq "$out" "FAIL harness: the named step: boom"
    step "sim_skip exits 77"
    ( sim_skip "because" ) >/dev/null; expect_eq "$?" 77
    step "MIPS programs are ELF32 little-endian MIPS executables"
    hdr=$(sim_mips_program hello | head -c 20 | od -An -tx1 | tr -d ' \n')
    expect_eq "${hdr:0:32}" "7f454c46010101000000000000000000"
    expect_eq "${hdr:32:8}" "02000800"
    pass ;;
  *) echo "usage: harness.sh self-check|must-fail" >&2; exit 2 ;;
esac
