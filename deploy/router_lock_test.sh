#!/usr/bin/env bash
# The installation lock of the router (torlen-install, with the lock
# library it includes) run as the router runs it: BusyBox sh, BusyBox's
# applets first on the search path, the layout's own paths.  A private
# mount namespace gives the test its own /tmp and /opt (empty tmpfs), so
# that nothing of the scripts is rewritten and nothing of this machine is
# touched.  Each taker is run by a shell of its own, as the installer's
# shell runs it: that shell ($PPID of the program) is the holder.
#
#   the table of holders found by "take 180": live with a fresh lease, gone,
#   a reused number, junk, a plain file, a folder in the way, a live holder
#   whose lease lapsed (its session ended), one kept by the staged upload,
#   the swap's mark; renew and release by the holder and by another shell;
#   what a cut run left, cleared by the next take
#   several takers of one stale lock at once, several times over: one holds
#   it (and with a live holder planted, none does)
#
# usage: router_lock_test.sh ROUTER_SCRIPTS_DIR
# Needs root, unshare and busybox; skips (77) without them, unless CI=true.
set -u
TEST=router_lock
fail() { echo "FAIL $TEST: ${ROW:-}: $*"; FAILED=1; }
skip() {
  if [ "${CI:-}" = true ]; then echo "FAIL $TEST: $*"; exit 1; fi
  echo "SKIP $TEST: $*"
  exit 77
}

if [ "${ROUTER_LOCK_TEST_INSIDE:-}" != 1 ]; then
  [ -f "${1:-}/torlen-install" ] || { echo "usage: $0 ROUTER_SCRIPTS_DIR"; exit 2; }
  [ "$(id -u)" = 0 ] || skip "needs root (a private mount namespace)"
  for tool in unshare busybox setsid; do
    command -v "$tool" >/dev/null || skip "needs $tool"
  done
  dir=$(cd "$1" && pwd -P)
  ROUTER_LOCK_TEST_INSIDE=1 exec unshare -m --propagation private bash "$0" "$dir"
fi

# ---------------------------------------------------------------- the router's files
[ "$(readlink /proc/self/ns/mnt)" != "$(readlink /proc/1/ns/mnt)" ] ||
  { echo "FAIL $TEST: not in a mount namespace of its own"; exit 1; }
# Read before /tmp is covered: the scripts may be there.
program=$(tr -d '\r' <"$1/torlen-install") || exit 1
mount -t tmpfs -o size=16m tmpfs /tmp && mount -t tmpfs -o size=16m tmpfs /opt ||
  skip "no tmpfs can be mounted here"
BUSYBOX=$(command -v busybox)
mkdir -p /opt/bin /opt/sbin /opt/etc/init.d
"$BUSYBOX" --install -s /opt/bin
ln -s "$BUSYBOX" /opt/bin/busybox
INSTALL=/opt/etc/init.d/.torlen-install-test
printf '%s\n' "$program" >"$INSTALL"

LOCK=/tmp/torlen-install.lock
MARK=/tmp/torlen-install.swap
BIN=/opt/bin/torlen-keenetic
INIT=/opt/etc/init.d/S99torlen
NEW_BIN=/opt/bin/torlen-keenetic.new
NEW_INIT=/opt/etc/init.d/.S99torlen.new
OLD_BIN=/opt/bin/torlen-keenetic.old
OLD_INIT=/opt/etc/init.d/.S99torlen.old
FAILED=0
STARTED=()
trap 'for p in "${STARTED[@]}"; do kill -9 "$p" 2>/dev/null; done' EXIT

# ---------------------------------------------------------------- processes

