# The swap of a reinstallation against power cuts and starts by hand.
#
# A power cut after each file operation of the swap that changes the
# service's files (every mv, ln, cp and rm there that it or the init scripts
# it runs make): every process of the router killed, /tmp emptied, the init
# scripts started as at boot.  After
# each boot a service runs, from an installed executable and init script
# that are both there, and the next installer run completes.
#
# A start by hand while the swap runs (the init script started from another
# shell, or an old init script that knows no lock): the swap never reports
# a start with the old version running.
. "$(dirname "$0")/lib.sh"
e2e_start
R=r-power
sim_up $R
addr=$SIM_ADDR
BIN=/opt/bin/torlen-keenetic
INIT=/opt/etc/init.d/S99torlen
PIDFILE=/opt/var/run/torlen/torlen-keenetic.pid
SWAP=/opt/etc/init.d/.torlen-swap
CUT=/opt/var/power-cut
TOOLS="mv ln cp rm sync"

# Version A is what the installer carries; version B the same program with
# bytes after it (still a working executable) and its init script with a
# line more, staged by hand as a run stages them.
gzip -dc "$E2E_DIR/../../assets/torlen-keenetic.gz" >"$E2E_TMP/bin.a"
{ cat "$E2E_TMP/bin.a"; echo "version B"; } >"$E2E_TMP/bin.b"
router_script S99torlen >"$E2E_TMP/init.a"
{ cat "$E2E_TMP/init.a"; echo "# version B"; } >"$E2E_TMP/init.b"
router_script torlen-swap >"$E2E_TMP/swap"
declare -A version=()
for f in bin.a bin.b init.a init.b; do
  version[$(sha256sum <"$E2E_TMP/$f" | cut -d' ' -f1)]=$f
done

# version_of FILE: the version of the router's FILE (bin.a, init.b, ...), or
# "missing", or "other".
version_of() {
  local sum
  sum=$(sim_exec $R sh -c "[ -f $1 ] && sha256sum <$1" | cut -d' ' -f1)
  [ -n "$sum" ] || { echo missing; return; }
  echo "${version[$sum]:-other}"
}

stage_b() {
  sim_exec $R sh -c "cat >$BIN.new && chmod 0755 $BIN.new" <"$E2E_TMP/bin.b" &&
    sim_exec $R sh -c "cat >/opt/etc/init.d/.S99torlen.new && chmod 0755 /opt/etc/init.d/.S99torlen.new" \
      <"$E2E_TMP/init.b" &&
    sim_exec $R sh -c "cat >$SWAP" <"$E2E_TMP/swap" || fail "could not stage version B"
}

# swap_by_hand: the staged version swapped in as the installer starts the
# swap (detached, its log in /tmp); waits until it has ended.
swap_by_hand() {
  sim_exec $R sh -c '/opt/bin/rm -f /tmp/torlen-swap.log /tmp/torlen-swap.pid
    start-stop-daemon -S -b -m -p /tmp/torlen-swap.pid -x /bin/sh -O /tmp/torlen-swap.log -- '"$SWAP"' swap' ||
    fail "the swap did not start"
  wait_until 120 swap_ended || fail "the swap still runs after 120 s: $(swap_log)"
}
swap_log() { sim_exec $R cat /tmp/torlen-swap.log 2>/dev/null; }
# The swap has said its last line and its process is gone.  (A missing pid
# file alone would pass for an ended swap: its END line says it ended.)
swap_ended() {
  sim_exec $R sh -c 'grep -q "^END " /tmp/torlen-swap.log 2>/dev/null || exit 1
    p=$(cat /tmp/torlen-swap.pid 2>/dev/null); [ -z "$p" ] || ! kill -0 "$p" 2>/dev/null'
}

