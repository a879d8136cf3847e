#!/usr/bin/env bash
# Session drops through OpenSSH servers: complete installations of the
# padded payload (the real service's size) on simulated routers that run
# OpenSSH's sshd, one router per row of algorithms, with or without CPU hogs
# beside them.  sshd answers each write into the router's terminal with an
# ignore packet as large as the write, so the upload is where a client that
# cannot take those packets loses its session.  Prints, per row, how many
# installations completed, how many lost the session (drops) and how many
# failed otherwise, with the first error line (that run's output and error
# output are left in the build folder as out and err).
# A figure, not a test; see README.md.
#
#   bench/openssh_drops.sh [--runs N] [--hogs K] [--rows "default etm ..."]
#                          [--libssh2 PREFIX]
#
# --runs: installations per row (default 5), interleaved across the rows;
# --hogs: K busy loops running through the whole measurement (default 0);
# --libssh2: the libssh2 prefix to link (default: scripts/deps --prefix
# linux), for comparing builds; each prefix gets its own build folder.
# Needs root (simulated routers), cmake, ninja and gzip.  Builds the
# installer with the padded payload into build-bench/ (reused; see lib.sh),
# starts its routers and hogs and removes them on every way out.
set -euo pipefail

RUNS=5
HOGS=0
ROWS_WANTED=""
PREFIX=""
while [ $# -gt 0 ]; do
  case $1 in
    --runs) RUNS=${2:?}; shift ;;
    --hogs) HOGS=${2:?}; shift ;;
    --rows) ROWS_WANTED=${2:?}; shift ;;
    --libssh2) PREFIX=${2:?}; shift ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "openssh_drops.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

# name | sshd_config lines, ";" between them
ROWS=(
  "default | "
  "etm     | Ciphers aes128-ctr,aes256-ctr; MACs hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha1-etm@openssh.com"
  "aes-gcm | Ciphers aes128-gcm@openssh.com,aes256-gcm@openssh.com"
  "aes-ctr | Ciphers aes128-ctr,aes192-ctr,aes256-ctr; MACs hmac-sha2-256,hmac-sha1"
)

. "$(dirname "$0")/lib.sh"
bench_start openssh_drops.sh
SIZE=17694935
LIMIT=600           # seconds one installation may take

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; printf '%s' "${s%"${s##*[![:space:]]}"}"; }

if [ -n "$PREFIX" ]; then
  BENCH_LIBSSH2=$PREFIX
  BUILD=$BUILD-libssh2-$(printf '%s' "$PREFIX" | sha256sum | cut -c1-8)
else
  PREFIX=$("$ROOT/scripts/deps" --prefix linux)
fi
bench_build "$(bench_payload "$SIZE")" torlen-keenetic-installer
INSTALLER=$BUILD/cmd/torlen-keenetic-installer/torlen-keenetic-installer

# --- one router per row.
declare -A ADDR=() OK=() DROPS=() OTHER=() FIRST=() TIMES=()
names=()
for row in "${ROWS[@]}"; do
  IFS='|' read -r name lines <<<"$row"
  name=$(trim "$name")
  if [ -n "$ROWS_WANTED" ] && [[ " $ROWS_WANTED " != *" $name "* ]]; then continue; fi
  opts=()
  IFS=';' read -r -a parts <<<"$lines"
  for l in "${parts[@]}"; do l=$(trim "$l"); [ -z "$l" ] || opts+=(--sshd-option "$l"); done
  router=bd$$-$name
  BENCH_ROUTERS+=("$router")
  ADDR[$name]=$("$ROOT/sim/router" up "$router" --owner $$ --server openssh "${opts[@]}" | tail -n1)
  OK[$name]=0; DROPS[$name]=0; OTHER[$name]=0; FIRST[$name]=""; TIMES[$name]=""
  mkdir -p "$WORK/home-$name"
  names+=("$name")
done
[ "${#names[@]}" -gt 0 ] || { echo "openssh_drops.sh: no such rows: $ROWS_WANTED" >&2; exit 2; }

for ((i = 0; i < HOGS; i++)); do
  sh -c 'while :; do :; done' &
  BENCH_PIDS+=($!)
done

# --- interleaved runs: each row once per round.
for ((r = 1; r <= RUNS; r++)); do
  for name in "${names[@]}"; do
    echo "round $r/$RUNS, row $name" >&2
    rc=0
    start=$(date +%s.%N)
    HOME=$WORK/home-$name timeout -k 5 "$LIMIT" "$INSTALLER" -host "${ADDR[$name]}" \
      -password "$PASSWORD" -bundle " " </dev/null >"$WORK/out" 2>"$WORK/err" & wait $! || rc=$?
    secs=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    if [ "$rc" = 0 ] && grep -q '✅ Готово!' "$WORK/out"; then
      OK[$name]=$(( OK[$name] + 1 ))
      TIMES[$name]+="$secs "
    else
      # A drop is a lost session; any other failure (a slow service start
      # under the hogs, say) is counted apart.
      why="status $rc: $(grep -v '^Новый ключ SSH роутера ' "$WORK/err" | tail -n1 || true)"
      [ -n "${FIRST[$name]}" ] || cp "$WORK/out" "$WORK/err" "$BUILD/" 2>/dev/null || true
      if [ "$rc" = 124 ] || [ "$rc" = 137 ] || grep -q -e 'сесси' -e 'SSH' "$WORK/err"; then
        DROPS[$name]=$(( DROPS[$name] + 1 ))
      else
        OTHER[$name]=$(( OTHER[$name] + 1 ))
      fi
      [ -n "${FIRST[$name]}" ] || FIRST[$name]=$why
    fi
  done
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { if (NR) printf "%.1f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2); else printf "-" }'; }

echo
echo "libssh2: $(grep -o '^#define LIBSSH2_PACKET_MAXPAYLOAD .*' "$PREFIX/include/libssh2.h" | tr -s ' ')"
echo "runs per row: $RUNS, CPU hogs: $HOGS, load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s | %4s | %4s | %5s | %5s | %8s | %s\n' row runs ok drops other median_s "first failure"
for name in "${names[@]}"; do
  printf '%-8s | %4s | %4s | %5s | %5s | %8s | %s\n' "$name" "$RUNS" "${OK[$name]}" "${DROPS[$name]}" "${OTHER[$name]}" \
    "$(printf '%s' "${TIMES[$name]}" | median)" "${FIRST[$name]}"
done
