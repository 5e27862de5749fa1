#!/usr/bin/env bash
# install-deps.sh: what the Windows build needs beyond the Linux build's packages, from Debian's
# archive: MinGW-w64 with posix threads, wine to run the Windows programs, nsis for an
# installer, dpkg-dev to unpack Debian's source packages, icoutils to read the resources back.
# Installs only what is missing.
set -euo pipefail
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 nsis dpkg-dev icoutils
  cmake ninja-build)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
