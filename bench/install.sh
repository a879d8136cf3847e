#!/usr/bin/env bash
# Where a whole installation's time goes: complete installations on
# simulated routers, their median wall time split into the fixed waits the
# installer's dialogue prescribes, the transfer and the rest; the start-up
# times; the installer's size; and how the time grows with the payload's
# size and the link's rate.  Prints figures; see README.md.  Not a test.
#
#   bench/install.sh [--runs N] [--sizes "MB ..."] [--rates "KBIT ..."] [--no-grid]
#
#   --runs   installations per case for the split (default 3), with and
#            without a subscription link, padded 17,694,935-byte payload
#   --sizes  payload sizes for the growth table, in MB (default
#            "1 4 17.7 50"; 1 is the stand-in as it is, 1,031,656 bytes)
#   --rates  link rates for the growth table in kbit/s, 0 = no limit
#            (default "0 100000 20000")
#
# Needs root (simulated routers), cmake, ninja, gzip, python3 and
# /usr/bin/time.  Builds one installer per payload size into build-bench/
# ($BENCH_BUILD), copied aside, and starts a fresh router for every run.
set -euo pipefail

RUNS=3
SIZES="1 4 17.7 50"
RATES="0 100000 20000"
GRID=1
while [ $# -gt 0 ]; do
  case $1 in
    --runs) RUNS=${2:?}; shift ;;
    --sizes) SIZES=${2:?}; shift ;;
    --rates) RATES=${2:?}; shift ;;
    --no-grid) GRID=0 ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) echo "install.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

. "$(dirname "$0")/lib.sh"
bench_start install.sh python3 /usr/bin/time
LINK="torlen://import/bench-subscription?name=Bench%20VPN"
mkdir -p "$WORK/bin"

bytes_of() {  # MB figure -> bytes; 17.7 is the real service's size
  case $1 in
    1) gzip -dc "$ROOT/assets/torlen-keenetic.gz" | wc -c ;;
    17.7) echo 17694935 ;;
    *) python3 -c "print(int(float('$1') * 1000000))" ;;
  esac
}

# The installer carrying the payload of SIZE bytes, copied to $WORK/bin.
installer_of() {
  local size=$1 bin=$WORK/bin/installer-$1
  if [ ! -x "$bin" ]; then
    bench_build "$(bench_payload "$size")" torlen-keenetic-installer
    cp "$BUILD/cmd/torlen-keenetic-installer/torlen-keenetic-installer" "$bin"
  fi
  echo "$bin"
}

# One complete installation on a fresh router: prints one JSON line (see
# install_times.py run).
install_once() {
  local bin=$1 rate=$2 link=$3 up_args=(--owner $$)
  [ "$rate" = 0 ] || up_args+=(--rate "$rate")
  BENCH_ROUTER=ib$$
  local addr
  addr=$("$ROOT/sim/router" up "$BENCH_ROUTER" "${up_args[@]}" | tail -n1)
  rm -rf "$HOME/.config"
  python3 "$HERE/install_times.py" run "$bin" "$addr" "$PASSWORD" "$link"
  "$ROOT/sim/router" down "$BENCH_ROUTER" >/dev/null 2>&1 || true
  BENCH_ROUTER=""
}

RESULTS=$WORK/results
: > "$RESULTS"
FULL_SIZE=$(bytes_of 17.7)
FULL_BIN=$(installer_of "$FULL_SIZE")

# --- the split: the padded payload, no link limit, with and without a
# subscription link, runs interleaved.
for r in $(seq 1 "$RUNS"); do
  for link in none "$LINK"; do
    echo "split run $r/$RUNS, link: $link" >&2
    install_once "$FULL_BIN" 0 "$link" | sed "s/^/split $FULL_SIZE 0 /" >> "$RESULTS"
  done
done

# --- start-up: no router needed (port 1 refuses at once).
python3 "$HERE/install_times.py" startup "$FULL_BIN" | sed 's/^/startup /' >> "$RESULTS"

# --- growth with the payload's size and the link's rate, without a link.
if [ "$GRID" = 1 ]; then
  for mb in $SIZES; do
    size=$(bytes_of "$mb")
    bin=$(installer_of "$size")
    for rate in $RATES; do
      echo "grid: $size bytes, rate $rate" >&2
      install_once "$bin" "$rate" none | sed "s/^/grid $size $rate /" >> "$RESULTS"
    done
  done
fi

sizes_on_disk=""
for bin in "$WORK"/bin/installer-*; do
  sizes_on_disk+="${bin##*-}=$(stat -c %s "$bin") "
done
python3 "$HERE/install_times.py" report "$RESULTS" "$sizes_on_disk"
