# A payload per processor family: the installer that carries all three
# stand-ins gives a little-endian MIPS router the default payload (the
# bytes every build carries), a big-endian MIPS router and an ARM64 router
# each their own, which runs there under qemu for that processor, and each
# run ends with the report.  An installer with only the default payload
# refuses the other two before anything is uploaded.
#
# usage: deploy_families.sh INSTALLER FAMILIES_INSTALLER [default-only]
# The refusals are checked only when INSTALLER carries the default payload
# alone ("default-only"; CMake says so for a build with the default inputs).
. "$(dirname "$0")/lib.sh"
FAMILIES=${2:-}
DEFAULT_ONLY=${3:-}
e2e_start
[ -n "$FAMILIES" ] && [ -x "$FAMILIES" ] || fail "no three-payload installer given"
ASSETS=$E2E_DIR/../../assets

# Each router: its name, its --arch, the payload meant for it and the
# emulator its service runs under.
routers=(fam-le:mipsel:torlen-keenetic.gz:qemu-mipsel-static
         fam-be:mips:torlen-keenetic-mips.gz:qemu-mips-static
         fam-arm:aarch64:torlen-keenetic-aarch64.gz:qemu-aarch64-static)
declare -A ADDR=()
for r in "${routers[@]}"; do
  IFS=: read -r name arch _ _ <<<"$r"
  sim_up "$name" --arch "$arch"
  ADDR[$name]=$SIM_ADDR
done

if [ "$DEFAULT_ONLY" = default-only ]; then
  for r in fam-be:mips fam-arm:aarch64; do
    IFS=: read -r name family <<<"$r"
    step "the default payload alone: $name ($family) is refused before the upload"
    install -host "${ADDR[$name]}" -password "$SIM_PASSWORD" -bundle " "
    expect_eq "$STATUS" 1 "exit status; stdout: $OUT"
    expect_eq "$(err_without_key_notice)" "✗ процессор роутера — $family, а служба собрана для mipsel (MIPS32, little-endian): этот установщик не подходит для такого роутера, нужна его сборка для $family" "error line"
    expect_eq "$OUT" "$(progress_until "${ADDR[$name]}" check)"$'\n' "progress lines"
    expect_eq "$(sim_exec "$name" sh -c 'ls /opt/bin/torlen-keenetic /opt/etc/init.d/S99torlen 2>/dev/null')" "" "files uploaded"
  done
else
  echo "deploy_families: the installer carries more than the default payload; refusals not checked" >&2
fi

INSTALLER=$FAMILIES
for r in "${routers[@]}"; do
  IFS=: read -r name arch payload emulator <<<"$r"
  addr=${ADDR[$name]}
  step "all three payloads: $name ($arch) gets $payload"
  install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
  expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
  expect_eq "$OUT" "$(progress_until "$addr" all)"$'\n'"$(final_report "$addr" "$(router_token "$name")")"$'\n' \
    "progress lines and report"
  expect_eq "$(err_without_key_notice)" "" "standard error"
  expect_eq "$(sim_exec "$name" sha256sum /opt/bin/torlen-keenetic | cut -d' ' -f1)" \
    "$(gzip -dc "$ASSETS/$payload" | sha256sum | cut -d' ' -f1)" "the executable's digest"

  step "$name: the service runs under $emulator"
  pid=$(sim_exec "$name" cat /opt/var/run/torlen/torlen-keenetic.pid | tr -d '\r\n')
  [ -n "$pid" ] || fail "no pid file"
  # The kernel adds " (deleted)" when the emulator's file has been replaced
  # since binfmt_misc opened it (a registration made before a reinstall of
  # qemu-user-static, which this machine's kernel may keep from earlier).
  exe=$(sim_exec "$name" readlink "/proc/$pid/exe")
  expect_eq "$(basename "${exe% (deleted)}")" "$emulator" "the emulator"
  expect_eq "$(sim_exec "$name" cat "/proc/$pid/comm")" "torlen-keenetic" "the process name"
done
pass
