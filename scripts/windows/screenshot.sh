#!/usr/bin/env bash
# Remakes docs/screenshot-windows.png and docs/screenshot-setup-windows.png: importador.exe's
# window after an import on the test world and its first start's setup dialog, under wine with
# Windows' own platform plugin on Xvfb (scripts/windows/window-test.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
cmake -S . -B build -G Ninja >/dev/null && cmake --build build --target importador importador-world
windows=$(bash scripts/windows/build.sh build-windows)
SCREENSHOT_OUT="$root/docs/screenshot-windows.png" \
  SCREENSHOT_SETUP_OUT="$root/docs/screenshot-setup-windows.png" \
  bash scripts/in-netns.sh bash scripts/windows/window-test.sh build "$windows"
