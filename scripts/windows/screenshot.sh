#!/usr/bin/env bash
# Remakes docs/screenshot-windows.png: importador.exe's window under wine, with Windows' own
# platform plugin on Xvfb, after an import on the test world (scripts/windows/window-test.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
cmake -S . -B build -G Ninja >/dev/null && cmake --build build --target importador importador-world
windows=$(bash scripts/windows/build.sh build-windows)
SCREENSHOT_OUT="$root/docs/screenshot-windows.png" \
  bash scripts/in-netns.sh bash scripts/windows/window-test.sh build "$windows"
