#!/usr/bin/env bash
# resources-check.sh <windows-build-dir>: reads the Windows resources back from the built
# programs with icoutils' wrestool and MinGW's objdump: the icon, the version information with
# the project's version, the manifest (common controls 6, PerMonitorV2, asInvoker), the event
# log's message table, and each program's subsystem (importador.exe windowed, importador.com a
# console program). Checks importador.exe and importador.com when built (they need Qt), and
# always the service probe, which carries the same resources.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(cd "${1:?windows build dir}" && pwd)/bin
version=$(sed -n 's/^project(importador VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
fail() { echo "resources: FAILED: $*" >&2; exit 1; }

check() { # file subsystem original-filename
  local file=$1 subsystem=$2 original=$3 headers listing strings manifest
  [ -f "$file" ] || fail "no $file"
  # Read whole before grep: grep -q ending a pipe early would fail it under pipefail.
  headers=$(x86_64-w64-mingw32-objdump -p "$file")
  grep -q "^Subsystem.*($subsystem)" <<<"$headers" ||
    fail "$(basename "$file") is not a $subsystem program"
  listing=$(wrestool -l "$file")
  grep -q -- '--type=14 --name=.IDI_ICON1.' <<<"$listing" || fail "$(basename "$file"): no icon IDI_ICON1"
  grep -q -- '--type=3 ' <<<"$listing" || fail "$(basename "$file"): no icon images"
  grep -q -- '--type=11 ' <<<"$listing" || fail "$(basename "$file"): no message table"
  strings=$(wrestool -x --raw --type=16 "$file" | iconv -f UTF-16LE -t UTF-8 -c | tr '\0' '\n' | tr -s '\n')
  for field in "ProductName" "importador" "FileDescription" "LegalCopyright" "$original"; do
    grep -qF "$field" <<<"$strings" || fail "$(basename "$file"): the version information lacks $field"
  done
  grep -qx "$version" <<<"$strings" || fail "$(basename "$file"): the version is not $version"
  manifest=$(wrestool -x --raw --type=24 "$file")
  for word in 'level="asInvoker"' 'Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
    '>PerMonitorV2<' '>true/pm<'; do
    grep -qF "$word" <<<"$manifest" || fail "$(basename "$file"): the manifest lacks $word"
  done
  echo "resources: $(basename "$file"): $subsystem, icon, version $version, manifest, message table"
}

check "$bin/importador-service-probe.exe" "Windows CUI" importador.com
if [ -f "$bin/importador.exe" ]; then
  check "$bin/importador.exe" "Windows GUI" importador.exe
  check "$bin/importador.com" "Windows CUI" importador.com
fi
