# The Ansible example of examples/ansible (its role and playbook) as an
# operator runs it, with vaulted passwords and link, the example's
# ansible.cfg and Ansible's forks: ansible-lint finds nothing in it; two
# routers installed, reported changed, then a second run finds them ok and
# unchanged; --check runs the installer's dry run and changes nothing; the
# admin tokens land in files of mode 0600 and nowhere else.  Then a fleet
# of faults: a wrong password, a stand-in installer whose JSON result
# carries template syntax, as router text in an error may, and two
# passwords that cannot be handed on (none; a line feed in it).  The
# passwords, the link and the tokens appear in no command line, in nothing
# Ansible prints or logs, and in no file it leaves.
. "$(dirname "$0")/lib.sh"
e2e_start
command -v ansible-playbook >/dev/null ||
  fail "ansible-playbook is missing (scripts/setup installs ansible-core)"
command -v ansible-lint >/dev/null || fail "ansible-lint is missing (scripts/setup installs it)"
EXAMPLE=$(cd "$E2E_DIR/../../examples/ansible" && pwd -P)

step "ansible-lint"
start=$SECONDS
( cd "$EXAMPLE" && ANSIBLE_HOME=$E2E_TMP/ansible-home timeout -k 5 300 ansible-lint --offline --nocolor ) \
  >"$E2E_TMP/lint" 2>&1 || fail "ansible-lint: $(cat "$E2E_TMP/lint")"
echo "ansible_fleet: ansible-lint took $((SECONDS - start)) s" >&2

fleet=$E2E_TMP/fleet
mkdir -p "$fleet/host_vars" "$fleet/faults/host_vars"
pw_a="Флот ok-$RANDOM\$(x)'\"  "          # quotes, $(…) and end blanks, all kept as typed
pw_b="b-$RANDOM-pw"
pw_bad="wrong-$RANDOM-pw"
pw_stub=" stub-$RANDOM pw"
pw_nl="nl-$RANDOM"$'\n'"rest-$RANDOM"      # the rest would be taken for the link
link="torlen://import/fleet-$RANDOM?k=ссылка&t=1"

sim_up ans-a --password "$pw_a"
a_addr=$SIM_ADDR
sim_up ans-b --password "$pw_b"
b_addr=$SIM_ADDR

# The stand-in records what it was given, then fails as a hostile router
# could make the installer fail: with template syntax in its error and a
# token that a failed run must not be believed for.
stub=$E2E_TMP/stub-installer
cat >"$stub" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >"$E2E_TMP/stub-argv"
cat >"$E2E_TMP/stub-stdin"
echo '{"status":"failed","router":"127.0.0.1","panel":null,"token":"AAAAAAAAAAAAAAAAAAAAAAAAAAAA","changed":false,"imported":false,"warnings":["⚠ {{ lookup(\"pipe\", \"touch $E2E_TMP/templated\") }}"],"service":null,"purged":null,"error":{"kind":"failed","text":"панель не поднялась: {{ lookup(\"pipe\", \"touch $E2E_TMP/templated\") }} {% raw %}"}}'
echo "✗ панель не поднялась" >&2
exit 1
EOF
chmod +x "$stub"

step "a vaulted fleet"
cat >"$fleet/inventory.yml" <<EOF
keenetic:
  hosts:
    ans-a:
      ansible_host: $a_addr
      torlen_installer: $(realpath "$INSTALLER")
    ans-b:
      ansible_host: $b_addr
      torlen_installer: $(realpath "$INSTALLER")
      torlen_presets: false
EOF
cat >"$fleet/faults/inventory.yml" <<EOF
keenetic:
  hosts:
    ans-bad:
      ansible_host: $b_addr
      torlen_installer: $(realpath "$INSTALLER")
    ans-stub:
      ansible_host: 127.0.0.1
      torlen_installer: $stub
    ans-nl:
      torlen_installer: $E2E_TMP/never-run
    ans-nopw:
      torlen_installer: $E2E_TMP/never-run
EOF
# Each router's variables, written as JSON (which YAML reads as it is):
# FILE PASSWORD, two arguments a router; the link alone in link.yml.
python3 - "$fleet/host_vars/ans-a.yml" "$pw_a" "$fleet/host_vars/ans-b.yml" "$pw_b" \
  "$fleet/faults/host_vars/ans-bad.yml" "$pw_bad" "$fleet/faults/host_vars/ans-stub.yml" "$pw_stub" \
  "$fleet/faults/host_vars/ans-nl.yml" "$pw_nl" <<'EOF' || fail "cannot write the routers' variables"
import json, sys
rest = sys.argv[1:]
for path, password in zip(rest[0::2], rest[1::2]):
    with open(path, "w") as f:
        json.dump({"torlen_password": password}, f, ensure_ascii=False)
