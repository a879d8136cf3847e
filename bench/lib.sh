# bench/lib.sh: what the benchmark scripts share.  Sourced once a script has
# read its arguments:
#
#   . "$(dirname "$0")/lib.sh"
#   bench_start upload.sh sshpass ssh ...  # root and tools checked; HERE ROOT
#                                          # BUILD PASSWORD WORK and a HOME of
#                                          # its own set; all removed at exit
#   gz=$(bench_payload 17694935)           # the padded payload, gzip -9; the
#                                          # bytes themselves at ${gz%.gz}
#   bench_build "$gz" upload_bench ...     # build-bench/ configured with it
#   BENCH_ROUTER=$(...)                    # a router's name: downed at exit
#   BENCH_ROUTERS+=(...) BENCH_PIDS+=(...)  # more routers and background
#                                          # processes, downed / killed at exit
#   BENCH_LIBSSH2=PREFIX                   # before bench_build: another
#                                          # libssh2 than scripts/deps's
#   bench_fail "what went wrong"
#
# build-bench/ ($BENCH_BUILD) and the payloads in it are kept for later runs.

BENCH_ROUTER=""
BENCH_ROUTERS=()
BENCH_PIDS=()
BENCH_LIBSSH2=""

bench_fail() {
  echo "$BENCH_NAME: $*" >&2
  exit 1
}

bench_cleanup() {
  local p r
  for p in "${BENCH_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for r in $BENCH_ROUTER "${BENCH_ROUTERS[@]}"; do
    "$ROOT/sim/router" down "$r" >/dev/null 2>&1 || true
  done
  rm -rf "$WORK"
}

# bench_start NAME TOOL...: the checks and the common variables.
bench_start() {
  BENCH_NAME=$1
  shift
  [ "$(id -u)" = 0 ] || bench_fail "needs root (simulated routers)"
  local c
  for c in cmake ninja gzip "$@"; do
    command -v "$c" >/dev/null || bench_fail "$c is missing"
  done
  HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  ROOT=$(cd "$HERE/.." && pwd)
  BUILD=${BENCH_BUILD:-$ROOT/build-bench}
  PAYLOAD_DIR=$BUILD/bench-payload
  PASSWORD=keenetic-sim
  WORK=$(mktemp -d)
  export HOME=$WORK/home
  mkdir -p "$HOME" "$PAYLOAD_DIR"
  trap bench_cleanup EXIT
  trap 'exit 130' INT TERM
}

# bench_payload SIZE: prints the path of the SIZE-byte payload, gzip -9 -n
# like a release: the stand-in service executable followed by random bytes
# (which do not compress, as most of a real executable's size does not); the
# stand-in as it is when it is SIZE bytes or more.  Made once, kept in
# build-bench/; the uncompressed bytes stay beside it, without ".gz".
bench_payload() {
  local size=$1
  local raw=$PAYLOAD_DIR/padded-$size
  if [ ! -s "$raw.gz" ] || [ ! -s "$raw" ]; then
    echo "preparing the ${size}-byte payload" >&2
    gzip -dc "$ROOT/assets/torlen-keenetic.gz" > "$raw.part"
    local pad=$(( size - $(stat -c %s "$raw.part") ))
    [ "$pad" -le 0 ] || head -c "$pad" /dev/urandom >> "$raw.part"
    gzip -9 -n -c "$raw.part" > "$raw.gz.part"
    mv "$raw.part" "$raw"
    mv "$raw.gz.part" "$raw.gz"
  fi
  echo "$raw.gz"
}

# bench_build PAYLOAD.GZ TARGET...: configures $BUILD to embed the payload
# and builds the targets in it, against $BENCH_LIBSSH2 when set.
bench_build() {
  local payload=$1
  shift
  local prefix=${BENCH_LIBSSH2:-$("$ROOT/scripts/deps" --prefix linux)}
  [ -f "$prefix/include/libssh2.h" ] || bench_fail "no libssh2 in $prefix"
  echo "building $* with $(basename "$payload") in $BUILD" >&2
  # The preset "linux" of CMakePresets.json, with this payload.
  TORLEN_LINUX_PREFIX=$prefix cmake -S "$ROOT" --preset linux -B "$BUILD" \
    -DTORLEN_PAYLOAD="$payload" >/dev/null
  nice ninja -C "$BUILD" -j2 "$@" >/dev/null
}
