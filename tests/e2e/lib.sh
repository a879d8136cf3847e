# tests/e2e/lib.sh: the installer against simulated routers.  Sourced by every
# end-to-end script, which CTest calls as:  bash SCRIPT INSTALLER_BINARY
#
#   . "$(dirname "$0")/lib.sh"
#   e2e_start                         # root and prerequisites (or skip), a private HOME
#   sim_up e2e-xyz [router options]   # from sim/lib.sh; sets SIM_ADDR
#   install -host "$SIM_ADDR" -password "$SIM_PASSWORD" -bundle ""
#   expect_eq "$STATUS" 1; expect_eq "$ERR" "✗ ..."; expect_eq "$OUT" "..."
#   pass
#
# Router names must be unique across all scripts: the scripts run in parallel.

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
. "$E2E_DIR/../../sim/lib.sh"

INSTALLER=${1:-}
OUT=""      # standard output of the last install
ERR=""      # standard error of the last install
STATUS=""   # its exit status

e2e_start() {
  [ -n "$INSTALLER" ] && [ -x "$INSTALLER" ] || fail "no installer binary given"
  sim_require
  E2E_TMP=$(mktemp -d "/tmp/e2e-${SIM_TEST}.XXXXXX")
  sim_on_exit "rm -rf '$E2E_TMP'"
  # The installer keeps its known router keys under HOME: never the real one.
  export HOME=$E2E_TMP/home XDG_CONFIG_HOME=
  mkdir -p "$HOME"
}

# install ARGS...: runs the installer with standard input from $E2E_STDIN
# (default: none) and a time limit; sets OUT, ERR and STATUS.  (The Wine
# tests wrap e2e_install in an install of their own.)
install() { e2e_install "$@"; }
e2e_install() {
  local rc=0
  timeout -k 5 "${E2E_LIMIT:-240}" "$INSTALLER" "$@" \
    <"${E2E_STDIN:-/dev/null}" >"$E2E_TMP/out" 2>"$E2E_TMP/err" || rc=$?
  OUT=$(cat "$E2E_TMP/out"; echo x); OUT=${OUT%x}
  ERR=$(cat "$E2E_TMP/err"; echo x); ERR=${ERR%x}
  STATUS=$rc
  [ "$rc" != 124 ] && [ "$rc" != 137 ] || fail "the installer hung (killed after ${E2E_LIMIT:-240} s); stdout: $OUT stderr: $ERR"
}

# Standard error without the one-line announcement of a first-seen host key.
err_without_key_notice() { printf '%s' "$ERR" | grep -v '^Новый ключ SSH роутера '; }

# The progress lines of a run that reaches the given stage (connect, check,
# upload or all), each with its line feed.  Inside "$(...)" the last line
# feed is lost: write it again after the substitution.
progress_until() {
  local host=$1 stage=$2 lines
  lines="→ Подключаюсь к роутеру $host…"$'\n'
  [ "$stage" = connect ] && { printf '%s' "$lines"; return; }
  lines+="→ Проверяю окружение (Entware/OPKG)…"$'\n'
  [ "$stage" = check ] && { printf '%s' "$lines"; return; }
  lines+="→ Загружаю клиент на роутер…"$'\n'
  [ "$stage" = upload ] && { printf '%s' "$lines"; return; }
  lines+="→ Устанавливаю службу…"$'\n'"→ Запускаю службу…"$'\n'
  printf '%s' "$lines"
}

# The router's admin token file, as the router holds it.
router_token() { sim_exec "$1" cat /opt/etc/torlen/admin-token | tr -d '\r\n'; }

# ---------------------------------------------------------------- configuration stage

# final_report ADDR TOKEN [imported]: the report of a successful run, from its
# leading empty line; the last line (no import) is left out with "imported".
# Inside "$(...)" the last line feed is lost: write it again after it.
final_report() {
  printf '\n✅ Готово! Torlen установлен на роутер.\n'
  printf '   Панель:      http://%s:8090/\n   Admin-token: %s\n' "$1" "$2"
  [ "${3:-}" = imported ] ||
    printf '   Подписка не импортирована — откройте панель и вставьте ссылку torlen://…\n'
}

