#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmark and the demo need.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  qt6-base-dev libgl-dev
  libmariadb-dev mariadb-server mariadb-client galera-4 rsync
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xdotool x11-apps imagemagick fonts-dejavu-core openssl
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

# The Debian package may start a system-wide server on 3306; the tests and the demo start their
# own, so stop that one (by its service or its pid file, never by name) and wait for the port.
if [ -e /run/mysqld/mysqld.pid ] || { command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet mariadb 2>/dev/null; }; then
  if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet mariadb 2>/dev/null; then
    "${sudo_cmd[@]}" systemctl stop mariadb || true
  elif command -v service >/dev/null 2>&1; then
    "${sudo_cmd[@]}" service mariadb stop >/dev/null 2>&1 || true
  fi
  if [ -e /run/mysqld/mysqld.pid ]; then
    "${sudo_cmd[@]}" kill "$(cat /run/mysqld/mysqld.pid)" 2>/dev/null || true
  fi
  for _ in $(seq 60); do
    (exec 3<>/dev/tcp/127.0.0.1/3306) 2>/dev/null || break
    sleep 0.5
  done
fi
