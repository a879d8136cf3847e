# shellcheck shell=bash
# sim/enter.sh: finding a running simulated router and running a command inside it; sourced
# (bash) by sim/router and by sim/lib.sh, whose sim_exec enters the router directly: a run of
# sim/router for each look costs several times the look itself.

STATE_ROOT=${KSIM_STATE:-/run/ksim}          # one folder per router, plus .idx/ claims
ROUTER_PATH=/opt/sbin:/opt/bin:/usr/sbin:/usr/bin:/sbin:/bin

# proc_stat PID: the fields of /proc/PID/stat after the command name, into the array PSTAT
# (PSTAT[0] is the state, PSTAT[1] the parent, PSTAT[19] the start time).
proc_stat() {
  local s
  { read -r s < "/proc/$1/stat"; } 2>/dev/null || return 1
  s=${s##*) }
  read -r -a PSTAT <<<"$s"
}

# proc_alive PID [START]: the process exists, is not a zombie, and started at START when given.
proc_alive() {
  [ -n "${1:-}" ] && proc_stat "$1" || return 1
  [ "${PSTAT[0]}" != Z ] && [ "${PSTAT[0]}" != X ] || return 1
  [ -z "${2:-}" ] || [ "$2" = "${PSTAT[19]}" ]
}

# find_init NAME: the host's number of the router's PID 1 into INIT_PID, if it runs.
# init_pid NAME: the same number on standard output.
find_init() {
  local start
  INIT_PID=
  { read -r INIT_PID start < "$STATE_ROOT/$1/init.pid"; } 2>/dev/null || return 1
  [ -n "$start" ] && proc_alive "$INIT_PID" "$start"
}
init_pid() { find_init "$1" && echo "$INIT_PID"; }

# rexec NAME CMD...: run CMD in every namespace of the router, chrooted into its root.
rexec() {
  local name=$1; shift
  find_init "$name" || { echo "sim/router: router '$name' is not up" >&2; return 125; }
  nsenter -t "$INIT_PID" -m -u -n -p -r -w -- /bin/busybox env -i PATH="$ROUTER_PATH" HOME=/root \
    TERM="${TERM:-dumb}" "$@"
}
