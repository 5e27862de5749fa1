#!/usr/bin/env bash
# Remakes docs/screenshot.png: the window after an import on a demo world, under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null && cmake --build build
SCREENSHOT_OUT="$(pwd)/docs/screenshot.png" bash tests/e2e.sh build
