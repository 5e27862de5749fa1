#!/usr/bin/env bash
# Builds and runs a benchmark: bench_import by default, bench_batch with --batch as the first
# argument; the other arguments go to the benchmark (--rows, --rounds, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
bench=bench_import
if [ "${1:-}" = "--batch" ]; then
  bench=bench_batch
  shift
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target "$bench"
exec "./build/bench/$bench" "$@"
