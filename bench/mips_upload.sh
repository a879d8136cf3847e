#!/usr/bin/env bash
# Upload benchmark on the router-CPU bed (sim/router up --mips: Debian's
# mipsel Dropbear and BusyBox under qemu-mipsel).  In one run of interleaved
# rounds it times:
#   a) the installer's upload (upload_bench, upload()) of the padded
#      17,694,935-byte payload;
#   b) OpenSSH's client through a terminal with the same framing
#      (ssh_upload.py tt);
#   c) BusyBox `base64 -d` on the router decoding the same 1,000-character
#      lines from a file in /opt/tmp into a file in /opt/tmp.
# Prints medians, the ratios a/b and a/c, the negotiated algorithms of a and
# b, the CPU time on both sides and the machine's load.  See README.md.
#
#   bench/mips_upload.sh [--rounds N]
#
# Needs root (simulated routers), sshpass, OpenSSH's client, python3, cmake
# and ninja.  Builds upload_bench with a padded payload into build-bench/
# (BENCH_BUILD moves it; reused on later runs), starts its own router and
# tears it down on every way out.
set -euo pipefail

ROUNDS=5
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) ROUNDS=${2:?}; shift ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) echo "mips_upload.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

. "$(dirname "$0")/lib.sh"
bench_start mips_upload.sh sshpass ssh python3
SIZE=17694935
LINE=1000
BENCH_ROUTER=mbench$$

# --- the padded payload (bench/upload.sh's), and upload_bench carrying it.
PAYLOAD=$(bench_payload "$SIZE")
PADDED=${PAYLOAD%.gz}
bench_build "$PAYLOAD" upload_bench
BENCH=$BUILD/bench/upload_bench

# --- the router on its own CPU, and the decoder's input on it: the very lines
# the uploads type (1,000 characters, each ended by LF).
ADDR=$("$ROOT/sim/router" up "$BENCH_ROUTER" --mips --owner $$ | tail -n1)
echo "router $BENCH_ROUTER (--mips) at $ADDR" >&2
python3 - "$PADDED" "$LINE" > "$WORK/lines" <<'PY'
import base64, sys
b64 = base64.b64encode(open(sys.argv[1], "rb").read())
n = int(sys.argv[2])
sys.stdout.buffer.write(b"".join(b64[i:i + n] + b"\n" for i in range(0, len(b64), n)))
PY
"$ROOT/sim/router" exec "$BENCH_ROUTER" -- sh -c 'cat > /opt/tmp/lines' < "$WORK/lines"
[ "$("$ROOT/sim/router" exec "$BENCH_ROUTER" -- sh -c 'wc -c < /opt/tmp/lines' | tr -d ' \r')" = "$(stat -c %s "$WORK/lines")" ] \
  || bench_fail "the lines did not arrive whole on the router"
DIGEST=$(sha256sum < "$PADDED" | cut -d' ' -f1)

# CPU time (user+system, clock ticks) of the finished sessions: Dropbear's
# listener reaps each session process, and the router's init reaps what a
# session left behind (the shell of a channel closed under it, with the
# decoder it reaped), so the difference of the two totals around one upload
# is the router's CPU time for that whole session (Dropbear, shell, decoder,
# checks).  Those processes outlive the client a little: wait (up to 10 s)
# until none is left before reading, or their time falls to the next method.
router_cpu_ticks() {
  "$ROOT/sim/router" exec "$BENCH_ROUTER" -- sh -c '
    read -r l < /run/ssh-server.pid
    i=0
    while [ $i -lt 100 ]; do
      n=0
      for f in /proc/[0-9]*/stat; do
        read -r p c x < "$f" 2>/dev/null || continue
        case $p in 1|$l|$$) continue ;; esac
        case $c in "(dropbear)"|"(sh)"|"(base64)"|"(sha256sum)") n=$((n + 1)) ;; esac
      done
      [ $n = 0 ] && break
      sleep 0.1; i=$((i + 1))
    done
    cut -d" " -f16,17 /proc/$l/stat; cut -d" " -f16,17 /proc/1/stat' \
    | awk '{t += $1 + $2} END {print t}'
}
HZ=$(getconf CLK_TCK)

# Algorithms: upload_bench's trace for (a); OpenSSH's verbose log of a short
# session with the same options for (b).
UPLOAD_BENCH_TRACE=1 "$BENCH" "$ADDR" 22 admin "$PASSWORD" 0 >/dev/null 2>"$WORK/algo.err" || true
ALGO_A=$(grep -m1 '\[dbg\] ssh kex=' "$WORK/algo.err" | sed 's/^\[dbg\] ssh //' || true)
ALGO_B=$(sshpass -p "$PASSWORD" ssh -v -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
  admin@"$ADDR" 'show version' 2>&1 </dev/null \
  | sed -n 's/.*kex: client->server cipher: \([^ ]*\) MAC: \([^ ]*\) compression.*/cipher=\1 mac=\2/p' | head -n1 || true)

