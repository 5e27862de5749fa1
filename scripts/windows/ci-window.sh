#!/usr/bin/env bash
# ci-window.sh <linux-build-dir> <windows-build-dir>: the parts of the Windows leg that need Qt
# for Windows: the window test under wine (scripts/windows/window-test.sh, in a private network
# namespace) and the installer, made and tested under wine (package.sh, installer-test.sh).
# Without importador.exe (Qt's cache empty; ci.sh has said so) there is nothing to do.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
linux=${1:?linux build dir}
build=${2:?windows build dir}
[ -f "$build/bin/importador.exe" ] || exit 0

status=0
bash "$root/scripts/in-netns.sh" bash "$root/scripts/windows/window-test.sh" "$linux" "$build" ||
  status=$?
# 77: no private network namespace could be made; in-netns.sh said why.
[ "$status" = 0 ] || [ "$status" = 77 ] || exit "$status"
bash "$root/scripts/windows/package.sh" "$build" >/dev/null
bash "$root/scripts/windows/installer-test.sh" "$build"
