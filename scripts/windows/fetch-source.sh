#!/usr/bin/env bash
# fetch-source.sh PACKAGE DEST: downloads and unpacks Debian's source package PACKAGE (the
# version of this machine's archive) into DEST/PACKAGE-VERSION and prints that folder.
# It uses a private apt state under DEST, so the machine's apt sources and lists stay as they
# are; the archive is the one this machine already uses, signed by Debian's keyring.
set -euo pipefail
pkg=$1
dest=$2
mkdir -p "$dest/apt/lists/partial" "$dest/apt/archives/partial"
cat >"$dest/apt/sources.list" <<'LIST'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
LIST
apt_opts=(
  -o "Dir::Etc::SourceList=$dest/apt/sources.list" -o "Dir::Etc::SourceParts=-"
  -o "Dir::State::Lists=$dest/apt/lists" -o "Dir::Cache::Archives=$dest/apt/archives"
  -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" -o "APT::Sandbox::User=$(id -un)"
  -o "Debug::NoLocking=1"
)
if ! ls "$dest"/apt/lists/*Sources* >/dev/null 2>&1; then
  apt-get "${apt_opts[@]}" update -qq >&2
fi
# The newest version first; a version the archive lists but cannot serve (a security
# update whose sources a mirror does not carry) gives way to the next one.
versions=$(apt-cache "${apt_opts[@]}" showsrc "$pkg" | sed -n 's/^Version: //p' | sort -rVu)
[ -n "$versions" ] || { echo "no source package $pkg in the archive" >&2; exit 1; }
for version in $versions; do
  plain=${version#*:}
  out="$dest/$pkg-$plain"
  if [ -f "$out/.unpacked" ]; then
    echo "$out"
    exit 0
  fi
  rm -rf "$out" "$dest/dl-$pkg"
  mkdir -p "$dest/dl-$pkg"
  # dpkg-source checks the .dsc's checksums against the files it unpacks.
  if ! (cd "$dest/dl-$pkg" && apt-get "${apt_opts[@]}" source --download-only "$pkg=$version" >&2)
  then
    echo "$pkg $version cannot be downloaded; trying an older version" >&2
    continue
  fi
  # The upstream source as Debian ships it; Debian's own patches are for its Linux builds.
  dpkg-source --skip-patches -x "$dest/dl-$pkg"/*.dsc "$out" >&2
  touch "$out/.unpacked"
  rm -rf "$dest/dl-$pkg"
  echo "$out"
  exit 0
done
echo "no version of $pkg could be downloaded" >&2
exit 1
