#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them, each ending with its ratio table.
# Usage: scripts/bench.sh [benchmark name ...] [-- google-benchmark flags]
# Installs the peers' development packages (GStreamer's base library) when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
bash scripts/setup.sh bench

names=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do names+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF \
      -DZV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" >/dev/null
mkdir -p "$build/results"
if [ ${#names[@]} -eq 0 ]; then
    for exe in "$build"/bench/*_bench; do names+=("$(basename "$exe")"); done
fi
for name in "${names[@]}"; do
    echo "=== $name"
    "$build/bench/$name" --benchmark_out="$build/results/$name.json" \
        --benchmark_out_format=json "$@"
done
