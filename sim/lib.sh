# sim/lib.sh: helpers for end-to-end test scripts that use simulated routers (bash).
#
#   . "$(dirname "$0")/../../sim/lib.sh"     # or wherever the project's sim/ is
#   sim_require                               # root and prerequisites, or skip (77) / fail in CI
#   sim_up r-upload --no-curl                 # router up; $SIM_ADDR is its address; torn down on exit
#   sim_exec r-upload cat /opt/etc/torlen/keenetic.json
#   step "upload survives"; expect_contains "$out" "__TRX__END0"
#
# Every router started with sim_up is torn down when the script exits, also on failure, Ctrl-C
# (INT), TERM and HUP (the library owns those traps: add cleanups with sim_on_exit). A script killed with SIGKILL leaves its routers to `sim/router gc`, which
# every later `sim/router up` runs: sim_up marks the script as the routers' owner.
#
# Checks print "FAIL <test>: <step>: <what>" and exit 1; sim_skip prints "SKIP <test>: <why>" and
# exits 77 (CTest's SKIP_RETURN_CODE).

SIM_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
SIM_ROUTER=$SIM_LIB_DIR/router
# STATE_ROOT, ROUTER_PATH, proc_stat, proc_alive, init_pid, rexec
. "$SIM_LIB_DIR/enter.sh"
SIM_PASSWORD=keenetic-sim                 # the routers' default admin password
SIM_TEST=${SIM_TEST:-$(basename "${0%.sh}")}
SIM_STEP="start"
SIM_ADDR=""
declare -a SIM_ROUTERS=()
declare -a SIM_CLEANUPS=()

# ---------------------------------------------------------------- results

step() { SIM_STEP=$*; [ -z "${SIM_VERBOSE:-}" ] || echo "$(date +%T.%N | cut -c1-12) step: $SIM_STEP" >&2; }
fail() { echo "FAIL $SIM_TEST: $SIM_STEP: $*" >&2; exit 1; }
sim_skip() { echo "SKIP $SIM_TEST: $*"; exit 77; }
pass() { echo "PASS $SIM_TEST"; exit 0; }

expect_eq() { [ "$1" = "$2" ] || fail "expected '$2', got '$1'${3:+ ($3)}"; }
expect_contains() {
  case $1 in *"$2"*) ;; *) fail "expected to contain '$2'${3:+ ($3)}; got: $(printf '%s' "$1" | tail -c 600)" ;; esac
}
expect_not_contains() {
  case $1 in *"$2"*) fail "expected not to contain '$2'${3:+ ($3)}; got: $(printf '%s' "$1" | tail -c 600)" ;; esac
}
# expect_ok CMD...: CMD succeeds.  expect_fail CMD...: CMD fails (non-zero status).
expect_ok() { "$@" || fail "command failed (status $?): $*"; }

# wait_until SECONDS COMMAND...: runs COMMAND until it succeeds, at most for
# SECONDS (whole seconds); fails (status 1) when the deadline passes first.
# The pause between two tries doubles from 50 ms to 400 ms: a look inside a
# router starts several processes, and on a machine running many routers a
# long wait looked at 20 times a second costs a good part of a core.
wait_until() {
  local end=$((SECONDS + $1)) pause=0.05
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep "$pause"
    case $pause in 0.05) pause=0.1 ;; 0.1) pause=0.2 ;; 0.2) pause=0.4 ;; esac
  done
}
expect_fail() { if "$@"; then fail "command should have failed: $*"; fi; }

# ---------------------------------------------------------------- prerequisites

# sim_require: root and everything the simulator needs. Missing outside CI: one SKIP line, exit 77.
# With CI=true: installs what is missing (sim/router setup) and fails if that does not help.
sim_require() {
  SIM_STEP="prerequisites"
  if [ "$(id -u)" != 0 ]; then
    [ "${CI:-}" = true ] && fail "simulated routers need root"
    sim_skip "simulated routers need root"
  fi
  local why
  if ! why=$("$SIM_ROUTER" check 2>&1); then
    if [ "${CI:-}" = true ]; then
      "$SIM_ROUTER" setup >&2 || fail "sim/router setup failed"
    else
      sim_skip "simulated routers need what is missing ($why; run: sim/router setup)"
    fi
  fi
  if ! ip netns list >/dev/null 2>&1; then
    [ "${CI:-}" = true ] && fail "no network namespaces here"
    sim_skip "no network namespaces here"
  fi
  return 0
}

# ---------------------------------------------------------------- routers

_sim_cleanup() {
  local rc=$? n c
  trap - EXIT
  for c in "${SIM_CLEANUPS[@]}"; do eval "$c" || true; done
  for n in "${SIM_ROUTERS[@]}"; do KSIM_QUIET=1 "$SIM_ROUTER" down "$n" >/dev/null 2>&1 || true; done
  return $rc
}
_sim_traps() {
  trap '_sim_cleanup' EXIT
  trap '_sim_cleanup; trap - INT; kill -INT $$' INT
  trap '_sim_cleanup; exit 143' TERM
  trap '_sim_cleanup; exit 129' HUP
}

