#!/bin/sh
# A payload under user-mode emulation of its processor: it must start, write
# its token and answer /api/status (401 without the token, 200 with it).
# usage: emulation_test.sh PAYLOAD.gz [EMULATOR]   (default qemu-mipsel-static)
# Exit 77 (skipped) when the emulator or curl is missing, except under CI
# (CI=true), where that is a failure.
set -u

payload=$1
qemu=${2:-qemu-mipsel-static}
for tool in "$qemu" curl python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    if [ "${CI:-}" = true ]; then
      echo "FAIL: $tool is missing" >&2
      exit 1
    fi
    echo "SKIP: $tool is missing" >&2
    exit 77
  fi
done

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/log" ] && sed 's/^/  log: /' "$work/log" >&2
  exit 1
}

gzip -dc "$payload" > "$work/service" || fail "payload does not unpack"
chmod 0755 "$work/service"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

"$qemu" "$work/service" -log-file "$work/log" -config-dir "$work/etc" -listen "127.0.0.1:$port" &
pid=$!

code=000
for _ in $(seq 1 100); do
  code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 3 "http://127.0.0.1:$port/api/status")
  [ "$code" != 000 ] && break
  kill -0 "$pid" 2>/dev/null || fail "the service exited"
  sleep 0.1
done
[ "$code" = 401 ] || fail "status without token answered $code, want 401"

token=$(cat "$work/etc/admin-token") || fail "no token file"
code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 3 -H "X-Torlen-Token: $token" "http://127.0.0.1:$port/api/status")
[ "$code" = 200 ] || fail "status with token answered $code, want 200"

kill "$pid"
wait "$pid" || fail "the service did not stop cleanly on SIGTERM"
pid=
echo "PASS: $payload answers /api/status under $qemu"
