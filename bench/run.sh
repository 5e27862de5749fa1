#!/usr/bin/env bash
# Builds and runs the import benchmark; arguments go to bench_import (--rows, --rounds, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target bench_import
exec ./build/bench/bench_import "$@"
