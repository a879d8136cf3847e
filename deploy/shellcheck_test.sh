#!/bin/sh
# Every router-side script as it goes to the router (the build's expansion,
# carriage returns removed as the installer removes them) passes Debian's
# ShellCheck as a POSIX sh script: any finding, whatever its level, fails.
# Without shellcheck the test is skipped (77), unless CI=true.
# usage: shellcheck_test.sh ROUTER_SCRIPTS_DIR
set -u
dir=$1
if ! command -v shellcheck >/dev/null 2>&1; then
  if [ "${CI:-}" = true ]; then
    echo "FAIL: shellcheck is missing (scripts/setup installs it)"
    exit 1
  fi
  echo "SKIP: shellcheck is missing (scripts/setup installs it)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0 checked=0
for script in "$dir"/*; do
  [ -f "$script" ] || continue
  name=${script##*/}
  # The file under its own name, so that each finding names it.
  tr -d '\r' <"$script" >"$work/$name"
  if ! (cd "$work" && shellcheck -s sh -- "$name"); then
    echo "FAIL: $name: ShellCheck's findings above"
    failed=1
  fi
  checked=$((checked + 1))
done
if [ "$checked" = 0 ]; then
  echo "FAIL: no router-side script in $dir"
  exit 1
fi
[ "$failed" = 0 ] && echo "PASS: $checked scripts"
exit "$failed"
