#!/usr/bin/env bash
# CI: the whole test suite once more built with AddressSanitizer + UndefinedBehaviorSanitizer
# (build-asan), then the tests that run threads built with ThreadSanitizer (build-tsan). The first
# report stops the test that made it. Prints the wall time of every build and run at the end.
# Usage: scripts/ci-sanitizers.sh [asan] [tsan]      (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
stages=("$@")
((${#stages[@]})) || stages=(asan tsan)

# Debian's clang and its sanitizer runtimes (and llvm-symbolizer for readable reports).
bash scripts/install-deps.sh clang-14 libclang-rt-14-dev llvm-14

# The options (halt on the first report, leak checking) and the suppressions of tests/sanitizers
# are built into every program of these builds (tests/sanitizers/Defaults.cpp.in), so they also
# hold for the executable test_cli starts with a clean environment.
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
export TSAN_SYMBOLIZER_PATH=$ASAN_SYMBOLIZER_PATH

timings=()
timed() { # timed <label> <command>...: runs it, keeps its wall time for the summary
  local label=$1 start status=0
  shift
  start=$(date +%s)
  "$@" || status=$?
  timings+=("$(printf '%-34s %5ds%s' "$label" $(($(date +%s) - start)) \
    "$( ((status == 0)) || echo "  FAILED ($status)")")")
  return $status
}
summary() {
  echo "== sanitizer builds and runs, wall time on $(nproc) cores"
  printf '%s\n' "${timings[@]}"
}
trap summary EXIT

configure() { # configure <dir> <sanitizers>
  cmake -S . -B "$1" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DIMPORTADOR_BENCH=OFF -DIMPORTADOR_SANITIZE="$2"
}

for stage in "${stages[@]}"; do
  case $stage in
  asan)
    # Everything, as the normal suite runs it, but the long run, the cluster and the runs behind
    # a MySQL greeting (label mysql, once in the normal suite).
    timed "ASan+UBSan configure" configure build-asan address,undefined
    timed "ASan+UBSan build (all)" cmake --build build-asan
    # The fixed-port tests (test_cli, e2e_window) put themselves in a private network namespace.
    timed "ASan+UBSan ctest" ctest --test-dir build-asan --output-on-failure -LE 'long|cluster|mysql'
    ;;
  tsan)
    # The tests whose programs run threads: the signal watcher of the executable (test_cli),
    # the run's thread (window, runner, faults) and the tests' own proxies and clients.
    tsan_tests=(test_connection test_tls test_batch test_faults test_run test_runner test_cli)
    timed "TSan configure" configure build-tsan thread
    timed "TSan build (threaded tests)" cmake --build build-tsan --target importador \
      "${tsan_tests[@]}" test_window
    timed "TSan ctest" ctest --test-dir build-tsan --output-on-failure \
      -R "^($(IFS='|'; echo "${tsan_tests[*]}"))\$"
    # The window on one CPU: Qt then gives its global thread pool (which converts large images
    # in pieces) a single thread, whose hand-overs inside uninstrumented Qt are suppressed; with
    # two, the pool's own bookkeeping between them is reported. Races are found from the order
    # of events, not their timing, so one CPU hides nothing of ours.
    cpu=$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')
    timed "TSan ctest, window on one CPU" taskset -c "$cpu" \
      ctest --test-dir build-tsan --output-on-failure -R '^test_window$'
    ;;
  *)
    echo "unknown stage $stage: asan or tsan" >&2
    exit 2
    ;;
  esac
done