# sim_on_exit CMD: run CMD (a shell text) at exit, before the routers go down.
sim_on_exit() {
  local c
  for c in "${SIM_CLEANUPS[@]}"; do [ "$c" != "$1" ] || return 0; done
  SIM_CLEANUPS+=("$1")
  _sim_traps
}

# sim_up NAME [router options]: start router NAME; sets SIM_ADDR. Call it directly, not inside
# $(...), so that the teardown trap belongs to the script.
sim_up() {
  local name=$1; shift
  _sim_traps
  SIM_ROUTERS+=("$name")
  SIM_ADDR=$("$SIM_ROUTER" up "$name" --owner $$ "$@") || fail "sim/router up $name $* failed"
}

sim_down() { "$SIM_ROUTER" down "$1"; }
# router_script NAME: assets/NAME as it goes to the router, LF line ends and
# every "# @include FILE" line replaced by assets/FILE (as the build does).
router_script() {
  local assets=$SIM_LIB_DIR/../assets line
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    case $line in
      '# @include '*) tr -d '\r' <"$assets/${line#'# @include '}" ;;
      *) printf '%s\n' "$line" ;;
    esac
  done <"$assets/$1"
}
sim_addr() { "$SIM_ROUTER" addr "$1"; }
# sim_exec NAME CMD...: CMD inside router NAME, as `sim/router exec NAME -- CMD...` runs it.
sim_exec() { rexec "$@"; }
sim_fault() { "$SIM_ROUTER" fault "$@"; }

# ---------------------------------------------------------------- SSH sessions with a terminal
#
# A session is Dropbear's dbclient logged in as admin with a terminal, run under script(1) so that
# it has a local terminal too. Typed bytes go in through a FIFO; everything the router's terminal
# prints collects in $SIM_SESS_OUT.
#
#   sim_session_open "$SIM_ADDR" [--password PW]
#   sim_session_expect "(config)> "
#   sim_session_send_line "exec sh"
#   sim_session_send $'\004'
#   sim_session_close

SIM_SESS_PID=""
SIM_SESS_OUT=""
SIM_SESS_DIR=""
SIM_SESS_FD=""
SIM_SESS_MARK=0

sim_session_open() {
  local addr=$1 password=$SIM_PASSWORD; shift
  while [ $# -gt 0 ]; do
    case $1 in --password) password=$2; shift ;; esac
    shift
  done
  SIM_SESS_DIR=$(mktemp -d "${TMPDIR:-/tmp}/sim-session.XXXXXX")
  SIM_SESS_OUT=$SIM_SESS_DIR/out
  SIM_SESS_MARK=0
  mkfifo "$SIM_SESS_DIR/in"
  : > "$SIM_SESS_OUT"
  HOME=$SIM_SESS_DIR DROPBEAR_PASSWORD=$password \
    timeout "${SIM_SESSION_TIMEOUT:-120}" script -qfec "dbclient -t -y -y admin@$addr" /dev/null \
    < "$SIM_SESS_DIR/in" > "$SIM_SESS_OUT" 2>&1 &
  SIM_SESS_PID=$!
  exec {SIM_SESS_FD}> "$SIM_SESS_DIR/in"
  sim_on_exit 'sim_session_close'
}

# sim_session_send TEXT: type TEXT as it is.  sim_session_send_line TEXT: TEXT and a line feed.
sim_session_send() { [ -n "$SIM_SESS_FD" ] && printf '%s' "$1" >&"$SIM_SESS_FD"; }
sim_session_send_line() { sim_session_send "$1"$'\n'; }

