#!/usr/bin/env bash
# ci.sh [LINUX-BUILD-DIR]: the Windows leg of CI. Builds the Windows programs (scripts/windows/
# build.sh, with Qt for Windows from the cache, or built first where the machine has the
# processors to build it in CI's time) and runs the Windows test programs through
# ctest and wine in a throwaway wine prefix; then importador.com at cmd's prompt (without Qt, the
# engine's own Windows program) under wine against native servers in a private network namespace
# (scripts/windows/e2e.sh, which needs the Linux build's world program and executable:
# scripts/test.sh makes them); with Qt the window, the setup dialog and the installer
# (ci-window.sh); the executables' resources and the service under wine's service manager.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
linux=${1:-$root/build}
start=$(date +%s)

# Qt for Windows takes about 110 minutes of one processor's compiling (measured: 12.5 minutes
# on 15 processors shared with other builds, about an hour on 2), where CI has 90 minutes for
# everything and the rest takes about 45: built only with 8 processors or more (about 20
# minutes), or when IMPORTADOR_WIN_QT=build asks for it. A Qt in the cache is always used.
qt_processors=8
qt=${IMPORTADOR_WIN_QT:-}
if [ -z "$qt" ]; then
  qt=cached
  [ "$(nproc)" -ge "$qt_processors" ] && qt=build
fi
[ "$qt" = cached ] ||
  echo "Windows: $(nproc) processors: Qt for Windows from the cache, or built now where the cache has none (about 20 minutes on 8 processors)"
build=$(IMPORTADOR_WIN_QT=$qt bash "$root/scripts/windows/build.sh" "$root/build-windows")

source "$root/scripts/windows/wine.sh"
wine_work importador-wine "Windows leg"
wine_boot
(cd "$build" && ctest --output-on-failure)

if [ ! -f "$build/bin/importador.exe" ]; then
  echo "Windows: NO Qt for Windows: this machine has $(nproc) processors, fewer than the $qt_processors that build it within CI's time, and the cache holds none; so no importador.exe or importador.com, and no window, setup dialog, console or installer test: the end-to-end test under wine runs the engine alone (scripts/windows/build-qt.sh builds Qt once, about an hour on 2 processors; IMPORTADOR_WIN_QT=build makes this leg build it)"
fi
status=0
bash "$root/scripts/in-netns.sh" bash "$root/scripts/windows/e2e.sh" "$linux" "$build" || status=$?
# 77: no private network namespace could be made; in-netns.sh said why.
[ "$status" = 0 ] || [ "$status" = 77 ] || exit "$status"
bash "$root/scripts/windows/ci-window.sh" "$linux" "$build"
# The resources read back from the executables, then the service's setup, host and stop under
# wine's service manager (last: it makes this prefix's wineserver persistent).
bash "$root/scripts/windows/resources-check.sh" "$build"
bash "$root/scripts/windows/service-check.sh" "$build"
echo "Windows leg: $(($(date +%s) - start)) s"
