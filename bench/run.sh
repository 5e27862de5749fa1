#!/usr/bin/env bash
# Builds and runs a benchmark: bench_import by default, bench_batch with --batch as the first
# argument; the other arguments go to the benchmark (--rows, --rounds, ...). bench_batch runs in a
# private network namespace, where it can also run the program itself on its fixed ports.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=bench_import
if [ "${1:-}" = "--batch" ]; then
  bench=bench_batch
  shift
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target "$bench"
if [ "$bench" = bench_batch ]; then
  exec bash scripts/in-netns.sh "./build/bench/$bench" "$@"
fi
exec "./build/bench/$bench" "$@"
