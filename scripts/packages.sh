# shellcheck shell=sh
# scripts/packages.sh: the Debian packages this project's tools need, one
# list per group, and the one way they are installed.  Sourced (POSIX sh)
# by scripts/setup, sim/router and scripts/check-payload:
#
#   . scripts/packages.sh
#   packages_of routers                   # the group's packages, one line
#   todo=$(not_installed $(packages_of routers))
#   apt_install $todo                     # root; lists fetched when stale

# packages_of GROUP...: the packages of GROUP..., blank-separated.
packages_of() {
  _list=
  for _group in "$@"; do
    case $_group in
      # what scripts/deps needs to build the libraries (dpkg-dev:
      # dpkg-source unpacks Debian's source package); libssh2's build (C)
      # starts while the C++ compiler is being installed
      libs) _add="cmake ninja-build gcc libssl-dev zlib1g-dev dpkg-dev patch xz-utils" ;;
      installer) _add="g++" ;;
      # shellcheck: the unit test that checks the router-side scripts
      gtest) _add="libgtest-dev libgmock-dev shellcheck" ;;
      windows) _add="cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
                    libz-mingw-w64-dev googletest make perl dpkg-dev patch xz-utils" ;;
      # simulated routers (sim/router up): procps for the end-to-end tests'
      # and the benchmarks' looks at the routers' processes
      routers) _add="dropbear-bin busybox curl qemu-user-static iproute2 nftables procps \
                    openssh-server openssh-client" ;;
      # netbase: /etc/services, for the tests that give the port as a service
      # name; python3-paramiko: the SSH test peer that sends OpenSSH-sized
      # ignore packets; ansible-core: the fleet playbook of examples/ansible
      # runs against routers, and ansible-lint checks it; jq: the service
      # configuration and the installer's JSON result read as JSON
      e2e) _add="python3 python3-paramiko sshpass strace netbase ansible-core ansible-lint jq" ;;
      # bench/: OpenSSH's client driven by sshpass and the Python feeder,
      # GNU time for the whole installer's memory and CPU
      bench) _add="openssh-client sshpass python3 time gzip" ;;
      # the payloads' rebuild check; scripts/check-payload installs the
      # cross compilers for big-endian MIPS and ARM64 itself when they are
      # missing, which scripts/test has it do in the background
      payload) _add="g++-mipsel-linux-gnu gzip" ;;
      wine) _add="wine wine64" ;;
      *) echo "packages.sh: unknown group '$_group'" >&2; return 1 ;;
    esac
    _list="$_list${_list:+ }$_add"
  done
  # Unquoted: one blank between names.
  # shellcheck disable=SC2086
  echo $_list
}

# not_installed PACKAGE...: those of PACKAGE... not installed, once each,
# blank-separated.
not_installed() {
  [ $# -gt 0 ] || return 0
  _installed=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null |
                 awk '$NF == "installed" { print $1 }') || true
  for _p in $(printf '%s\n' "$@" | sort -u); do
    printf '%s\n' "$_installed" | grep -qxF "$_p" || echo "$_p"
  done | tr '\n' ' ' | sed 's/ $//'
}

_apt_updated=
apt_update() {
  [ -z "$_apt_updated" ] || return 0
  _start=$(date +%s)
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 update -qq >&2
  echo "packages: package lists in $(($(date +%s) - _start)) s" >&2
  _apt_updated=1
}

# apt_lists_fresh: apt has the lists of every source it names, fetched
# within the hour (apt-get update touches lists/partial).
apt_lists_fresh() {
  [ -n "$(find /var/lib/apt/lists/partial -maxdepth 0 -mmin -60 2>/dev/null)" ] || return 1
  # shellcheck disable=SC2016
  _all=$(apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE)' | sort -u)
  # shellcheck disable=SC2016
  _have=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' | sort -u)
  [ -n "$_all" ] && [ "$_all" = "$_have" ]
}

# apt_get_install PACKAGE...: apt-get install without recommends and
# without a sync after every file unpacked (several times faster on some
# file systems; an install cut short by a crash is simply run again).
apt_get_install() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=300 -o Dpkg::Options::=--force-unsafe-io "$@"
}

# apt_install PACKAGE...: installs them (root).  The package lists are
# fetched unless fresh, and again when they turn out too old for what is
# asked.  Fails with apt-get's words.
apt_install() {
  [ $# -gt 0 ] || return 0
  # Debian's init script and systemd unit do not start sshd while this file
  # exists: the simulated routers' sshd runs in their own namespaces only.
  case " $* " in
    *" openssh-server "*) mkdir -p /etc/ssh && touch /etc/ssh/sshd_not_to_be_run ;;
  esac
  apt_lists_fresh || apt_update || return 1
  if ! _out=$(apt_get_install "$@" 2>&1 >/dev/null); then
    if [ -n "$_apt_updated" ]; then
      printf '%s\n' "$_out" >&2
      return 1
    fi
    apt_update || return 1
    apt_get_install "$@" >/dev/null
  fi
}
