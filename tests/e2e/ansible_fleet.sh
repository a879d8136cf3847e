# The Ansible playbook of examples/ansible against a small fleet, run as an
# operator would (vaulted passwords and link, the example's ansible.cfg,
# Ansible's forks): a router that takes the installation, one whose password
# is wrong, a stand-in installer whose error line carries template syntax,
# as router text in an error line may, and two routers whose password
# cannot be handed on (none; a line feed in it).  Each router's outcome is
# recorded (status, panel, token, error line) and shown in the summary; the
# passwords and the link reach the installer on its standard input only,
# and appear in no command line, in nothing Ansible prints or logs, and in
# no file it leaves.
. "$(dirname "$0")/lib.sh"
e2e_start
command -v ansible-playbook >/dev/null ||
  fail "ansible-playbook is missing (scripts/setup installs ansible-core)"
EXAMPLE=$E2E_DIR/../../examples/ansible

fleet=$E2E_TMP/fleet
mkdir -p "$fleet/host_vars"
pw_ok="Флот ok-$RANDOM\$(x)'\"  "         # quotes, $(…) and end blanks, all kept as typed
pw_bad="wrong-$RANDOM-pw"
pw_stub=" stub-$RANDOM pw"
pw_nl="nl-$RANDOM"$'\n'"rest-$RANDOM"      # the rest would be taken for the link
link="torlen://import/fleet-$RANDOM?k=ссылка&t=1"

sim_up ans-ok --password "$pw_ok"
ok_addr=$SIM_ADDR
sim_up ans-bad
bad_addr=$SIM_ADDR

# The stand-in records what it was given, then fails as a hostile router
# could make the installer fail: with template syntax in its error line and
# report lines that a failed run must not be believed for.
stub=$E2E_TMP/stub-installer
cat >"$stub" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >"$E2E_TMP/stub-argv"
cat >"$E2E_TMP/stub-stdin"
printf '\n   Панель:      http://127.0.0.1:8090/\n   Admin-token: AAAAAAAAAAAAAAAAAAAAAAAAAAAA\n'
echo "⚠ пресеты не включены: сессия закрыта — включите их в панели" >&2
echo "✗ панель не поднялась: {{ lookup('pipe', 'touch $E2E_TMP/templated') }} {% raw %}" >&2
exit 1
EOF
chmod +x "$stub"

step "a vaulted fleet"
cat >"$fleet/inventory.yml" <<EOF
keenetic:
  hosts:
    ans-ok:
      ansible_host: $ok_addr
      torlen_installer: $(realpath "$INSTALLER")
    ans-bad:
      ansible_host: $bad_addr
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
# HOST PASSWORD LINK, three arguments a router; no link when it is empty.
python3 - "$fleet/host_vars" ans-ok "$pw_ok" "$link" ans-bad "$pw_bad" "$link" \
  ans-stub "$pw_stub" "" ans-nl "$pw_nl" "" <<'EOF' || fail "cannot write the routers' variables"
import json, sys
folder, rest = sys.argv[1], sys.argv[2:]
for host, password, link in zip(rest[0::3], rest[1::3], rest[2::3]):
    values = {"torlen_password": password}
    if link:
        values["torlen_link"] = link
    with open(f"{folder}/{host}.yml", "w") as f:
        json.dump(values, f, ensure_ascii=False)
