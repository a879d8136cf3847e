# The unit test executables of the Windows build under Wine, in a private
# prefix (a copy of the shared one, prefix.sh), each in three shards.
# usage: bash unit_tests.sh WINDOWS_BUILD_DIR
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
. "$(dirname "$0")/prefix.sh"
trap 'wine_end "$tmp"' EXIT
wine_home "$tmp" || fail "cannot make Wine's folders in $tmp"
wine_prefix "$tmp/wineboot.log" || fail "no Wine prefix: $(tail -5 "$tmp/wineboot.log")"

# Each program in three shards (GoogleTest's own sharding), three shards at
# a time: many tests wait on deadlines, and the transport's program alone
# would otherwise take most of the run.  Each shard's output is shown
# whole, in order.
shards=3 jobs=3
# A shard that Wine could not start is run once more (wine_failed).
run() {
  local rc try
  for try in 1 2; do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$2 wine "$1" --gtest_brief=1 </dev/null >"$tmp/$3.log" 2>&1
    rc=$?
    [ "$rc" != 0 ] && wine_failed "$(cat "$tmp/$3.log")" || break
    echo "Wine could not start $(basename "$1") (try $try): $(cat "$tmp/$3.log")" >&2
  done
  echo "$rc" >"$tmp/$3.rc"
}
for i in "${!exes[@]}"; do
  for ((shard = 0; shard < shards; shard++)); do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || :; done
    run "${exes[$i]}" "$shard" "$i.$shard" &
  done
done
wait
failed=()
for i in "${!exes[@]}"; do
  for ((shard = 0; shard < shards; shard++)); do
    echo "== $(basename "${exes[$i]}") (shard $((shard + 1)) of $shards)"
    cat "$tmp/$i.$shard.log"
    [ "$(cat "$tmp/$i.$shard.rc" 2>/dev/null)" = 0 ] ||
      failed+=("$(basename "${exes[$i]}") (shard $((shard + 1)))")
  done
done
[ "${#failed[@]}" -eq 0 ] || fail "failed under wine: ${failed[*]}"
echo "PASS $name"
