#!/bin/sh
# The build's check of an embedded payload (check_payload.cmake): each
# committed stand-in passes for its own family and fails for the others,
# and what is not a gzip-compressed ELF executable fails with its reason;
# only a passing check leaves its stamp.
# usage: check_payload_test.sh CHECK_PAYLOAD_CMAKE ASSETS_DIR
set -u
script=$1 assets=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

printf '#!/bin/sh\necho not a program\n' | gzip -9 -n > "$work/script.gz"
printf 'plain text\n' > "$work/plain"
printf '\177ELF\001\001' | gzip -9 -n > "$work/short.gz"

# FAMILY FILE WANT: WANT is "ok" or a part of the error.
while read -r family file want; do
  [ -n "$family" ] || continue
  case $file in /*) ;; *) file=$assets/$file ;; esac
  stamp=$work/stamp
  rm -f "$stamp"
  out=$(cmake -DFAMILY="$family" -DPAYLOAD="$file" -DSTAMP="$stamp" -P "$script" 2>&1)
  rc=$?
  case $want in
    ok) [ $rc = 0 ] && [ -f "$stamp" ] || { echo "FAIL: $family $file: want ok, got ($rc) $out"; failed=1; } ;;
    *)  if [ $rc = 0 ] || [ -f "$stamp" ]; then
          echo "FAIL: $family $file: passed, want an error with '$want'"; failed=1
        else
          case $(printf '%s' "$out" | tr '\n' ' ' | tr -s ' ') in
            *"$want"*) ;;
            *) echo "FAIL: $family $file: want '$want', got: $out"; failed=1 ;;
          esac
        fi ;;
  esac
done <<EOF_CASES
mipsel  torlen-keenetic.gz          ok
mips    torlen-keenetic-mips.gz     ok
aarch64 torlen-keenetic-aarch64.gz  ok
mips    torlen-keenetic.gz          is an executable for another processor
aarch64 torlen-keenetic.gz          is an executable for another processor
mipsel  torlen-keenetic-mips.gz     is an executable for another processor
mipsel  torlen-keenetic-aarch64.gz  is an executable for another processor
mips    torlen-keenetic-aarch64.gz  is an executable for another processor
mipsel  $work/plain                 is not gzip data
mipsel  $work/script.gz             does not unpack to an ELF header
mipsel  $work/short.gz              does not unpack to an ELF header
riscv64 torlen-keenetic.gz          unknown processor family 'riscv64'
EOF_CASES
[ $failed = 0 ] && echo "PASS: every payload passes for its own family only"
exit $failed