# The router service's configuration file, as the router holds it.
router_config() { sim_exec "$1" cat /opt/etc/torlen/keenetic.json; }

# The split policy the installer's presets post, as the service stores it.
POLICY='{"mode":"selective","default_action":"direct","custom_rules":[]}'

# read_config NAME: reads router NAME's configuration file into CONFIG (the
# text) and CONF (member name -> a string member's text, any other value as
# compact JSON); ${CONF[x]-absent} tells a missing member.  Fails the test when
# the file is missing or not a JSON object.  Call it directly, not in "$(...)".
CONFIG=""
declare -A CONF=()
read_config() {
  local key value
  command -v jq >/dev/null || fail "jq is needed to read the service configuration (scripts/setup test)"
  CONFIG=$(router_config "$1") || fail "no configuration file on $1"
  # Each member as NAME NUL VALUE NUL.
  printf '%s' "$CONFIG" | jq -j '
    if type != "object" then error("not an object") else . end
    | to_entries[]
    | .key, "\u0000", (.value | if type == "string" then . else tojson end), "\u0000"
  ' >"$E2E_TMP/config" 2>/dev/null || fail "the configuration on $1 is not a JSON object: $CONFIG"
  CONF=()
  while IFS= read -r -d '' key && IFS= read -r -d '' value; do
    CONF[$key]=$value
  done <"$E2E_TMP/config"
}

# fresh_config NAME: remove the service's configuration file, so that the next
# installation starts the service with its initial configuration.
fresh_config() { sim_exec "$1" rm -f /opt/etc/torlen/keenetic.json; }

# The import body files left on router NAME (none after any import).
import_body_files() {
  sim_exec "$1" sh -c 'for f in /opt/tmp/trx_import.json /tmp/trx_import.json; do [ ! -e "$f" ] || echo "$f"; done'
}

# router_tool NAME TOOL: the script on standard input becomes TOOL on
# router NAME, first on its search path (/opt/sbin; the real tools stay in
# /opt/bin).  BusyBox writes it, so that TOOL may be cat or chmod itself.
router_tool() {
  sim_exec "$1" /bin/busybox sh -c \
    "/bin/busybox cat > /opt/sbin/$2 && /bin/busybox chmod 0755 /opt/sbin/$2" ||
    fail "could not put $2 on $1"
}

# slow_tool NAME TOOL: TOOL on router NAME waits 3 s before it runs the real
# one (/opt/bin/TOOL), so that a session can be ended while it runs: the
# watch of kill-session-on TOOL looks for it every 25 ms and would miss a
# run shorter than that (a curl refused at once, a mkdir).
slow_tool() {
  printf '#!/bin/sh\nsleep 3\nexec /opt/bin/%s "$@"\n' "$2" | router_tool "$1" "$2"
}

# ---------------------------------------------------------------- closing order

# install_traced FILE ARGS...: install under strace; FILE gets the installer's
# connect, close and write calls, every thread included.
install_traced() {
  local file=$1 real=$INSTALLER; shift
  command -v strace >/dev/null || fail "strace is missing (scripts/setup installs it)"
  printf '#!/bin/sh\nexec strace -f -qq -e trace=connect,close,write -o "%s" "%s" "$@"\n' \
    "$file" "$real" >"$E2E_TMP/traced"
  chmod +x "$E2E_TMP/traced"
  INSTALLER=$E2E_TMP/traced
  install "$@"
  INSTALLER=$real
}

# closed_before_error FILE: in an installer trace, the SSH socket (the last
# connect to port 22) is closed before the error line ("✗ ...") is written.
closed_before_error() {
  local order
  order=$(awk '
    match($0, /connect\([0-9]+, \{sa_family=AF_INET, sin_port=htons\(22\)/) {
      s = substr($0, RSTART + 8); fd = s + 0; at = NR; shut = 0 }
    fd != "" && !shut && index($0, "close(" fd ")") { shut = NR }
    index($0, "write(2, \"\\342\\234\\227 ") { err = NR; exit }
    END { printf "connect=%d close=%d error=%d", at, shut, err }' "$1")
  case $order in
    connect=0*) fail "no connection to port 22 in the trace ($order)" ;;
    *error=0) fail "no error line in the trace ($order)" ;;
    *close=0*) fail "the SSH socket was still open when the error line was written ($order)" ;;
  esac
}

