# tests/wine/lib.sh: the Windows build of the installer under Wine, against
# simulated routers.  On top of tests/e2e/lib.sh (same checks, same install
# helper); CTest calls every script as:  bash SCRIPT INSTALLER.EXE LINUX_INSTALLER
#
#   . "$(dirname "$0")/lib.sh"
#   wine_start                        # root, routers, Wine, a private WINEPREFIX (or skip)
#   sim_up w-xyz [router options]     # SIM_ADDR
#   install -host "$SIM_ADDR" ...     # the .exe under Wine; OUT, ERR, STATUS as for Linux
#   pass
#
# Each script has a Wine prefix of its own (prefix.sh), removed at exit with
# its wineserver.  The Windows user is "Иван": $WINE_STORE is the
# installer's known_hosts as it names it, $WINE_STORE_FILE the same file
# seen from Linux.

WINE_EXE=${1:-}
LINUX_INSTALLER=${2:-}
. "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"
. "$(dirname "${BASH_SOURCE[0]}")/fresh.sh"
. "$(dirname "${BASH_SOURCE[0]}")/prefix.sh"

WINE_STORE="C:\\users\\$WINE_USER\\AppData\\Roaming\\torlen-keenetic-installer\\known_hosts"

wine_start() {
  SIM_STEP="prerequisites"
  if [ -z "$WINE_EXE" ] || [ ! -f "$WINE_EXE" ]; then
    [ "${CI:-}" = true ] && fail "no Windows installer at '${WINE_EXE}' (scripts/build-windows builds it)"
    sim_skip "no Windows installer at '${WINE_EXE}' (scripts/build-windows builds it)"
  fi
  [ -z "$(wine_stale "$WINE_EXE")" ] \
    || fail "$WINE_EXE is older than its sources: scripts/build-windows builds it again"
  if ! command -v wine >/dev/null; then
    [ "${CI:-}" = true ] && fail "wine is missing (scripts/setup installs wine64)"
    sim_skip "wine is missing (scripts/setup installs wine64)"
  fi
  # e2e_start wants an executable installer: a wrapper that starts the .exe
  # under Wine with the script's prefix and user.
  local tmp
  tmp=$(mktemp -d "/tmp/wine-${SIM_TEST}.XXXXXX")
  printf '#!/bin/sh\nexec wine "%s" "$@"\n' "$WINE_EXE" >"$tmp/installer"
  chmod +x "$tmp/installer"
  INSTALLER=$tmp/installer
  sim_on_exit "wine_end '$tmp'"
  # TMPDIR changes after e2e_start: the test's own folder stays where it is.
  e2e_start
  wine_home "$tmp" || fail "cannot make Wine's folders in $tmp"
  step "wine prefix"
  wine_prefix "$tmp/wineboot.log" || fail "no Wine prefix: $(tail -5 "$tmp/wineboot.log")"
  WINE_STORE_FILE=$WINEPREFIX/drive_c/users/$WINE_USER/AppData/Roaming/torlen-keenetic-installer/known_hosts
}

# install ARGS...: e2e's install, for the .exe under Wine.  When Wine itself
# could not start the program (a failure with nothing on standard output,
# and standard error opening with Wine's own "wine: " or "wineserver: "
# line, which the installer never prints), nothing reached the router: the
# run is made once more, and the first failure is shown in the test's
# output.  Wine's own advice for some of these is "please try running the
# same command again".
install() {
  local try
  for try in 1 2; do
    e2e_install "$@"
    [ -z "$OUT" ] && [ "$STATUS" != 0 ] && wine_failed "$ERR" || return 0
    echo "Wine could not start the installer (try $try): $ERR" >&2
  done
  fail "Wine could not start the installer twice; stderr: $ERR"
}

# The standard error of the last run without the usage header, whose
# program name differs between the builds.
err_without_program() { printf '%s' "$ERR" | sed '/^Usage of /d'; }
