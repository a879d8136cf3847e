# The SSH algorithms of routers old and new: against an OpenSSH server that
# offers only the algorithms of a row, the installer completes an
# installation, upload included, or, where no algorithm can be common,
# stops at the connection with the handshake error and status 1.  The algorithms the
# server's log says were negotiated must match the row, and so must those of
# the installer's debug trace, where it has its handshake line.
. "$(dirname "$0")/lib.sh"
e2e_start

# OpenSSH's sshd answers each write into a terminal whose echo is off (the
# installer's upload) with an SSH_MSG_IGNORE of the written size, as a
# stand-in for the echo; one write can carry up to the channel's 2 MiB
# window (300 kB seen), and the installer has to take them as it takes data
# (our libssh2 accepts packets of that size).
#
# name | host key | sshd_config lines, ";" between them | outcome:
#   ok KEX HOSTKEY CIPHER MAC   installed; shell patterns for what was negotiated
#                               (client to server; an AEAD cipher's MAC is any)
#   refused                     no algorithm in common
ROWS=(
  "rsa-sha2  | rsa     | HostKeyAlgorithms rsa-sha2-512,rsa-sha2-256 | ok * rsa-sha2-* * *"
  "old-rsa   | rsa     | HostKeyAlgorithms ssh-rsa; KexAlgorithms diffie-hellman-group14-sha1 | ok diffie-hellman-group14-sha1 ssh-rsa * *"
  "ecdsa     | ecdsa   | HostKeyAlgorithms ecdsa-sha2-nistp256 | ok * ecdsa-sha2-nistp256 * *"
  "ed25519   | ed25519 | HostKeyAlgorithms ssh-ed25519 | ok * ssh-ed25519 * *"
  "chacha20  | ed25519 | Ciphers chacha20-poly1305@openssh.com | ok * * chacha20-poly1305@openssh.com *"
  "aes-gcm   | ed25519 | Ciphers aes128-gcm@openssh.com,aes256-gcm@openssh.com | ok * * aes*-gcm@openssh.com *"
  "ctr-sha1  | ed25519 | Ciphers aes128-ctr,aes192-ctr,aes256-ctr; MACs hmac-sha1 | ok * * aes*-ctr hmac-sha1"
  "etm       | ed25519 | Ciphers aes128-ctr,aes256-ctr; MACs hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha1-etm@openssh.com | ok * * aes*-ctr *-etm@openssh.com"
  "pq-kex    | ed25519 | KexAlgorithms sntrup761x25519-sha512@openssh.com | refused"
  "umac      | ed25519 | Ciphers aes128-ctr; MACs umac-64-etm@openssh.com,umac-128@openssh.com | refused"
)
PARALLEL=4          # installations at a time
hint="(проверьте IP, что SSH включён и пароль верный)"

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; printf '%s' "${s%"${s##*[![:space:]]}"}"; }

declare -A ADDR=()
names=()
step "routers up"
for row in "${ROWS[@]}"; do
  IFS='|' read -r name key lines outcome <<<"$row"
  name=$(trim "$name"); key=$(trim "$key")
  opts=()
  IFS=';' read -r -a parts <<<"$lines"
  for l in "${parts[@]}"; do opts+=(--sshd-option "$(trim "$l")"); done
  # sshd's log then names what it negotiated.
  sim_up "e2e-alg-$name" --server openssh --hostkey "$key" "${opts[@]}" --sshd-option "LogLevel DEBUG"
  ADDR[$name]=$SIM_ADDR
  names+=("$name")
done

# run_row NAME: one installation against the row's router, in the background;
# its output, error output and status land in $E2E_TMP/NAME.{out,err,rc}.
run_row() {
  local name=$1 rc=0
  mkdir -p "$E2E_TMP/home-$name"
  HOME=$E2E_TMP/home-$name timeout -k 5 "${E2E_LIMIT:-120}" "$INSTALLER" -host "${ADDR[$name]}" \
    -password "$SIM_PASSWORD" -bundle " " -debug </dev/null >"$E2E_TMP/$name.out" 2>"$E2E_TMP/$name.err" || rc=$?
  echo "$rc" >"$E2E_TMP/$name.rc"
}

step "installations"
for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$PARALLEL" ]; do wait -n; done
  run_row "$name" &
done
wait

# negotiated NAME: "KEX HOSTKEY CIPHER MAC" (client to server) from the sshd
# log of the row's router.
negotiated() {
  "$SIM_ROUTER" log "e2e-alg-$1" | sed -n \
    -e 's/^debug1: kex: algorithm: \([^ ]*\).*/kex \1/p' \
    -e 's/^debug1: kex: host key algorithm: \([^ ]*\).*/hostkey \1/p' \
    -e 's/^debug1: kex: client->server cipher: \([^ ]*\) MAC: \([^ ]*\).*/cipher \1 \2/p' |
    awk '$1 == "kex" { k = $2 } $1 == "hostkey" { h = $2 } $1 == "cipher" { c = $2; m = $3 }
      END { if (k != "") print k, h, c, m }'
}

# check_algorithms WHO "KEX HOSTKEY CIPHER MAC" "ok KEX HOSTKEY CIPHER MAC":
# prints each negotiated algorithm that the row's pattern does not match.
check_algorithms() {
  local -a got want
  local k
  read -r -a got <<<"$2"
  read -r -a want <<<"$3"
  for k in 0 1 2 3; do
    # shellcheck disable=SC2053  # the row holds patterns
    [[ ${got[k]-} == ${want[k + 1]} ]] || echo "$1 negotiated '${got[k]-}', the row wants ${want[k + 1]} ($2)"
  done
}

# check_row ROW: prints what is wrong with the row's run; nothing when it is right.
check_row() {
  local name key lines outcome addr out err rc trace server
  IFS='|' read -r name key lines outcome <<<"$1"
  name=$(trim "$name"); outcome=$(trim "$outcome"); addr=${ADDR[$name]}
  out=$(cat "$E2E_TMP/$name.out"); rc=$(cat "$E2E_TMP/$name.rc")
  err=$(grep -v -e '^\[dbg\] ' -e '^Новый ключ SSH роутера ' "$E2E_TMP/$name.err")
  if [ "$outcome" = refused ]; then
    [ "$rc" = 1 ] || echo "status $rc, not 1"
    [ "$out" = "$(progress_until "$addr" connect)" ] || echo "output: $out"
    case $err in
      "✗ SSH-подключение не удалось: SSH-рукопожатие с $addr:22 не удалось: "*" $hint") ;;
      *) echo "error output: $err" ;;
    esac
    return
  fi
  # A refused handshake speaks for itself; past it, what sshd chose must fit the row.
  case $err in
    *"SSH-рукопожатие с "*) echo "status $rc; $err"; return ;;
  esac
  server=$(negotiated "$name")
  if [ -z "$server" ]; then echo "sshd negotiated nothing"; else check_algorithms sshd "$server" "$outcome"; fi
  if [ "$rc" != 0 ] || [ -n "$err" ]; then echo "status $rc; $err"; return; fi
  [ "$(printf '%s\n' "$out" | grep '^→ ')" = "$(progress_until "$addr" all)" ] || echo "progress lines: $out"
  case $out in *"✅ Готово! Torlen установлен на роутер."*) ;; *) echo "no report: $out" ;; esac
  # "[dbg] ssh kex=.. hostkey=.. cipher=.. mac=..", the MAC possibly empty.
  trace=$(grep -h -m1 '^\[dbg\] ssh kex=' "$E2E_TMP/$name.err" "$E2E_TMP/$name.out")
  [ -n "$trace" ] || return 0
  [[ $trace =~ ^\[dbg\]\ ssh\ kex=([^ ]*)\ hostkey=([^ ]*)\ cipher=([^ ]*)\ mac=([^ ]*)$ ]] ||
    { echo "trace line not understood: $trace"; return; }
  check_algorithms installer "${BASH_REMATCH[*]:1}" "$outcome"
}

step "outcomes"
bad=""
for row in "${ROWS[@]}"; do
  why=$(check_row "$row")
  [ -z "$why" ] || bad+=$'\n'"  row $(trim "${row%%|*}"): $why"
done
[ -z "$bad" ] || fail "rows that went wrong:$bad"
pass