EOF
python3 -c 'import json, sys; json.dump({"torlen_link": sys.argv[2]}, open(sys.argv[1], "w"), ensure_ascii=False)' \
  "$fleet/link.yml" "$link"
echo "vault-$RANDOM$RANDOM" >"$fleet/vault-pass"
( cd "$fleet" && ansible-vault encrypt --vault-password-file vault-pass link.yml host_vars/*.yml faults/host_vars/*.yml ) \
  >"$E2E_TMP/vault.log" 2>&1 || fail "ansible-vault could not encrypt: $(cat "$E2E_TMP/vault.log")"
expect_eq "$(grep -L '^\$ANSIBLE_VAULT;' "$fleet"/link.yml "$fleet"/host_vars/*.yml "$fleet"/faults/host_vars/*.yml)" "" \
  "files left unencrypted"

# Every program the playbook's runs start is recorded as it starts (strace
# at execve alone, through a seccomp filter: the runs are not slowed), with
# its arguments, each byte written as \xNN; a process too short-lived for
# any look at /proc is recorded all the same.  (What the installer starts on
# a router is recorded the same way in hostile_router.sh.)
traces=$E2E_TMP/traces
mkdir -p "$traces"
exec_trace=(strace -f --seccomp-bpf -qq -xx -s 65536 -e trace=execve -e signal=none)
# hex TEXT: TEXT as the traces write it.
hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n' | sed 's/../\\x&/g'; }
secrets=("$pw_a" "$pw_b" "$pw_bad" "$pw_stub" "${pw_nl%$'\n'*}" "${pw_nl#*$'\n'}" "$link")

# playbook NAME DIR ARGS...: runs the example's playbook from DIR (its
# inventory and host_vars) as an operator would, at the highest verbosity,
# with a log and the JSON fact cache; its output in $fleet/NAME.out and
# .err, its status in RC.
playbook() {
  local name=$1 dir=$2 start=$SECONDS
  shift 2
  RC=0
  (
    cd "$dir" &&
    ANSIBLE_CONFIG=$EXAMPLE/ansible.cfg ANSIBLE_LOG_PATH=$fleet/ansible.log ANSIBLE_NOCOLOR=1 \
    ANSIBLE_CACHE_PLUGIN=jsonfile ANSIBLE_CACHE_PLUGIN_CONNECTION=$fleet/facts LC_ALL=C.UTF-8 \
    ANSIBLE_HOME=$E2E_TMP/ansible-home \
      "${exec_trace[@]}" -o "$traces/$name" timeout -k 5 300 ansible-playbook -vvv -i inventory.yml --vault-password-file "$fleet/vault-pass" \
        "$EXAMPLE/install.yml" "$@" >"$fleet/$name.out" 2>"$fleet/$name.err"
  ) || RC=$?
  echo "ansible_fleet: the $name run took $((SECONDS - start)) s" >&2
}
# task_result NAME HOST: how the role's installer task ended on HOST in the
# run NAME ("ok", "changed", "fatal", ...).
task_result() {
  awk -v h="[$2]" '
    /^TASK \[/ { in_task = index($0, "TASK [torlen : Установщик]") == 1 }
    in_task && index($0, h) { sub(/:.*/, ""); print; exit }' "$fleet/$1.out"
}
# recap NAME HOST: the host's line of the run's recap, blanks squeezed.
recap() { grep -E "^$2 +:" "$fleet/$1.out" | tr -s ' '; }
service_pids() { echo "$(sim_exec ans-a pidof torlen-keenetic) $(sim_exec ans-b pidof torlen-keenetic)"; }

step "the first run installs both routers"
playbook first "$fleet" -e @"$fleet/link.yml" -e torlen_token_dir="$fleet/tokens"
expect_eq "$RC" 0 "ansible-playbook's status; its output: $(tail -c 3000 "$fleet/first.out")"
expect_eq "$(task_result first ans-a)" changed
expect_eq "$(task_result first ans-b)" changed
expect_contains "$(recap first ans-a)" "unreachable=0 failed=0"
expect_contains "$(recap first ans-b)" "unreachable=0 failed=0"
expect_contains "$(cat "$fleet/first.out")" "installed, изменён, панель http://$a_addr:8090/"
token_a=$(router_token ans-a)
token_b=$(router_token ans-b)
[[ $token_a =~ ^[A-Za-z0-9_-]{20,}$ && $token_b =~ ^[A-Za-z0-9_-]{20,}$ ]] || fail "no tokens: '$token_a' '$token_b'"
expect_eq "$(cat "$fleet/tokens/ans-a.token")" "$token_a"
expect_eq "$(cat "$fleet/tokens/ans-b.token")" "$token_b"
expect_eq "$(stat -c %a "$fleet/tokens/ans-a.token" "$fleet/tokens/ans-b.token" | tr '\n' ' ')" "600 600 "
read_config ans-a
expect_eq "${CONF[subscription]-absent}" "$link" "the link imported on ans-a; config: $CONFIG"
expect_eq "${CONF[auto_start]-absent}" true "config: $CONFIG"

