#!/usr/bin/env bash
# Upload benchmark: the installer's upload of a full-size service executable
# to a simulated router, against OpenSSH's client through a terminal and
# against the raw limit of an exec channel.  Prints a table; see README.md.
#
#   bench/upload.sh [--rounds N] [--window BYTES] [--rate KBIT] [--no-full]
#
# Needs root (simulated routers), sshpass, OpenSSH's client, python3, cmake,
# ninja and /usr/bin/time.  Builds the installer with a padded payload into
# build-bench/ (reused on later runs), starts its own router and tears it
# down on every way out.
set -euo pipefail

ROUNDS=5
WINDOW=""
RATE=""
FULL=1
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) ROUNDS=${2:?}; shift ;;
    --window) WINDOW=${2:?}; shift ;;
    --rate) RATE=${2:?}; shift ;;
    --no-full) FULL=0 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "upload.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

. "$(dirname "$0")/lib.sh"
bench_start upload.sh sshpass ssh python3 /usr/bin/time
SIZE=17694935
BENCH_ROUTER=bench$$

# --- the padded payload, and the installer and upload_bench carrying it.
PAYLOAD=$(bench_payload "$SIZE")
PADDED=${PAYLOAD%.gz}
bench_build "$PAYLOAD" upload_bench torlen-keenetic-installer
BENCH=$BUILD/bench/upload_bench
INSTALLER=$BUILD/cmd/torlen-keenetic-installer/torlen-keenetic-installer

# --- the router, plus a second account with a plain shell for the raw
# measurement: admin's login shell is the command interface, which runs no
# POSIX command from an exec request.  Same Dropbear, same window.
up_args=(--owner $$)
[ -z "$WINDOW" ] || up_args+=(--window "$WINDOW")
[ -z "$RATE" ] || up_args+=(--rate "$RATE")
ADDR=$("$ROOT/sim/router" up "$BENCH_ROUTER" "${up_args[@]}" | tail -n1)
"$ROOT/sim/router" exec "$BENCH_ROUTER" -- sh -c '
  echo "bench:x:0:0:bench:/:/bin/sh" >> /etc/passwd
  sed -n "s/^admin:/bench:/p" /etc/shadow >> /etc/shadow'
echo "router $BENCH_ROUTER at $ADDR (window ${WINDOW:-default 24576})" >&2

# --- the rounds: the three uploads interleaved, so that the load of the
# machine falls on all of them alike.
RESULTS=$WORK/results
: > "$RESULTS"
for r in $(seq 1 "$ROUNDS"); do
  "$BENCH" "$ADDR" 22 admin "$PASSWORD" 1 2>"$WORK/bench.err" | tee "$WORK/bench.out" \
    | awk -v r="$r" '/^run /{print "installer", r, $4, $6, $8, $9} /^peak_rss_kb/{print "bench_rss", r, $2}' >> "$RESULTS" \
    || { cat "$WORK/bench.err" >&2; exit 1; }
  python3 "$HERE/ssh_upload.py" tt "$ADDR" "$PASSWORD" "$PADDED" 1 \
    | awk -v r="$r" '/^run /{print "tt", r, $4, $6, "-", $7}' >> "$RESULTS"
  python3 "$HERE/ssh_upload.py" raw "$ADDR" "$PASSWORD" "$PADDED" 1 \
    | awk -v r="$r" '/^run /{print "raw", r, $4, $6, "-", $7}' >> "$RESULTS"
  echo "round $r/$ROUNDS done" >&2
done

# --- the whole installer run, once: wall time, peak RSS and CPU time.
FULL_LINE="full - - - - -"
if [ "$FULL" = 1 ]; then
  echo "full installer run" >&2
  set +e
  /usr/bin/time -v -o "$WORK/full.time" "$INSTALLER" -host "$ADDR" -password "$PASSWORD" -debug \
    </dev/null >"$WORK/full.out" 2>"$WORK/full.err"
  full_rc=$?
  set -e
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/{n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$WORK/full.time")
  rss=$(awk -F': ' '/Maximum resident set size/{print $2}' "$WORK/full.time")
  cpu=$(awk -F': ' '/User time/{u=$2} /System time/{s=$2} END{printf "%.2f", u+s}' "$WORK/full.time")
  FULL_LINE="full $full_rc $wall $rss $cpu $(grep -c '\[dbg\] streamFile /opt/bin/.* err=<nil>' "$WORK/full.err" || true)"
fi

python3 - "$RESULTS" "$FULL_LINE" "${WINDOW:-24576}" "$ROUNDS" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1])]
full = sys.argv[2].split()
window, rounds = sys.argv[3], sys.argv[4]

def col(kind, i):
    return [float(r[i]) for r in rows if r[0] == kind]

def stat(xs):
    return statistics.median(xs), min(xs), max(xs)

bad = [r for r in rows if r[0] in ("installer", "tt", "raw") and r[-1] != "ok"]
print(f"upload of 17,694,935 bytes, Dropbear window {window}, {rounds} interleaved rounds")
print("net_s = time to the end marker less the framing's fixed pauses (0.5 s; none for raw)")
print(f"{'method':34} {'net_s median':>12} {'min':>7} {'max':>7} {'gross_s median':>15}")
names = {"installer": "installer (libssh2, streamFile)",
         "tt": "OpenSSH ssh -tt, same framing",
         "raw": "raw: ssh 'cat > file', no Base64"}
med = {}
for k in ("installer", "tt", "raw"):
    net = col(k, 3)
    gross = col(k, 2)
    m, lo, hi = stat(net)
    med[k] = m
    print(f"{names[k]:34} {m:12.3f} {lo:7.3f} {hi:7.3f} {statistics.median(gross):15.3f}")
print()
print(f"ratio installer / ssh -tt  : {med['installer'] / med['tt']:.2f}   (target <= 0.8)")
print(f"ratio installer / raw      : {med['installer'] / med['raw']:.2f}   (target <= 1.5)")
print(f"ratio ssh -tt / raw        : {med['tt'] / med['raw']:.2f}")
# The same ratios taken within each round, where the machine's load was
# alike for the three, then the median over the rounds.
per = {k: {r[1]: float(r[3]) for r in rows if r[0] == k} for k in ("installer", "tt", "raw")}
common = [r for r in per["installer"] if r in per["tt"] and r in per["raw"]]
if common:
    it = statistics.median(per["installer"][r] / per["tt"][r] for r in common)
    ir = statistics.median(per["installer"][r] / per["raw"][r] for r in common)
    print(f"per-round ratios (median)  : installer/ssh -tt {it:.2f}, installer/raw {ir:.2f}")
cpu = col("installer", 4)
rss = [float(r[2]) for r in rows if r[0] == "bench_rss"]
print(f"upload_bench: CPU time per upload median {statistics.median(cpu):.3f} s, "
      f"peak RSS {max(rss) / 1024:.1f} MiB (target < 80 MB)")
if full[1] != "-":
    print(f"full installer run: exit {full[1]}, wall {float(full[2]):.1f} s, "
          f"peak RSS {int(full[3]) / 1024:.1f} MiB, CPU {full[4]} s, "
          f"payload streamFile ok: {'yes' if full[5] != '0' else 'no'}")
if bad:
    print(f"FAILED uploads (digest or status): {len(bad)}")
    sys.exit(1)
PY
