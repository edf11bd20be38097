#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them, each ending with its ratio table.
# Usage: scripts/bench.sh [--m32 | --both] [--runs N] [--cpus LIST] [benchmark name ...]
#                         [-- google-benchmark flags]
#   (no build flag)  the 64-bit build, build/bench
#   --m32            the 32-bit target: library, harness and peers all built for
#                    i386 (g++ -m32, Debian's i386 GStreamer and Google Benchmark
#                    through multiarch), build/bench-m32
#   --both           the 64-bit build, then the -m32 build, then one table of both
#                    builds' ratios side by side (scripts/bench-ratios.py)
#   --runs N         runs every program N times (results run1..runN); the table
#                    gives each ratio's range over the runs
#   --cpus LIST      runs the programs under taskset -c LIST
#   --reps N         repeats every benchmark N times within a run, the repetitions
#                    of a program's benchmarks shuffled together, so that a slow
#                    spell of the machine falls on all of them alike; the tables
#                    take each benchmark's median (the rule of scripts/bench_results.py)
# Results: <build>/results/run<K>/<name>.json (Google Benchmark's JSON).
# Installs what is missing (scripts/setup.sh bench, and bench-m32 for -m32).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

builds=(64)
runs=1
reps=1
cpus=""
names=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    case $1 in
    --m32) builds=(m32) ;;
    --both) builds=(64 m32) ;;
    --runs) runs=$2; shift ;;
    --cpus) cpus=$2; shift ;;
    --reps) reps=$2; shift ;;
    *) names+=("$1") ;;
    esac
    shift
done
[ "${1:-}" = "--" ] && shift

bash scripts/setup.sh bench
for build in "${builds[@]}"; do
    [ "$build" = m32 ] && bash scripts/setup.sh m32 bench-m32
done

pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
repeat=()
[ "$reps" -gt 1 ] && repeat=(--benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true)

for build in "${builds[@]}"; do
    if [ "$build" = m32 ]; then
        dir=build/bench-m32
        # pkg-config finds the i386 .pc files only; CMake finds the i386 Google
        # Benchmark from the compiler's -m32 library architecture.
        PKG_CONFIG_LIBDIR=/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig \
            cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-m32 \
            -DZV_BUILD_TESTS=OFF -DZV_BUILD_EXAMPLES=OFF -DZV_BUILD_BENCH=ON >/dev/null
    else
        dir=build/bench
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF \
            -DZV_BUILD_EXAMPLES=OFF -DZV_BUILD_BENCH=ON >/dev/null
    fi
    cmake --build "$dir" >/dev/null
    selected=("${names[@]}")
    if [ ${#selected[@]} -eq 0 ]; then
        for exe in "$dir"/bench/*_bench; do selected+=("$(basename "$exe")"); done
    fi
    for run in $(seq 1 "$runs"); do
        out=$dir/results/run$run
        mkdir -p "$out"
        for name in "${selected[@]}"; do
            echo "=== $build run $run: $name"
            "${pin[@]}" "$dir/bench/$name" --benchmark_out="$out/$name.json" \
                --benchmark_out_format=json "${repeat[@]}" "$@"
        done
    done
done

if [ ${#builds[@]} -eq 2 ]; then
    echo "=== ratios, 64-bit and -m32 side by side (ranges over $runs run(s))"
    python3 scripts/bench-ratios.py build/bench/results build/bench-m32/results
fi
