# The unit test executables of the Windows build, each run once under Wine
# in a private prefix.  usage: bash unit_tests.sh WINDOWS_BUILD_DIR
set -uo pipefail
build=${1:-}
name=wine.unit_tests
skip() { echo "SKIP $name: $*"; exit 77; }
fail() { echo "FAIL $name: $*" >&2; exit 1; }
if [ ! -d "$build" ]; then
  [ "${CI:-}" = true ] && fail "no Windows build at '$build' (scripts/build-windows)"
  skip "no Windows build at '$build' (scripts/build-windows)"
fi
command -v wine >/dev/null || { [ "${CI:-}" = true ] && fail "wine is missing"; skip "wine is missing"; }
mapfile -t exes < <(find "$build" -name '*_tests.exe' | sort)
[ "${#exes[@]}" -gt 0 ] || fail "no *_tests.exe under $build"
. "$(dirname "$0")/fresh.sh"
stale=$(wine_stale "${exes[@]}")
[ -z "$stale" ] || fail "older than their sources (scripts/build-windows builds them again): $stale"

tmp=$(mktemp -d "/tmp/wine-unit.XXXXXX")
mkdir -m 700 "$tmp/run"
export TMPDIR=$tmp/run  # Wine's server socket folder goes with ours
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
trap 'wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1; rm -rf "$tmp"' EXIT
wineboot -i >"$tmp/wineboot.log" 2>&1 || fail "wineboot failed: $(tail -5 "$tmp/wineboot.log")"

failed=()
for exe in "${exes[@]}"; do
  echo "== $(basename "$exe")"
  wine "$exe" --gtest_brief=1 </dev/null || failed+=("$(basename "$exe")")
done
[ "${#failed[@]}" -eq 0 ] || fail "failed under wine: ${failed[*]}"
echo "PASS $name"
