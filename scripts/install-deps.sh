#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmark, the demo and the package
# need. Idempotent: packages already present are left alone.
# It never stops, restarts or reconfigures a server or service of this machine: the tests and
# the demo start their own servers, in a private network namespace where they need the fixed
# ports 3306/3307 (scripts/in-netns.sh). For that reason it installs the MariaDB server's
# programs only (mariadb-server-core), not the mariadb-server package, which would add and
# start a system service.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format dpkg-dev file
  qt6-base-dev libgl-dev
  libmariadb-dev mariadb-server-core mariadb-client-core galera-4 rsync
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xdotool x11-apps imagemagick fonts-dejavu-core openssl
  iproute2 util-linux systemd python3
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
