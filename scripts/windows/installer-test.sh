#!/usr/bin/env bash
# installer-test.sh [WINDOWS-BUILD-DIR]: importador-setup.exe (scripts/windows/package.sh) under
# wine, in a throwaway wine prefix: a silent install into Program Files with its Start menu
# entries, importador --version from the installed folder, and a silent uninstall that removes
# every installed file but keeps the operator's configuration and a file of their own left in
# the program's folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build-windows}" && pwd)
setup=$build/importador-setup.exe
[ -f "$setup" ] || { echo "installer-test.sh: no $setup" >&2; exit 1; }
source "$root/scripts/windows/wine.sh"
wine_work importador-setup "installer test"
wine_boot
programs=$(wine_folder ProgramW6432)
menu=$(wine_folder ProgramData)/Microsoft/Windows/Start\ Menu/Programs/importador
config=$(wine_folder APPDATA)/importador/importador.ini
installed=$programs/importador

# The operator's configuration, there before the install and after the uninstall, untouched.
mkdir -p "$(dirname "$config")"
printf '[staging]\npassword=keep-me\n' >"$config"
cp "$config" "$work/config.before"

wine "$setup" /S
wineserver -w
for f in $(cd "$build/stage" && find . -type f); do
  [ -f "$installed/$f" ] || fail "the install has no $f"
done
[ -f "$installed/uninstall.exe" ] || fail "no uninstall.exe"
[ -f "$menu/importador.lnk" ] || fail "no Start menu entry in $menu"
[ -f "$menu/Desinstalar importador.lnk" ] || fail "no Start menu entry for the uninstaller"

version=$(wine "$installed/importador.exe" --version 2>&1 | tr -d '\r')
expected=$(sed -n 's/^project(importador VERSION \([0-9.]*\).*/importador \1/p' "$root/CMakeLists.txt")
[ "$version" = "$expected" ] || fail "--version from the installed folder said '$version', expected '$expected'"

# A file of the operator's own in the program's folder, and a DLL the installer did not put.
echo mine >"$installed/notas.txt"
echo mine >"$installed/outro.dll"
wine "$installed/uninstall.exe" /S
wineserver -w
left=$(cd "$installed" && find . -type f | sort | tr '\n' ' ')
[ "$left" = "./notas.txt ./outro.dll " ] || fail "after the uninstall the folder holds: $left"
[ ! -e "$menu" ] || fail "the Start menu folder is still there"
cmp -s "$config" "$work/config.before" || fail "the configuration was changed or removed"
rm "$installed/notas.txt" "$installed/outro.dll"

# With nothing of the operator's left, the folder goes too.
wine "$setup" /S
wineserver -w
wine "$installed/uninstall.exe" /S
wineserver -w
[ ! -e "$installed" ] || fail "an uninstall left $(cd "$installed" && find . | tr '\n' ' ')"
cmp -s "$config" "$work/config.before" || fail "the configuration was changed or removed"

echo "installer under wine: $(cd "$build/stage" && find . -type f | wc -l) files installed, '$version', uninstalled to nothing but the operator's files"
echo "1 passed, 0 failed"