# One copy of the service runs, the one the pid file names, and it executes
# the installed file (its memory maps that file's inode).
runs_installed() {
  sim_exec $R sh -c '
    p=$(cat '"$PIDFILE"' 2>/dev/null) && [ -n "$p" ] || exit 1
    [ "$(pidof torlen-keenetic)" = "$p" ] || exit 1
    i=$(ls -i '"$BIN"') && i=${i#"${i%%[! ]*}"} && i=${i%% *}
    grep -q " $i  *'"$BIN"'\$" /proc/$p/maps'
}

# The wrappers: each of TOOLS first on the search path; while $CUT/at holds
# a number N, the calls are counted (and written to $CUT/ops), and after the
# Nth one every process of the router ends at once.  N = 0 counts alone.
# Before the call whose words are those of $CUT/before, $CUT/hook runs.
wrappers_on() {
  local t
  for t in $TOOLS; do
    router_tool $R "$t" <<EOF
#!/bin/sh
if read -r before 2>/dev/null <$CUT/before && [ "\$before" = "$t \$*" ]; then
  /opt/bin/rm -f $CUT/before
  sh $CUT/hook
fi
/opt/bin/$t "\$@"
rc=\$?
if read -r at 2>/dev/null <$CUT/at; then
  n=\$((\$(cat $CUT/count 2>/dev/null || echo 0) + 1))
  echo "\$n" >$CUT/count
  echo "\$n $t \$*" >>$CUT/ops
  if [ "\$n" = "\$at" ]; then
    /opt/bin/rm -f $CUT/at
    : >$CUT/fired
    kill -9 -1
    kill -9 \$\$
  fi
fi
exit \$rc
EOF
  done
}
# The test's own commands name the tools' own paths: they are not counted.
wrappers_off() { sim_exec $R sh -c "cd /opt/sbin && /opt/bin/rm -f $TOOLS"; }
arm() { sim_exec $R sh -c "/opt/bin/rm -rf $CUT && mkdir -p $CUT && echo $1 >$CUT/at"; }
disarm() { sim_exec $R /opt/bin/rm -rf $CUT; }

# The cut has come: nothing runs on the router but its PID 1, the SSH
# server and this look itself.
powered_off() {
  sim_exec $R sh -c '[ -f '"$CUT"'/fired ] || exit 1
    mine=" 1 " p=$$
    while [ "$p" -gt 1 ]; do mine="$mine$p "; read -r l </proc/$p/stat; l=${l##*) }; set -- $l; p=$2; done
    for d in /proc/[0-9]*; do
      p=${d#/proc/}
      case $mine in *" $p "*) continue ;; esac
      read -r l 2>/dev/null <$d/stat || continue
      case $l in *"(dropbear) "* | *") Z "*) ;; *) exit 1 ;; esac
    done'
}

# boot: /tmp emptied (a power cut loses it), the init scripts started.
boot() {
  sim_exec $R sh -c 'rm -rf /tmp/* /tmp/.[!.]*; /opt/etc/init.d/rc.unslung start'
}

step "version A installed"
install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"

# ---------------------------------------------------------------- starts by hand
# Each row: what starts the service by hand just before the swap renames
# the staged init script into place (the old service stopped, the init
# script's lock held by the swap), and what the swap then says of it.
#   typed: the installed init script, typed in another shell: it waits for
#          the lock and finds the new service running
#   old:   an init script of an earlier release, which takes no lock: the
#          old version runs when the swap starts the new one
starts=(
  "typed|env -i PATH=\$PATH /opt/etc/init.d/S99torlen start >$CUT/typed 2>&1 &|"
  "old|start-stop-daemon -S -b -m -p $PIDFILE -x $BIN -O /opt/var/log/torlen/keenetic.log -- -log-file /opt/var/log/torlen/keenetic.log; sleep 1|START not the installed file: stopped"
)
for row in "${starts[@]}"; do
  IFS='|' read -r who hook said <<<"$row"
  step "a start by hand during the swap ($who)"
  stage_b
  wrappers_on
  sim_exec $R sh -c "/opt/bin/rm -rf $CUT && mkdir -p $CUT && cat >$CUT/hook &&
    echo 'mv -f /opt/etc/init.d/.S99torlen.new $INIT' >$CUT/before" <<<"$hook"
  swap_by_hand
  log=$(swap_log)
  wrappers_off
  [ -z "$(sim_exec $R cat $CUT/before 2>/dev/null)" ] || fail "the start by hand never ran"
  expect_contains "$log" "END started" "the swap's report"
  [ -z "$said" ] || expect_contains "$log" "$said" "the swap's report"
  wait_until 10 runs_installed ||
    fail "the service is not the installed file after the swap: $log; pidof '$(sim_exec $R pidof torlen-keenetic)'"
  expect_eq "$(version_of $BIN)" bin.b "the executable after the swap"
  if [ "$who" = typed ]; then
    wait_until 60 sim_exec $R grep -q . $CUT/typed || fail "the typed start never ended"
    expect_eq "$(sim_exec $R cat $CUT/typed)" "torlen-keenetic already running" "what the typed start said"
  fi
  disarm
  install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
  expect_eq "$STATUS" 0 "the run after a start by hand ($who); stderr: $ERR"