# trace_server NAME FILE STRACE-OPTION...: strace router NAME's SSH server
# and every process it forks from now on (the sessions and all they start)
# into FILE, in the background; returns once strace is attached.  Its
# number in TRACE_PID.  One trace of a router at a time.
trace_server() {
  local name=$1 file=$2 addr pid; shift 2
  command -v strace >/dev/null || fail "strace is missing (scripts/setup installs it)"
  addr=$(sim_addr "$name")
  pid=$(ps -eo pid=,comm=,args= | awk -v a="-p $addr:22 " '$2 == "dropbear" && index($0 " ", a) { print $1 }')
  [ -n "$pid" ] || fail "no SSH server of $name among the processes"
  # At a higher priority than the tests: every system call of the traced
  # processes waits for strace.
  nice -n -5 strace -f -p "$pid" "$@" -o "$file" 2>"$file.strace" &
  TRACE_PID=$!
  sim_on_exit "kill $TRACE_PID 2>/dev/null || true"
  wait_until 10 grep -q attached "$file.strace" ||
    fail "strace did not attach to $name's SSH server: $(cat "$file.strace")"
}
# trace_end: stops the trace of trace_server (strace detaches).
trace_end() {
  kill "$TRACE_PID" 2>/dev/null
  wait "$TRACE_PID" 2>/dev/null || true
}

# shell_watch NAME: trace router NAME's SSH server and the sessions it forks
# (reads and exits) into $E2E_TMP/NAME.shell until shell_watch_end NAME.
shell_watch() { trace_server "$1" "$E2E_TMP/$1.shell" -e trace=read,exit_group; }
# shell_watch_end NAME: stops the trace once the session's POSIX shell has
# ended in it (or after 10 s: then the checks on the trace tell what is
# missing).
shell_watch_end() {
  wait_until 10 shell_ended "$1" || true
  trace_end
}

# exec_watch NAME: record every program that router NAME's SSH sessions
# run, with its arguments, into $E2E_TMP/NAME.exec until exec_watch_end.
# Each start is traced as it happens (execve): a process too short-lived for
# any look at /proc is recorded all the same.  Arguments up to 64 KiB each.
exec_watch() { trace_server "$1" "$E2E_TMP/$1.exec" -s 65536 -e trace=execve -e signal=none; }
exec_watch_end() { trace_end; }

# exec_lines NAME TEXT...: the programs started under exec_watch NAME whose
# arguments hold one of TEXT..., one a line as strace wrote them.
exec_lines() {
  local name=$1 text; shift
  for text; do
    grep -F -e "$text" "$E2E_TMP/$name.exec" | grep ' execve(' || true
  done
}

