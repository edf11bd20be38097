#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan, library instrumented too) and
# runs each for a bounded time, all at once, starting from the seed corpus in
# fuzz/corpus/<target>. Fails on any finding; crash inputs land in
# build/fuzz/artifacts/. The library's invariant checks are on (ZV_ASSERTS).
# Usage: scripts/fuzz.sh [--m32] [seconds per target] [target ...]
#   --m32  the 32-bit x86 build (clang -m32), in build/fuzz-m32, with the
#          invariant checks off: the library's code for that target is then
#          exactly what a 32-bit host runs
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

build=build/fuzz
flags=()
asserts=ON
if [ "${1:-}" = --m32 ]; then
    shift
    build=build/fuzz-m32
    flags=(-DCMAKE_CXX_FLAGS=-m32)
    asserts=OFF
    bash scripts/setup.sh build clang m32
else
    bash scripts/setup.sh build clang
fi
seconds=${1:-30}
shift || true
# Line tables only (-g1): the sanitizers' stack traces need no more.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
      -DCMAKE_CXX_COMPILER=clang++ "${flags[@]}" \
      -DZV_SANITIZE=fuzzer-no-link,address,undefined \
      -DZV_BUILD_TESTS=OFF -DZV_BUILD_EXAMPLES=ON -DZV_BUILD_FUZZ=ON -DZV_WERROR=ON \
      -DZV_ASSERTS=$asserts >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    cmake --build "$build" -j "$(build_jobs)"
    for exe in "$build"/fuzz/*_fuzz; do targets+=("$(basename "$exe")"); done
else
    cmake --build "$build" -j "$(build_jobs)" --target "${targets[@]}"
fi
mkdir -p "$build/artifacts" "$build/logs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for target in "${targets[@]}"; do
    corpus=$build/corpus/$target
    mkdir -p "$corpus"
    seeds=()
    [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
    "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/$target-" "$corpus" "${seeds[@]}" \
        >"$build/logs/$target.log" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
    if wait "${pids[$i]}"; then
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/${targets[$i]}.log" | grep -o '[0-9]*$' || echo "?")
        speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$build/logs/${targets[$i]}.log" | grep -o '[0-9]*$' || echo "?")
        cov=$(grep -o 'cov: [0-9]*' "$build/logs/${targets[$i]}.log" | tail -1 || true)
        echo "${targets[$i]}: no finding in ${seconds}s ($runs runs, $speed/s, $cov)"
    else
        echo "${targets[$i]}: FINDING, see $build/logs/${targets[$i]}.log"
        tail -40 "$build/logs/${targets[$i]}.log"
        status=1
    fi
done
exit $status
