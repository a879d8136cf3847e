# tests/wine/fresh.sh: refuses Windows programs older than their sources, so
# that the Wine tests never pass on what an earlier build left behind.
# Sourced by lib.sh and unit_tests.sh:
#
#   stale=$(wine_stale FILE.exe...)   # "" when every one is up to date
#
# The Windows build tree is a Ninja build (scripts/build-windows): Ninja,
# which knows every header each object was built from, is asked what it
# would still do for these files.  A program outside a Ninja build tree (a
# release copied in, say) has no sources to compare with and counts as
# current.

wine_stale() {
  local exe dir build out stale=""
  for exe in "$@"; do
    build=""
    dir=$(cd "$(dirname "$exe")" && pwd)
    while [ "$dir" != / ]; do
      if [ -f "$dir/build.ninja" ]; then
        build=$dir
        break
      fi
      dir=$(dirname "$dir")
    done
    [ -n "$build" ] || continue
    command -v ninja >/dev/null || { stale+="$exe (ninja is missing to tell) "; continue; }
    out=$(ninja -C "$build" -n "$(realpath --relative-to="$build" "$exe")" 2>&1) || true
    case $out in
      *"no work to do"*) ;;
      *) stale+="$exe " ;;
    esac
  done
  printf '%s' "${stale% }"
}
