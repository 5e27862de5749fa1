#!/usr/bin/env bash
# CI: builds the fuzz targets (libFuzzer with Debian's clang, ASan and UBSan on) in build-fuzz
# and runs each for a bounded time from its seed corpus, printing its executions and time.
# A target that breaks a property or crashes fails CI; its input is saved under
# build-fuzz/findings/<target>/: fix the fault, then add the input to tests/fuzz/corpus/<target>/.
# CI's runs start from a fixed seed (FUZZ_SEED, default 1), so a run of the same commit tries
# the same inputs and passes or fails alike; give another seed, or 0 for a random one, to look
# further (run that way before committing a parser change).
# Usage: [FUZZ_SEED=n] scripts/ci-fuzz.sh [seconds per target, default 45] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-45}
seed=${FUZZ_SEED:-1}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(config credentials number price product_code stored_code value_text)

# Debian's clang with libFuzzer and the sanitizer runtimes, besides the build's own packages.
bash scripts/install-deps.sh clang-14 libclang-rt-14-dev llvm-14

build=build-fuzz
start=$(date +%s)
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIMPORTADOR_FUZZ=ON -DBUILD_TESTING=OFF \
  -DIMPORTADOR_BENCH=OFF
cmake --build "$build" --target "${targets[@]/#/fuzz_}"
built=$(($(date +%s) - start))

export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

rows=()
failed=0
for t in "${targets[@]}"; do
  # New inputs go to a scratch folder; the seeds in the repository are only read.
  work="$build/corpus/$t"
  findings="$build/findings/$t"
  rm -rf "$work" "$findings"
  mkdir -p "$work" "$findings"
  log="$build/fuzz_$t.log"
  t0=$(date +%s)
  status=0
  "$build/tests/fuzz/fuzz_$t" -seed="$seed" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" \
    "$work" "$root/tests/fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  took=$(($(date +%s) - t0))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  corpus=$(find "$work" -type f | wc -l)
  if ((status != 0)); then
    failed=1
    echo "== fuzz_$t FAILED (exit $status); the end of its log:" >&2
    tail -n 40 "$log" >&2
    ls "$findings" >&2 || true
  fi
  rows+=("$(printf '%-22s %12s %9s %8s %7ss %s' "fuzz_$t" "${runs:-?}" "${rate:-?}" \
    "$corpus" "$took" "$( ((status == 0)) || echo FAILED)")")
done

echo "== fuzz targets, built in ${built}s, each run for up to ${seconds}s from seed ${seed}"
printf '%-22s %12s %9s %8s %8s\n' target executions "exec/s" "new" time
printf '%s\n' "${rows[@]}"
exit $failed
