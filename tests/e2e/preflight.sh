# The prerequisites check after the Entware check: every missing tool named
# at once with the opkg line that installs it, too little space with the
# figures, each before anything is uploaded and within seconds; a router
# that has everything gets exactly one more command.
. "$(dirname "$0")/lib.sh"
e2e_start
sim_up p-pre
addr=$SIM_ADDR

# pre_fails WANT: an installation ends after the check with the error WANT,
# quickly, having uploaded nothing.
pre_fails() {
  local t0=$SECONDS
  install -host "$addr" -password "$SIM_PASSWORD" -bundle " "
  expect_eq "$STATUS" 1 "exit status; stdout: $OUT"
  expect_eq "$(err_without_key_notice)" "✗ $1"
  expect_eq "$OUT" "$(progress_until "$addr" check)"$'\n' "nothing after the check"
  expect_eq "$(sim_exec p-pre sh -c 'ls /opt/bin/torlen-keenetic 2>/dev/null; ls /opt/tmp')" "" "uploaded"
  # The set-up's fixed waits are 2.6 s; a generous bound still tells an
  # upload (tens of seconds) apart.
  [ $((SECONDS - t0)) -lt 20 ] || fail "took $((SECONDS - t0)) s"
}

step "curl missing"
sim_fault p-pre rm-tool curl >/dev/null || fail "rm-tool curl"
pre_fails "на роутере не хватает программ: curl. Установите их: opkg update && opkg install curl — и запустите установщик снова"

step "curl and sha256sum missing: both named at once"
sim_fault p-pre rm-tool sha256sum >/dev/null || fail "rm-tool sha256sum"
pre_fails "на роутере не хватает программ: sha256sum, curl. Установите их: opkg update && opkg install coreutils-sha256sum curl — и запустите установщик снова"

step "sha256sum alone missing"
sim_down p-pre
sim_up p-pre --no-sha256sum
addr=$SIM_ADDR
rm -rf "$HOME/.config"   # a new router at the same address, with a new key
pre_fails "на роутере не хватает программ: sha256sum. Установите их: opkg update && opkg install coreutils-sha256sum — и запустите установщик снова"

step "a nearly full /opt"
sim_down p-pre
sim_up p-pre --opt-size 2048
addr=$SIM_ADDR
rm -rf "$HOME/.config"   # a new router at the same address, with a new key
# What the executable and the two scripts need beside what is installed,
# plus the margin of 2 MB.  The scripts take a few kilobytes: only the
# rounding up to megabytes shows them.
need=$(( ( $(gzip -l "$E2E_DIR/../../assets/torlen-keenetic.gz" | awk 'NR == 2 { print $2 }') + 10000 + 2000000 + 999999 ) / 1000000 ))
free=$(( $(sim_exec p-pre df -Pk /opt | awk 'NR == 2 { print $4 }') * 1024 / 1000000 ))
pre_fails "на USB-накопителе роутера мало места: нужно не меньше $need МБ, свободно $free МБ. Освободите место — и запустите установщик снова"

step "everything present: the lock, the check and the lease's renewal are three more commands, then the upload"
sim_down p-pre
sim_up p-pre
addr=$SIM_ADDR
rm -rf "$HOME/.config"   # a new router at the same address, with a new key
install -host "$addr" -password "$SIM_PASSWORD" -bundle " " -debug
expect_eq "$STATUS" 0 "exit status; stderr: $ERR"
cmds=$(printf '%s\n' "$ERR" | sed -n 's/^\[dbg\] \(cmd="\|streamFile \)//p' | cut -c1-25 | head -5)
expect_eq "$cmds" '[ -d /opt/bin ] && echo O
sh -c \"$(echo H4sIAAAAAA
echo; echo \"DF $(df -Pk 
sh -c \"$(echo H4sIAAAAAA
/opt/bin/torlen-keenetic.'
pass