# shell_ended NAME: the trace of shell_watch shows the end of the session's
# POSIX shell (the process that read the "stty -echo" line).
shell_ended() {
  awk '
    /"stty -echo/ && /read\(0,|resumed>/ { sh = $1 }
    sh != "" && $1 == sh && /exit_group\(|\+\+\+ (killed|exited)/ { ended = 1 }
    END { exit !ended }' "$E2E_TMP/$1.shell"
}

# shell_left_by_exit NAME: in the trace of shell_watch, the session's POSIX
# shell (the process that read the "stty -echo" line) read "exit" as its last
# line and then ended (by itself, or by the hang-up of the channel close that
# follows it), instead of being cut off with the session.
shell_left_by_exit() {
  local last end
  last=$(shell_reads "$1" | tail -n 1)
  end=$(awk '
    /"stty -echo/ && /read\(0,|resumed>/ { sh = $1 }
    sh != "" && $1 == sh && /exit_group\(|\+\+\+ killed/ { end = $0 }
    END { sub(/^[0-9]+ +/, "", end); print end }' "$E2E_TMP/$1.shell")
  # The installer types exit and closes the channel without waiting, so the
  # hang-up may reach the shell after it read exit and before it ended.
  [ "$last" = '"exit\n"' ] && [[ $end == 'exit_group(0'* || $end == *'killed by SIGHUP'* ]] ||
    fail "the router's shell did not end by a typed exit; its last line: ${last:-none}, its end: ${end:-none}"
}

# trace_summary NAME: what a failed check on the trace of shell_watch NAME
# shows: strace's own lines and the trace's size, the lines the shell read
# (shell_reads), the trace's last lines.
trace_summary() {
  local f=$E2E_TMP/$1.shell
  printf 'strace: %s; the trace: %s lines; the shell read: %s; its last lines: %s' \
    "$(tr '\n' ' ' <"$f.strace" 2>/dev/null)" "$(wc -l <"$f" 2>/dev/null)" \
    "$(shell_reads "$1" | head -n 40 | tr '\n' ' ')" "$(tail -n 8 "$f" 2>/dev/null | tr '\n' '|')"
}

# shell_reads NAME: the lines the session's POSIX shell read, in the trace of
# shell_watch, as strace quotes them (long lines cut after 32 bytes).
shell_reads() {
  awk '
    /"stty -echo/ && /read\(0,|resumed>/ { sh = $1 }
    sh == "" || $1 != sh { next }
    /<unfinished/ { wait0 = index($0, "read(0, ") > 0; next }
    (index($0, "read(0, ") || (wait0 && /resumed>/)) && match($0, /"([^"\\]|\\.)*"(\.\.\.)?/) {
      print substr($0, RSTART, RLENGTH) }' "$E2E_TMP/$1.shell"
}

# expect_whole NAME WHAT: on router NAME the swap script has ended, one
# service runs, and the installed executable and init script are whole:
# those of this build.
expect_whole() {
  local name=$1 what=$2
  if [ -z "${E2E_PAYLOAD_SUM:-}" ]; then
    E2E_PAYLOAD_SUM=$(gzip -dc "$E2E_DIR/../../assets/torlen-keenetic.gz" | sha256sum | cut -d' ' -f1)
    E2E_SCRIPT_SUM=$(router_script S99torlen | sha256sum | cut -d' ' -f1)
  fi
  wait_until 30 swap_done "$name" || fail "$what: the swap script still runs"
  wait_until 5 one_service "$name" ||
    fail "$what: not one service running: pidof '$(sim_exec "$name" pidof torlen-keenetic)', pid file '$(sim_exec "$name" cat /opt/var/run/torlen/torlen-keenetic.pid 2>&1)'"
  expect_eq "$(sim_exec "$name" sha256sum /opt/bin/torlen-keenetic | cut -d' ' -f1)" "$E2E_PAYLOAD_SUM" "$what: the executable"
  expect_eq "$(sim_exec "$name" sha256sum /opt/etc/init.d/S99torlen | cut -d' ' -f1)" "$E2E_SCRIPT_SUM" "$what: the init script"
}

# run_leftovers NAME: the files a run leaves on router NAME only while it
# runs.
run_leftovers() {
  sim_exec "$1" sh -c 'ls -d /opt/bin/torlen-keenetic.* /opt/etc/init.d/.S99torlen.* /opt/etc/init.d/.torlen-swap \
    /opt/var/run/torlen/swap.* /tmp/torlen-install.* /opt/tmp/trx_import.json /tmp/trx_import.json 2>/dev/null'
}

# swap_done NAME: the swap script on router NAME, detached from the
# installer's session, has ended (its mark is gone).
swap_done() { [ -z "$(sim_exec "$1" sh -c 'ls /tmp/torlen-install.swap 2>/dev/null')" ]; }

# one_service NAME: one copy of the service runs on router NAME, the one
# its pid file names.
one_service() {
  local pids file
  pids=$(sim_exec "$1" pidof torlen-keenetic) || return 1
  file=$(sim_exec "$1" cat /opt/var/run/torlen/torlen-keenetic.pid 2>/dev/null) || return 1
  [ "$pids" = "$file" ]
}
