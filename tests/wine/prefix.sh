# tests/wine/prefix.sh: the Wine prefix each Wine test runs in.  Making one
# (wineboot) costs about six CPU-seconds; CTest makes it once, as the
# fixture wine.prefix, and every test takes a copy of that one (a second of
# copying), or makes its own when run without it.
#
#   bash prefix.sh DIR        makes the shared prefix in DIR (the fixture);
#                             one made there before is kept
#   . prefix.sh               in a test:
#   wine_home DIR             Wine's folders in DIR (below), its settings
#   trap 'wine_end DIR' EXIT  the prefix's wineserver ends, then DIR goes
#   wine_prefix LOG           a copy of $WINE_TEMPLATE at $WINEPREFIX, else
#                             wineboot there, its output in LOG
#   wine_failed TEXT          Wine, not the program, failed (see below)
#
# Prefixes are made for the Windows user "Иван": the profile folder, and
# the installer's known_hosts under %APPDATA%, have Cyrillic in their path
# as on a Russian Windows.

WINE_USER=Иван

wine_env() {
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
  export USER=$WINE_USER LOGNAME=$WINE_USER
  unset DISPLAY WAYLAND_DISPLAY
}

# wine_home DIR: the prefix is DIR/prefix, and TMPDIR a private folder in
# DIR (mode 700), where Debian's Wine keeps its server's socket when there
# is no /run/user/UID; with wine_env.
wine_home() {
  mkdir -p "$1/run" && chmod 700 "$1/run" || return 1
  export WINEPREFIX=$1/prefix TMPDIR=$1/run
  wine_env
}

wine_end() {
  WINEPREFIX=$1/prefix wineserver -k >/dev/null 2>&1
  WINEPREFIX=$1/prefix wineserver -w >/dev/null 2>&1
  rm -rf "$1"
}

wine_prefix() {
  if [ -n "${WINE_TEMPLATE:-}" ] && [ -f "$WINE_TEMPLATE/made" ]; then
    cp -a "$WINE_TEMPLATE/prefix" "$WINEPREFIX" >"$1" 2>&1
  else
    wineboot -i >"$1" 2>&1
  fi
}

# wine_failed TEXT: TEXT, what a program under Wine printed, opens with
# Wine's own report that it could not start the program ("wine: …" or
# "wineserver: …", at exit status 1); the program never ran.  Some of these
# pass ("please try running the same command again").
wine_failed() {
  case $1 in
    "wine: configuration in "*) return 1 ;;  # a notice; the program ran after it
    "wine: "* | "wineserver: "*) return 0 ;;
  esac
  return 1
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  dir=${1:?usage: bash prefix.sh DIR}
  case $dir in /*) ;; *) dir=$PWD/$dir ;; esac  # Wine wants an absolute prefix
  [ ! -f "$dir/made" ] || exit 0
  rm -rf "$dir"
  # Without Wine there is nothing to make: the tests skip, or fail on CI.
  command -v wine >/dev/null || exit 0
  wine_home "$dir"
  # The prefix is copied only once its wineserver has written everything.
  if ! { wineboot -i && wineserver -w; } >"$dir/wineboot.log" 2>&1; then
    tail -n 5 "$dir/wineboot.log" >&2
    exit 1
  fi
  touch "$dir/made"
fi
