# tests/wine/fresh.sh: refuses Windows programs older than their sources, so
# that the Wine tests never pass on what an earlier build left behind.
# Sourced by lib.sh and unit_tests.sh:
#
#   stale=$(wine_stale FILE.exe...)   # "" when every one is up to date
#
# The Windows build tree is a Ninja build (scripts/build-windows).  Ninja
# lists what a program is made from: its sources and libraries (-t inputs)
# and the headers each of its objects was compiled with (-t deps); a
# program older than any of them is stale.  (A dry run, ninja -n, cannot
# tell: CMake's check of its globbed folders makes every dry run stop at
# "Re-running CMake".)  A program outside a Ninja build tree (a release
# copied in, say) has nothing to compare with and counts as current.

wine_stale() {
  local exe dir build rel inputs objects newer stale=""
  for exe in "$@"; do
    exe=$(realpath "$exe")
    build=""
    dir=$(dirname "$exe")
    while [ "$dir" != / ]; do
      if [ -f "$dir/build.ninja" ]; then
        build=$dir
        break
      fi
      dir=$(dirname "$dir")
    done
    [ -n "$build" ] || continue
    if ! command -v ninja >/dev/null; then
      stale+="$exe (no ninja to tell) "
      continue
    fi
    rel=$(realpath --relative-to="$build" "$exe")
    inputs=$(ninja -C "$build" -t inputs "$rel" 2>/dev/null) || { stale+="$exe "; continue; }
    mapfile -t objects < <(printf '%s\n' "$inputs" | grep -E '\.(o|obj)$')
    newer=$(cd "$build" && {
        printf '%s\n' "$inputs"
        [ "${#objects[@]}" -eq 0 ] || ninja -t deps "${objects[@]}" | sed -n 's/^    //p'
      } | sort -u | while IFS= read -r f; do
        if [ -f "$f" ] && [ "$f" -nt "$exe" ]; then
          echo "$f"
          break
        fi
      done)
    [ -z "$newer" ] || stale+="$exe (older than $newer) "
  done
  printf '%s' "${stale% }"
}