RESULTS=$WORK/results
: > "$RESULTS"
LOADS=()
for r in $(seq 1 "$ROUNDS"); do
  LOADS+=("$(cut -d' ' -f1 /proc/loadavg)")
  # a) the installer's upload.
  c0=$(router_cpu_ticks)
  "$BENCH" "$ADDR" 22 admin "$PASSWORD" 1 2>"$WORK/bench.err" > "$WORK/bench.out" \
    || { cat "$WORK/bench.out" "$WORK/bench.err" >&2; exit 1; }
  c1=$(router_cpu_ticks)
  awk -v r="$r" -v rc="$(( c1 - c0 ))" -v hz="$HZ" \
    '/^run /{print "installer", r, $4, $6, $8, rc / hz, $9}' "$WORK/bench.out" >> "$RESULTS"
  # b) OpenSSH's client through a terminal; the client side's CPU time is
  # ssh, sshpass and the Python feeder together.
  c0=$(router_cpu_ticks)
  /usr/bin/time -f '%U %S' -o "$WORK/tt.time" \
    python3 "$HERE/ssh_upload.py" tt "$ADDR" "$PASSWORD" "$PADDED" 1 > "$WORK/tt.out" || true
  c1=$(router_cpu_ticks)
  awk -v r="$r" -v rc="$(( c1 - c0 ))" -v hz="$HZ" -v cpu="$(awk '{print $1 + $2}' "$WORK/tt.time" | tail -n1)" \
    '/^run /{print "tt", r, $4, $6, cpu, rc / hz, $7}' "$WORK/tt.out" >> "$RESULTS"
  # c) the router's decoder alone, timed inside the router (/proc/uptime,
  # 10 ms steps; the children's line of ash's `times` for the decoder's CPU
  # time, written to a file: in a command substitution it would be the
  # subshell's).
  "$ROOT/sim/router" exec "$BENCH_ROUTER" -- sh -c '
    rm -f /opt/tmp/dec.bin
    read -r t0 x < /proc/uptime
    base64 -d < /opt/tmp/lines > /opt/tmp/dec.bin
    read -r t1 x < /proc/uptime
    times > /tmp/times
    set -- $(tail -n1 /tmp/times | tr "ms" "  ")
    echo "$t0 $t1 $1 $2 $3 $4 $(sha256sum < /opt/tmp/dec.bin | cut -d" " -f1)"
    rm -f /opt/tmp/dec.bin' > "$WORK/dec.out"
  awk -v r="$r" -v d="$DIGEST" '{cpu = $3 * 60 + $4 + $5 * 60 + $6;
      print "decoder", r, $2 - $1, $2 - $1, "-", cpu, ($7 == d ? "ok" : "BAD")}' "$WORK/dec.out" >> "$RESULTS"
  echo "round $r/$ROUNDS done (load $(cut -d' ' -f1-3 /proc/loadavg))" >&2
done
LOADS+=("$(cut -d' ' -f1 /proc/loadavg)")

python3 - "$RESULTS" "$ROUNDS" "$ALGO_A" "$ALGO_B" "${LOADS[*]}" "$(nproc)" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1])]
rounds, algo_a, algo_b, loads, cores = sys.argv[2:7]
loads = [float(x) for x in loads.split()]

def col(kind, i):
    return [float(r[i]) for r in rows if r[0] == kind and r[i] != "-"]

def fmt(xs):
    return f"{statistics.median(xs):7.3f} ({min(xs):.3f}-{max(xs):.3f})" if xs else "      -"

print(f"router-CPU bed (--mips), 17,694,935 bytes, {rounds} interleaved rounds")
print(f"load average (1 min) at each round's start and at the end: "
      f"{', '.join(f'{x:.1f}' for x in loads)} on {cores} cores")
print("net_s = time to the end marker less the framing's fixed pauses (0.5 s; none for the decoder)")
print(f"{'method':40} {'net_s median (min-max)':>24} {'client CPU s':>22} {'router CPU s':>22}")
names = {"installer": "a) installer (upload_bench)",
         "tt": "b) OpenSSH ssh -tt, same framing",
         "decoder": "c) base64 -d < file on the router"}
med = {}
for k in ("installer", "tt", "decoder"):
    net = col(k, 3)
    med[k] = statistics.median(net)
    print(f"{names[k]:40} {fmt(net):>24} {fmt(col(k, 4)):>22} {fmt(col(k, 5)):>22}")
print()
print(f"a) algorithms: {algo_a or '?'}")
print(f"b) algorithms: {algo_b or '?'}")
print("client CPU: a) upload_bench during the upload; b) ssh, sshpass and the feeder, whole session")
print("router CPU: a), b) the whole SSH session (Dropbear, shell, decoder); c) the decoder")
print()
per = {k: {r[1]: float(r[3]) for r in rows if r[0] == k} for k in med}
common = [r for r in per["installer"] if r in per["tt"] and r in per["decoder"]]
ab = statistics.median(per["installer"][r] / per["tt"][r] for r in common)
ac = statistics.median(per["installer"][r] / per["decoder"][r] for r in common)
print(f"ratio a/b, medians: {med['installer'] / med['tt']:.2f}, per round (median): {ab:.2f}   (target <= 0.8)")
print(f"ratio a/c, medians: {med['installer'] / med['decoder']:.2f}, per round (median): {ac:.2f}   (target <= 1.3)")
print(f"ratio b/c, medians: {med['tt'] / med['decoder']:.2f}")
bad = [r for r in rows if r[-1] != "ok"]
if bad:
    print(f"FAILED (digest or status): {len(bad)}: {bad}")
    sys.exit(1)
PY