# stat_field PID N: field N (after the name, 3 = state) of /proc/PID/stat.
stat_field() {
  local line rest at=$(($2 - 2))
  read -r line 2>/dev/null <"/proc/$1/stat" || return 1
  rest=${line##*) }
  # shellcheck disable=SC2086
  set -- $rest
  echo "${!at}"
}
# id_of PID: "PID:START" as the router names a process.
id_of() { echo "$1:$(stat_field "$1" 22)"; }
alive() { [ -e "/proc/$1" ] && case $(stat_field "$1" 3) in Z | X | '') false ;; *) true ;; esac; }
uptime_s() { local u; read -r u _ </proc/uptime; echo "${u%%.*}"; }

# session_leader: a process in a session of its own (setsid), a shell with
# a second process of the session beside it; its number in $leader, the
# other's in $member.
session_leader() {
  # Started from a subshell: no job of this shell, whose end it would report.
  (setsid "$BUSYBOX" sh -c 'sleep 1000 & echo $! >/tmp/test-member; echo $$ >/tmp/test-leader; wait' &)
  local i
  for ((i = 0; i < 100; i++)); do
    [ -s /tmp/test-leader ] && break
    sleep 0.02
  done
  leader=$(cat /tmp/test-leader) member=$(cat /tmp/test-member)
  rm -f /tmp/test-leader /tmp/test-member
  STARTED+=("$leader" "$member")
  [ "$(stat_field "$leader" 6)" = "$leader" ] || fail "the holder is not in a session of its own"
}
# gone_pid: the number of a process that has ended and been reaped.
gone_pid() { sleep 0 & wait $!; echo $!; }

