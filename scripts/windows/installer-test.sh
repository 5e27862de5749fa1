#!/usr/bin/env bash
# installer-test.sh [WINDOWS-BUILD-DIR]: importador-setup.exe (scripts/windows/package.sh) under
# wine, in a throwaway wine prefix: a silent install into Program Files with its Start menu
# entries, importador --version from the installed folder (importador.exe and importador.com),
# a service made with the installed importador.com --install-service, and a silent uninstall
# that removes the service and every installed file but keeps the operator's configuration and
# a file of their own left in the program's folder.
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

for f in importador.exe importador.com Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libmariadb.dll \
  libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll platforms/qwindows.dll; do
  [ -f "$build/stage/$f" ] || fail "the installer carries no $f"
done
wine "$setup" /S
wineserver -w
for f in $(cd "$build/stage" && find . -type f); do
  [ -f "$installed/$f" ] || fail "the install has no $f"
done
[ -f "$installed/uninstall.exe" ] || fail "no uninstall.exe"
[ -f "$menu/importador.lnk" ] || fail "no Start menu entry in $menu"
[ -f "$menu/Desinstalar importador.lnk" ] || fail "no Start menu entry for the uninstaller"

expected=$(sed -n 's/^project(importador VERSION \([0-9.]*\).*/importador \1/p' "$root/CMakeLists.txt")
for program in importador.exe importador.com; do
  version=$(wine "$installed/$program" --version 2>&1 | tr -d '\r')
  [ "$version" = "$expected" ] || fail "$program --version from the installed folder said '$version', expected '$expected'"
done

# A service made by the installed program: the uninstaller removes it with its event source.
service_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\importador'
made=$(wine "$installed/importador.com" --install-service LocalSystem 2>&1 | tr -d '\r') ||
  fail "--install-service from the installed folder: $made"
wine sc query importador 2>/dev/null | grep -q "SERVICE_NAME: importador" ||
  fail "no service importador after --install-service: $made"
wine reg query "$service_key" >/dev/null 2>&1 || fail "no event source importador registered"

# A file of the operator's own in the program's folder, and a DLL the installer did not put.
echo mine >"$installed/notas.txt"
echo mine >"$installed/outro.dll"
wine "$installed/uninstall.exe" /S
wineserver -w
left=$(cd "$installed" && find . -type f | sort | tr '\n' ' ')
[ "$left" = "./notas.txt ./outro.dll " ] || fail "after the uninstall the folder holds: $left"
[ ! -e "$menu" ] || fail "the Start menu folder is still there"
! wine sc query importador 2>/dev/null | grep -q "SERVICE_NAME: importador" ||
  fail "the uninstall left the service importador"
! wine reg query "$service_key" >/dev/null 2>&1 || fail "the uninstall left the event source"
cmp -s "$config" "$work/config.before" || fail "the configuration was changed or removed"
rm "$installed/notas.txt" "$installed/outro.dll"

# With nothing of the operator's left, the folder goes too.
wine "$setup" /S
wineserver -w
wine "$installed/uninstall.exe" /S
wineserver -w
[ ! -e "$installed" ] || fail "an uninstall left $(cd "$installed" && find . | tr '\n' ' ')"
cmp -s "$config" "$work/config.before" || fail "the configuration was changed or removed"

echo "installer under wine: $(cd "$build/stage" && find . -type f | wc -l) files installed (importador.exe, importador.com, their DLLs and plugins), '$version' from both; the uninstall removed the service made with --install-service and left nothing but the operator's files"
echo "1 passed, 0 failed"
