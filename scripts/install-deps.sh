#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmark, the demo and the package
# need, and any further packages named as arguments (the sanitizer and fuzzing builds' clang).
# Idempotent: packages already present are left alone.
# It never stops, restarts or reconfigures a server or service of this machine: the tests and
# the demo start their own servers, in a private network namespace where they need the fixed
# ports 3306/3307 (scripts/in-netns.sh). For that reason it installs the MariaDB server's
# programs only (mariadb-server-core), not the mariadb-server package, which would add and
# start a system service.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format dpkg-dev file
  qt6-base-dev libgl-dev
  libmariadb-dev mariadb-server-core mariadb-client-core galera-4 rsync gawk lsof procps socat
  mariadb-test-data
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
  xvfb xdotool x11-apps imagemagick fonts-dejavu-core openssl
  iproute2 util-linux systemd python3
  "$@"
)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The cluster tests' state transfer runs the scripts wsrep_sst_rsync and wsrep_sst_common, which
# only the package mariadb-server ships; installing it would add and start a system database
# service. So the package is only unpacked into .cache/wsrep (git-ignored), unless the scripts
# are on this machine already; the tests copy them from there.
if [ ! -x /usr/bin/wsrep_sst_rsync ]; then
  root=$(cd "$(dirname "$0")/.." && pwd)
  if [ ! -x "$root/.cache/wsrep/usr/bin/wsrep_sst_rsync" ]; then
    tmp=$(mktemp -d)
    chmod 755 "$tmp" # apt downloads as its own user
    if [ ! -d /var/lib/apt/lists ] || [ -z "$(ls /var/lib/apt/lists 2>/dev/null | grep -v lock)" ]; then
      "${sudo_cmd[@]}" apt-get update
    fi
    (cd "$tmp" && apt-get download mariadb-server >/dev/null)
    mkdir -p "$root/.cache/wsrep"
    dpkg-deb -x "$tmp"/mariadb-server_*.deb "$tmp/x"
    mkdir -p "$root/.cache/wsrep/usr/bin"
    cp "$tmp"/x/usr/bin/wsrep_sst_* "$root/.cache/wsrep/usr/bin/"
    rm -rf "$tmp"
  fi
fi