# in_shell TEXT: TEXT run by a BusyBox shell of its own with the router's
# search path, $I naming the program; then "SELF PID:START" of that shell.
# What it printed goes to $OUT, the shell's id to $SELF.
in_shell() {
  OUT=$(env -i PATH=/opt/sbin:/opt/bin:/usr/sbin:/usr/bin:/sbin:/bin I="$INSTALL" \
    /opt/bin/busybox sh -c "$1"'
      l=$(cat /proc/$$/stat); l=${l##*) }; set -- $l; echo "SELF $$:${20}"' 2>&1)
  SELF=$(sed -n 's/^SELF //p' <<<"$OUT")
  OUT=$(sed '/^SELF /d' <<<"$OUT")
}

lock_target() { readlink "$LOCK" 2>/dev/null; }

# fresh: an empty /tmp and no installation's files.
fresh() {
  rm -rf /tmp/* /tmp/.[!.]* 2>/dev/null
  rm -f "$BIN" "$INIT" "$NEW_BIN" "$NEW_INIT" "$OLD_BIN" "$OLD_INIT" /opt/etc/init.d/.torlen-swap
}

# expect_lease TARGET ID SECONDS: TARGET is "ID:UNTIL" with UNTIL SECONDS
# from now (a few seconds of slack for a slow machine).
expect_lease() {
  local until=${1##*:} now
  now=$(uptime_s)
  [ "${1%:*}" = "$2" ] || { fail "the lock names '$1', not '$2'"; return; }
  [ "$until" -ge $((now + $3 - 5)) ] && [ "$until" -le $((now + $3 + 1)) ] ||
    fail "the lease ends at $until, not about $((now + $3)) (uptime $now)"
}

# expect_seconds TEXT WORD LOW HIGH: TEXT is "WORD N" with LOW <= N <= HIGH.
expect_seconds() {
  local n=${1#"$2 "}
  case $1 in
    "$2 "[0-9]*) [ "$n" -ge "$3" ] && [ "$n" -le "$4" ] && return ;;
  esac
  fail "said '$1', want '$2' with $3 to $4 seconds"
}

# The lock's leftovers beside it: guards of take-overs, half-made links.
leftovers() { (cd /tmp && ls -d torlen-install.lock?* 2>/dev/null); }

# ---------------------------------------------------------------- the holders found by a take
holders=(
  "a live holder with a fresh lease"
  "a live holder without a lease (an earlier release's lock)"
  "a holder that has gone"
  "a number given to another process since"
  "junk"
  "junk that reads as a path"
  "junk that names a folder"
  "a plain file"
  "a folder in the way"
  "a live holder whose lease lapsed"
  "a lapsed lease while the staged executable is being written"
  "a live swap's mark"
  "the mark of a swap that has gone"
)
for ROW in "${holders[@]}"; do
  fresh
  now=$(uptime_s)
  want=taken victim='' victim_fate=''
  case $ROW in
    "a live holder with a fresh lease")
      session_leader
      planted="$(id_of "$leader"):$((now + 100))"
      want=held victim=$leader victim_fate=alive ;;
    "a live holder without a lease"*)
      session_leader
      planted=$(id_of "$leader")
      want=held victim=$leader victim_fate=alive ;;
    "a holder that has gone")
      planted="$(gone_pid):12345:$((now + 100))" ;;
    "a number given to another process since")
      session_leader
      planted="$leader:1:$((now + 100))"
      victim=$leader victim_fate=alive ;;
    "junk") planted=x ;;
    "junk that reads as a path") planted="../../opt/bin/x" ;;
    "a plain file") planted='' && echo 4242 >"$LOCK" ;;
    "junk that names a folder") planted=. ;;
    "a folder in the way") planted='' want=no && mkdir "$LOCK" ;;
    "a live holder whose lease lapsed")
      session_leader
      planted="$(id_of "$leader"):$((now - 1))"
      want=ended victim=$leader victim_fate=gone ;;
    "a lapsed lease while the staged executable is being written")
      session_leader
      planted="$(id_of "$leader"):$((now - 1))"
      : >"$NEW_BIN"
      want=held-upload victim=$leader victim_fate=alive ;;
    "a live swap's mark")
      session_leader
      ln -s "$(id_of "$leader")" "$MARK"
      planted='' want=held-swap victim=$leader victim_fate=alive ;;
    "the mark of a swap that has gone")
      ln -s "$(gone_pid):12345" "$MARK"
      planted='' ;;
  esac
  [ -z "$planted" ] || ln -s "$planted" "$LOCK"
  in_shell 'sh $I take 180'
  case $want in
    taken)
      [ "$OUT" = LOCK_OK ] || fail "said '$OUT', want LOCK_OK"
      expect_lease "$(lock_target)" "$SELF" 180 ;;
    ended)
      [ "$OUT" = "LOCK_ENDED $victim" ] || fail "said '$OUT', want 'LOCK_ENDED $victim'"
      expect_lease "$(lock_target)" "$SELF" 180
      ! alive "$member" || fail "the other process of the ended holder's session still runs" ;;
    held)
      case $ROW in
        *fresh*) expect_seconds "$OUT" LOCK_HELD 95 100 ;;
        *) [ "$OUT" = "LOCK_HELD 180" ] || fail "said '$OUT', want 'LOCK_HELD 180'" ;;
      esac
      [ "$(lock_target)" = "$planted" ] || fail "the lock names '$(lock_target)', not '$planted'" ;;
    held-upload)
      expect_seconds "$OUT" LOCK_HELD 55 60
      [ "$(lock_target)" = "$planted" ] || fail "the lock names '$(lock_target)', not '$planted'"
      [ -e "$NEW_BIN" ] || fail "the staged executable was removed" ;;
    held-swap)
      [ "$OUT" = "LOCK_HELD 180" ] || fail "said '$OUT', want 'LOCK_HELD 180'"
      [ ! -e "$LOCK" ] && [ ! -L "$LOCK" ] || fail "a lock was made beside a live swap" ;;
  esac
  case $ROW in
    "a folder in the way")
      [ "$OUT" = "LOCK_NO a folder: $LOCK" ] || fail "said '$OUT', want 'LOCK_NO a folder: $LOCK'"
      [ -d "$LOCK" ] || fail "the folder went" ;;
    "the mark of a swap that has gone")
      [ ! -L "$MARK" ] || fail "the gone swap's mark stayed" ;;
  esac
  if [ -n "$victim" ]; then
    if [ "$victim_fate" = alive ]; then
      alive "$victim" || fail "the process $victim was ended"
    else
      ! alive "$victim" || fail "the process $victim still runs"
    fi
  fi
  left=$(leftovers)
  [ -z "$left" ] || fail "left beside the lock: $left"
  for p in "${STARTED[@]}"; do kill -9 "$p" 2>/dev/null; done
  STARTED=()
done

# ---------------------------------------------------------------- renew and release
ROW="renew by the holder"
fresh
in_shell 'sh $I take 180; sh $I renew 300'
[ "$OUT" = $'LOCK_OK\nRENEW_OK' ] || fail "said '$OUT'"
expect_lease "$(lock_target)" "$SELF" 300

# Another shell: the lock, the staged files and its lease stay as they are.
for ROW in "renew by another shell" "release by another shell"; do
  fresh
  session_leader
  planted="$(id_of "$leader"):$(($(uptime_s) + 100))"
  ln -s "$planted" "$LOCK"
  : >"$NEW_BIN"
  : >"$NEW_INIT"
  case $ROW in
    renew*) in_shell 'sh $I renew 300'; want=LOCK_LOST ;;
    release*) in_shell 'sh $I release'; want=RELEASE_OK ;;
  esac
  [ "$OUT" = "$want" ] || fail "said '$OUT', want $want"
  [ "$(lock_target)" = "$planted" ] || fail "the lock names '$(lock_target)', not '$planted'"
  [ -e "$NEW_BIN" ] && [ -e "$NEW_INIT" ] || fail "the holder's staged files were removed"
  kill -9 "${STARTED[@]}" 2>/dev/null
  STARTED=()
done

ROW="release by the holder"
fresh
in_shell 'sh $I take 180; : >/opt/bin/torlen-keenetic.new; : >/opt/etc/init.d/.S99torlen.new; sh $I release'
[ "$OUT" = $'LOCK_OK\nRELEASE_OK' ] || fail "said '$OUT'"
[ ! -L "$LOCK" ] || fail "the lock stayed: $(lock_target)"
[ ! -e "$NEW_BIN" ] && [ ! -e "$NEW_INIT" ] || fail "the staged files stayed"

# ---------------------------------------------------------------- what a cut run left
# Each row: the files a run left (B: executable, I: init script, each with
# .old = kept, .new = staged), then the files after the next take.
cut_rows=(
  "B I B.old I.old B.new I.new|B I B.old I.old"
  "B.old I.old|B I"
  "B.old I|B I"
  "B I I.old|B I"
  "B I B.new|B I"
)
path_of() {
  case $1 in
    B) echo "$BIN" ;; I) echo "$INIT" ;;
    B.old) echo "$OLD_BIN" ;; I.old) echo "$OLD_INIT" ;;
    B.new) echo "$NEW_BIN" ;; I.new) echo "$NEW_INIT" ;;
  esac
}
for row in "${cut_rows[@]}"; do
  left=${row%|*} want=${row#*|}
  ROW="a cut run left $left"
  fresh
  for f in $left; do echo "$f" >"$(path_of "$f")"; done
  in_shell 'sh $I take 180'
  [ "$OUT" = LOCK_OK ] || fail "said '$OUT'"
  have=''
  for f in B I B.old I.old B.new I.new; do [ ! -e "$(path_of "$f")" ] || have="$have $f"; done
  [ "${have# }" = "$want" ] || fail "files after the take: '${have# }', want '$want'"
  # A kept file came back under the installed name, its content whole.
  case $left in
    "B.old"*) [ "$(cat "$BIN")" = B.old ] || fail "the executable is not the kept one" ;;
  esac
done

# ---------------------------------------------------------------- takers at once
# race KIND: four takers started together against a lock planted as KIND
# (gone: a holder that has ended; lapsed: a live holder whose lease has
# lapsed; live: a live holder with a fresh lease); their answers in
# $answers (one a line), the winner's shell in $winner.
race() {
  fresh
  case $1 in
    gone) ln -s "$(gone_pid):12345:$(($(uptime_s) + 100))" "$LOCK" ;;
    lapsed) session_leader && ln -s "$(id_of "$leader"):$(($(uptime_s) - 1))" "$LOCK" ;;
    live) session_leader && ln -s "$(id_of "$leader"):$(($(uptime_s) + 100))" "$LOCK" ;;
  esac
  # FIFOs this shell holds open, so that nobody polls: each taker says it
  # is ready on one, waits in a read of the next (all four are let go by
  # one write of four lines, the moment they are, none of them spinning),
  # says it has answered on the third and waits on the last until the
  # answers are read.
  local k f pids=() ready go said done
  for f in ready go said done; do mkfifo "/tmp/test-$f"; done
  exec {ready}<>/tmp/test-ready {go}<>/tmp/test-go {said}<>/tmp/test-said {done}<>/tmp/test-done
  for k in 1 2 3 4; do
    # Each taker's shell lives on until the end, so that the lock's winner
    # stays a live holder for the others.
    env -i PATH=/opt/sbin:/opt/bin:/usr/sbin:/usr/bin:/sbin:/bin I="$INSTALL" K=$k \
      /opt/bin/busybox sh -c '
        echo "$K" >/tmp/test-ready
        read -r _ </tmp/test-go
        out=$(sh $I take 180)
        l=$(cat /proc/$$/stat); l=${l##*) }; set -- $l
        echo "$out $$:${20}" >/tmp/test-said.$K
        echo "$K" >/tmp/test-said
        read -r _ </tmp/test-done' &
    pids+=($!)
  done
  for k in 1 2 3 4; do read -r -t 10 _ <&"$ready" || break; done
  printf 'go\ngo\ngo\ngo\n' >&"$go"
  for k in 1 2 3 4; do read -r -t 30 _ <&"$said" || break; done
  answers=$(cat /tmp/test-said.? 2>/dev/null)
  winner=$(lock_target)
  printf 'done\ndone\ndone\ndone\n' >&"$done"
  wait "${pids[@]}"
  exec {ready}>&- {go}>&- {said}>&- {done}>&-
  kill -9 "${STARTED[@]}" 2>/dev/null
  STARTED=()
}
for kind in gone lapsed live; do
  case $kind in gone) rounds=5 ;; lapsed) rounds=4 ;; live) rounds=1 ;; esac
  for ((round = 1; round <= rounds; round++)); do
    ROW="four takers at once, a holder $kind, round $round"
    race "$kind"
    [ "$(wc -l <<<"$answers")" = 4 ] || { fail "not four answers: $answers"; continue; }
    taken=$(grep -cE '^LOCK_(OK|ENDED) ' <<<"$answers")
    held=$(grep -c '^LOCK_HELD ' <<<"$answers")
    case $kind in
      live) want_taken=0 ;;
      *) want_taken=1 ;;
    esac
    if [ "$taken" != "$want_taken" ] || [ "$held" != $((4 - want_taken)) ]; then
      fail "$taken took the lock and $held found it held, want $want_taken and $((4 - want_taken)): $answers"
      continue
    fi
    if [ "$want_taken" = 1 ]; then
      won=$(grep -E '^LOCK_(OK|ENDED) ' <<<"$answers")
      [ "${winner%:*}" = "${won##* }" ] || fail "the lock names '$winner', the winner was ${won##* }"
      [ "$kind" != lapsed ] || [ "${won%% *}" = LOCK_ENDED ] || fail "the lapsed holder was not ended: $answers"
    fi
    left=$(leftovers)
    [ -z "$left" ] || fail "left beside the lock: $left"
  done
done

if [ "$FAILED" = 0 ]; then
  echo "PASS $TEST"
fi
exit "$FAILED"