EOF
echo "vault-$RANDOM$RANDOM" >"$fleet/vault-pass"
( cd "$fleet/host_vars" && ansible-vault encrypt --vault-password-file ../vault-pass ./*.yml ) \
  >"$E2E_TMP/vault.log" 2>&1 || fail "ansible-vault could not encrypt: $(cat "$E2E_TMP/vault.log")"
expect_eq "$(grep -L '^\$ANSIBLE_VAULT;' "$fleet"/host_vars/*.yml)" "" "files left unencrypted"

# A watcher of every command line on this machine, until the stop file
# appears; it prints each one that holds a secret.  It reads the secrets
# from a file, so that its own command line holds none.
cat >"$E2E_TMP/watch.py" <<'EOF'
import os, sys, time
stop = sys.argv[1]
with open(sys.argv[2], "rb") as f:
    secrets = f.read().split(b"\0")
while not os.path.exists(stop):
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                line = f.read()
        except OSError:
            continue
        if any(s in line for s in secrets):
            print(line.replace(b"\0", b" ").decode(errors="replace"), flush=True)
    time.sleep(0.05)
EOF
secrets=("$pw_ok" "$pw_bad" "$pw_stub" "${pw_nl%$'\n'*}" "${pw_nl#*$'\n'}" "$link")
printf '%s\0' "${secrets[@]}" "probe-$$" | head -c -1 >"$E2E_TMP/secrets"
python3 "$E2E_TMP/watch.py" "$E2E_TMP/stop-watch" "$E2E_TMP/secrets" >"$E2E_TMP/seen" &
watch_pid=$!
sim_on_exit "kill $watch_pid 2>/dev/null || true"
# The watcher does see arguments: a process that carries the probe in its
# own until the watcher has reported it.
probe_seen() { grep -q "probe-$$" "$E2E_TMP/seen"; }
sh -c 'while [ ! -e "$1" ]; do sleep 0.05; done' sh "$E2E_TMP/stop-probe" "probe-$$" &
probe_pid=$!
wait_until 20 probe_seen || fail "the command-line watcher did not see the probe"
touch "$E2E_TMP/stop-probe"
wait "$probe_pid" || true

step "the playbook"
start=$SECONDS
rc=0
(
  cd "$fleet" &&
  ANSIBLE_CONFIG=$EXAMPLE/ansible.cfg ANSIBLE_LOG_PATH=$fleet/ansible.log ANSIBLE_NOCOLOR=1 \
  ANSIBLE_CACHE_PLUGIN=jsonfile ANSIBLE_CACHE_PLUGIN_CONNECTION=$fleet/facts LC_ALL=C.UTF-8 \
    timeout -k 5 300 ansible-playbook -vvv -i inventory.yml --vault-password-file vault-pass \
      "$EXAMPLE/install.yml" >"$fleet/out" 2>"$fleet/err"
) || rc=$?
echo "ansible_fleet: the playbook took $((SECONDS - start)) s (the whole test so far $SECONDS s)" >&2
touch "$E2E_TMP/stop-watch"
wait "$watch_pid" || true
out=$(cat "$fleet/out" "$fleet/err")
# Status 2: some host failed.
expect_eq "$rc" 2 "ansible-playbook's status; its output: $(tail -c 3000 <<<"$out")"

step "the recorded outcomes"
# The fact "torlen" of every router as Ansible's fact cache holds it: a line
# "HOST FIELD=VALUE" for each field, texts as they are, the rest in JSON.
facts=$(python3 - "$fleet/facts" <<'EOF'
import json, os, sys
for host in sorted(os.listdir(sys.argv[1])):
    with open(os.path.join(sys.argv[1], host)) as f:
        fact = json.load(f)["torlen"]
    for name, value in sorted(fact.items()):
        print(host, name + "=" + (value if isinstance(value, str) else json.dumps(value, ensure_ascii=False)))
EOF
) || fail "cannot read the fact cache"
# fact HOST STATUS PANEL TOKEN ERROR [WARNINGS]: the lines of one router's
# fact; WARNINGS in JSON.
fact() {
  printf '%s error=%s\n%s panel=%s\n%s status=%s\n%s token=%s\n%s warnings=%s\n' \
    "$1" "$5" "$1" "$3" "$1" "$2" "$1" "$4" "$1" "${6:-[]}"
}
token=$(router_token ans-ok)
[[ $token =~ ^[A-Za-z0-9_-]{20,}$ ]] || fail "no token on ans-ok: '$token'"
bad_error="✗ SSH-подключение не удалось: вход отклонён: неверный пароль пользователя admin (проверьте IP, что SSH включён и пароль верный)"
stub_warning="⚠ пресеты не включены: сессия закрыта — включите их в панели"
stub_error="✗ панель не поднялась: {{ lookup('pipe', 'touch $E2E_TMP/templated') }} {% raw %}"
# A failed run's report lines are not believed; a password that cannot be
# handed on stops the router before the installer runs.
{
  fact ans-bad 1 "" "" "$bad_error"
  fact ans-nl null "" "" "в пароле роутера (torlen_password) есть перевод строки"
  fact ans-nopw null "" "" "не задан пароль роутера: переменная torlen_password (в файле ansible-vault)"
  fact ans-ok 0 "http://$ok_addr:8090/" "$token" ""
  fact ans-stub 1 "" "" "$stub_error" "[\"$stub_warning\"]"
} >"$E2E_TMP/facts.want"
diff -u "$E2E_TMP/facts.want" - <<<"$facts" >"$E2E_TMP/facts.diff" ||
  fail "the routers' facts (-expected +recorded): $(tail -n +3 "$E2E_TMP/facts.diff")"
[ ! -e "$E2E_TMP/templated" ] || fail "the stand-in's error line was run as a template"

step "the installer got its values on standard input, the options on its command line"
expect_eq "$(cat "$E2E_TMP/stub-argv")" $'-host\n127.0.0.1\n-port\n22\n-user\nadmin\n-presets=true\n-autostart=true'
expect_eq "$(od -c "$E2E_TMP/stub-stdin")" "$(printf '%s\n\n' "$pw_stub" | od -c)"
read_config ans-ok
expect_eq "${CONF[subscription]-absent}" "$link" "the link imported on ans-ok; config: $CONFIG"
expect_eq "${CONF[auto_start]-absent}" true "config: $CONFIG"

step "what Ansible showed"
recap() { grep -E "^$1 +:" "$fleet/out" | tr -s ' '; }
expect_contains "$(recap ans-ok)" "failed=0"
expect_contains "$(recap ans-bad)" "failed=1"
expect_contains "$(recap ans-stub)" "failed=1"
expect_contains "$(recap ans-nl)" "failed=1"
expect_contains "$out" "ans-ok: установлен, панель http://$ok_addr:8090/, admin-token $token" "the summary"
expect_contains "$out" "ans-bad: ошибка (код 1): $bad_error" "the summary"
expect_contains "$out" "ans-stub: $stub_warning" "the summary"
expect_contains "$out" "ans-nopw: не запускался: не задан пароль роутера" "the summary"
expect_contains "$out" "\"msg\": \"$bad_error\"" "ans-bad marked failed with the error line"

step "no secret reached a command line, Ansible's output, log or files"
expect_eq "$(grep -v "probe-$$" "$E2E_TMP/seen")" "" "command lines holding a secret"
[ -s "$fleet/ansible.log" ] || fail "Ansible wrote no log"
for s in "${secrets[@]}"; do
  expect_not_contains "$out" "$s" "Ansible's output"
  leaked=$(grep -rlF -- "$s" "$fleet/ansible.log" "$fleet/facts" "$HOME")
  expect_eq "$leaked" "" "files holding a secret"
done

step "the routers' keys went into the installer's own store"
store=$(cat "$HOME/.config/torlen-keenetic-installer/known_hosts")
expect_contains "$store" "$ok_addr ssh-ed25519 "
expect_contains "$store" "$bad_addr ssh-ed25519 "
pass