done

# ---------------------------------------------------------------- power cuts
step "the swap's file operations counted"
stage_b
wrappers_on
arm 0
swap_by_hand
expect_contains "$(swap_log)" "END started" "the uncut swap"
ops=$(sim_exec $R cat $CUT/ops)
total=$(sim_exec $R cat $CUT/count)
[ "${total:-0}" -ge 6 ] || fail "only ${total:-0} file operations counted: $ops"
expect_eq "$(version_of $BIN)" bin.b "the executable after the uncut swap"
wrappers_off
disarm
install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
expect_eq "$STATUS" 0 "the run after the uncut swap; stderr: $ERR"

for ((n = 1; n <= total; n++)); do
  op=$(sed -n "${n}p" <<<"$ops")
  # The drive after a cut that follows an operation leaving the service's
  # files as they were (a sync, a pid file's removal) is the drive after
  # the operation before it: only the operations that change the files
  # under /opt/bin and /opt/etc/init.d are rows of their own.
  read -r _ tool args <<<"$op"
  case "$tool $args" in
    mv\ * | ln\ * | cp\ *) ;;
    rm\ *" /opt/bin/"* | rm\ *" /opt/etc/init.d/"*) ;;
    *) continue ;;
  esac
  step "a power cut after file operation $op"
  stage_b
  wrappers_on
  arm "$n"
  sim_exec $R sh -c '/opt/bin/rm -f /tmp/torlen-swap.log /tmp/torlen-swap.pid
    start-stop-daemon -S -b -m -p /tmp/torlen-swap.pid -x /bin/sh -O /tmp/torlen-swap.log -- '"$SWAP"' swap' ||
    fail "the swap did not start"
  wait_until 60 powered_off || fail "no power cut: $(swap_log); ops: $(sim_exec $R cat $CUT/ops)"
  wrappers_off
  disarm

  step "the boot after a cut after $op"
  booted=$(boot 2>&1)
  wait_until 10 runs_installed ||
    fail "no service runs the installed file after the boot: $booted; pid file '$(sim_exec $R cat $PIDFILE 2>&1)', pidof '$(sim_exec $R pidof torlen-keenetic)'"
  bin=$(version_of $BIN) init=$(version_of $INIT)
  case "$bin $init" in
    "bin.a init.a" | "bin.b init.b" | "bin.a init.b" | "bin.b init.a") ;;
    *) fail "installed after the boot: executable $bin, init script $init" ;;
  esac
  # Version A, the last one confirmed, is never lost before B is: it is
  # installed or kept.
  old_bin=$(version_of $BIN.old) old_init=$(version_of /opt/etc/init.d/.S99torlen.old)
  [ "$bin" = bin.a ] || [ "$old_bin" = bin.a ] || fail "version A's executable is lost: kept $old_bin"
  [ "$init" = init.a ] || [ "$old_init" = init.a ] || fail "version A's init script is lost: kept $old_init"
  [ -n "${SIM_VERBOSE:-}" ] && echo "cut after $op: booted $bin $init" >&2

  step "the run after the cut after $op"
  install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
  expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
  expect_eq "$(version_of $BIN) $(version_of $INIT)" "bin.a init.a" "installed after the run"
  wait_until 10 runs_installed || fail "the run left no service running the installed file"
done
pass