# sim_session_expect TEXT [SECONDS]: wait until TEXT appears in the output after the previous
# match; fails the test on time-out or when the session ends first.
sim_session_expect() {
  local LC_ALL=C want=$1 limit=${2:-10} end tail
  end=$(( ${EPOCHREALTIME/./} / 1000 + limit * 1000 ))
  while :; do
    tail=$(tail -c +"$(( SIM_SESS_MARK + 1 ))" "$SIM_SESS_OUT" 2>/dev/null | tr -d '\0')
    case $tail in
      *"$want"*)
        local before=${tail%%"$want"*}
        SIM_SESS_MARK=$(( SIM_SESS_MARK + ${#before} + ${#want} ))
        return 0 ;;
    esac
    if ! kill -0 "$SIM_SESS_PID" 2>/dev/null; then
      fail "session ended before '$want' arrived; output: $(tail -c 600 "$SIM_SESS_OUT")"
    fi
    [ $(( ${EPOCHREALTIME/./} / 1000 )) -lt "$end" ] ||
      fail "no '$want' within ${limit}s; output: $(tail -c 600 "$SIM_SESS_OUT")"
    sleep 0.05
  done
}

# sim_session_wait_end [SECONDS]: wait for the session to end; returns 1 if it does not.
sim_session_wait_end() {
  local i n
  n=$(awk -v s="${1:-10}" 'BEGIN { printf "%d", s * 20 }')
  for ((i = 0; i < n; i++)); do
    kill -0 "$SIM_SESS_PID" 2>/dev/null || return 0
    sleep 0.05
  done
  return 1
}

sim_session_output() { cat "$SIM_SESS_OUT"; }

sim_session_close() {
  [ -n "$SIM_SESS_DIR" ] || return 0
  if [ -n "$SIM_SESS_FD" ]; then exec {SIM_SESS_FD}>&-; SIM_SESS_FD=""; fi
  if [ -n "$SIM_SESS_PID" ]; then
    sim_session_wait_end 0.5 || kill "$SIM_SESS_PID" 2>/dev/null   # timeout passes TERM on
    wait "$SIM_SESS_PID" 2>/dev/null
    SIM_SESS_PID=""
  fi
  rm -rf "$SIM_SESS_DIR"
  SIM_SESS_DIR=""
}

# sim_ssh_cmd ADDR PASSWORD LINE: an SSH command request as admin without a terminal (the command
# interface runs LINE); prints what came back, returns dbclient's status.
sim_ssh_cmd() {
  local h rc
  h=$(mktemp -d "${TMPDIR:-/tmp}/sim-ssh.XXXXXX")
  HOME=$h DROPBEAR_PASSWORD=$2 timeout 10 dbclient -y -y "admin@$1" "$3" </dev/null 2>&1
  rc=$?
  rm -rf "$h"
  return $rc
}

# sim_shell_session ADDR: open a session, enter the POSIX shell with "exec sh", turn echo off.
sim_shell_session() {
  sim_session_open "$@"
  sim_session_expect "(config)> "
  sim_session_send_line "exec sh"
  sim_session_expect "# "
  sim_session_send_line 'stty -echo; echo "READY""-1"'
  sim_session_expect "READY-1"
}

# sim_run TEXT [SECONDS]: in a shell session with echo off, run TEXT; what it printed goes into
# SIM_OUT (carriage returns removed). Call it directly, not inside $(...).
sim_run() {
  sim_session_send_line "echo \"__SIM__\"\"BEGIN\"; $1; echo \"__SIM__\"\"END\""
  sim_session_expect "__SIM__BEGIN" "${2:-10}"
  local mark0=$SIM_SESS_MARK
  sim_session_expect "__SIM__END" "${2:-10}"
  SIM_OUT=$(tail -c +"$(( mark0 + 1 ))" "$SIM_SESS_OUT" | head -c "$(( SIM_SESS_MARK - mark0 - 10 ))" |
    tr -d '\r' | sed '1{/^$/d}')
}

# ---------------------------------------------------------------- MIPS test programs

_le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(( $1 & 255 )) $(( ($1 >> 8) & 255 )) $(( ($1 >> 16) & 255 )) $(( ($1 >> 24) & 255 )); }
_le16() { printf '\\x%02x\\x%02x' $(( $1 & 255 )) $(( ($1 >> 8) & 255 )); }

# sim_mips_program hello|wait: a tiny static MIPS32 little-endian Linux executable on stdout.
# "hello" prints "mips-ok" and exits 0; "wait" prints "mips-ok" and then sleeps until a signal
# ends it (pause in a loop), like a service.
sim_mips_program() {
  local kind=$1 msgoff len=8 words=() w s=""
  words=(0x24020FA4 0x24040001 0x3C050040 MSG 0x24060008 0x0000000C)   # write(1, msg, 8)
  case $kind in
    hello) words+=(0x24020FA1 0x24040000 0x0000000C 0x00000000) ;;      # exit(0)
    wait) words+=(0x24020FBD 0x0000000C 0x1000FFFD 0x00000000) ;;       # for (;;) pause();
    *) echo "sim_mips_program: hello or wait" >&2; return 2 ;;
  esac
  msgoff=$(( 84 + 4 * ${#words[@]} ))
  local size=$(( msgoff + len ))
  s+='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  s+=$(_le16 2)$(_le16 8)$(_le32 1)$(_le32 $(( 0x400000 + 84 )))$(_le32 52)$(_le32 0)$(_le32 0x50001000)
  s+=$(_le16 52)$(_le16 32)$(_le16 1)$(_le16 40)$(_le16 0)$(_le16 0)
  s+=$(_le32 1)$(_le32 0)$(_le32 0x400000)$(_le32 0x400000)$(_le32 $size)$(_le32 $size)$(_le32 5)$(_le32 0x1000)
  for w in "${words[@]}"; do
    [ "$w" = MSG ] && w=$(( 0x24A50000 + msgoff ))                      # addiu a1, a1, msg
    s+=$(_le32 "$w")
  done
  s+='mips-ok\n'
  printf "$s"
}