step "the installer got its values on standard input, the options on its command line"
pids=$(service_pids)
playbook faults "$fleet/faults"
expect_eq "$RC" 2 "ansible-playbook's status; its output: $(tail -c 3000 "$fleet/faults.out")"
expect_eq "$(cat "$E2E_TMP/stub-argv")" $'-host\n127.0.0.1\n-port\n22\n-user\nadmin\n-json\n-update\n-presets=true\n-autostart=true'
expect_eq "$(od -c "$E2E_TMP/stub-stdin")" "$(printf '%s\n\n' "$pw_stub" | od -c)"

step "each fault is named on its router"
out=$(cat "$fleet/faults.out" "$fleet/faults.err")
for h in ans-bad ans-stub ans-nl ans-nopw; do
  expect_contains "$(recap faults $h)" "failed=1" "$h"
done
expect_contains "$out" "SSH-подключение не удалось: вход отклонён: неверный пароль пользователя admin (проверьте IP, что SSH включён и пароль верный)" "ans-bad"
expect_contains "$out" "в пароле роутера (torlen_password) есть перевод строки" "ans-nl"
expect_contains "$out" "не задан пароль роутера: переменная torlen_password (в файле ansible-vault)" "ans-nopw"
expect_contains "$out" "панель не поднялась: {{ lookup(" "ans-stub's error shown as it came"
[ ! -e "$E2E_TMP/templated" ] || fail "the stand-in's result was run as a template"
expect_not_contains "$out" "AAAAAAAAAAAAAAAAAAAAAAAAAAAA" "the failed run's token"
expect_eq "$(service_pids)" "$pids" "the services after a run with a wrong password"

step "a second run finds both routers ok and unchanged"
playbook second "$fleet"
expect_eq "$RC" 0 "ansible-playbook's status; its output: $(tail -c 3000 "$fleet/second.out")"
expect_contains "$(recap second ans-a)" "changed=0 unreachable=0 failed=0"
expect_contains "$(recap second ans-b)" "changed=0 unreachable=0 failed=0"
expect_contains "$(cat "$fleet/second.out")" "current, без изменений"
expect_eq "$(service_pids)" "$pids" "the services' processes after the second run"

step "--check runs the dry run and changes nothing"
before=$(sim_exec ans-a sh -c 'ls -l /opt/bin /opt/etc/init.d /opt/etc/torlen /tmp')
playbook check "$fleet" --check
expect_eq "$RC" 0 "ansible-playbook's status; its output: $(tail -c 3000 "$fleet/check.out")"
expect_contains "$(recap check ans-a)" "changed=0 unreachable=0 failed=0"
expect_contains "$(recap check ans-b)" "changed=0 unreachable=0 failed=0"
expect_contains "$(cat "$fleet/check.out")" "checked, без изменений"
expect_eq "$(service_pids)" "$pids" "the services' processes after --check"
expect_eq "$(sim_exec ans-a sh -c 'ls -l /opt/bin /opt/etc/init.d /opt/etc/torlen /tmp')" "$before" \
  "ans-a's files after --check"
# With the link, a run would import it: --check says so.
playbook check-link "$fleet" --check -e @"$fleet/link.yml"
expect_eq "$(task_result check-link ans-a)" changed
expect_eq "$(service_pids)" "$pids" "the services' processes after --check with a link"

step "no secret reached a command line, Ansible's output, log, fact cache or files"
# The traces do hold what was started: the installer with its options.
grep -qF "$(hex -json)" "$traces/first" || fail "the playbook's trace holds no installer run"
for s in "${secrets[@]}"; do
  expect_eq "$(grep -lF "$(hex "$s")" "$traces"/*)" "" "programs started with a secret in their arguments"
done
[ -s "$fleet/ansible.log" ] || fail "Ansible wrote no log"
all_out=$(cat "$fleet"/*.out "$fleet"/*.err)
for s in "${secrets[@]}" "$token_a" "$token_b"; do
  expect_not_contains "$all_out" "$s" "Ansible's output"
  leaked=$(grep -rlF --exclude-dir=tokens -- "$s" "$fleet" "$HOME" "$E2E_TMP/ansible-home" 2>/dev/null |
             grep -v -e "$fleet/tokens/" -e "$E2E_TMP/secrets")
  expect_eq "$leaked" "" "files holding a secret"
done

step "the routers' keys went into the installer's own store"
store=$(cat "$HOME/.config/torlen-keenetic-installer/known_hosts")
expect_contains "$store" "$a_addr ssh-ed25519 "
expect_contains "$store" "$b_addr ssh-ed25519 "
pass
