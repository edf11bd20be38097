#!/usr/bin/env bash
# Line and branch coverage that the fuzz targets' corpora reach in the library:
# builds the targets with clang's source-based coverage, replays each corpus
# (fuzz/corpus/<target>, plus build/fuzz/corpus/<target> when a longer run left
# one) and prints llvm-cov's report per source file.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
bash scripts/setup.sh build clang coverage

build=build/fuzz-coverage
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
      -DZV_SANITIZE=fuzzer-no-link -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
      -DZV_BUILD_TESTS=OFF -DZV_BUILD_EXAMPLES=OFF -DZV_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(build_jobs)" >/dev/null
rm -f "$build"/*.profraw
for exe in "$build"/fuzz/*_fuzz; do
    target=$(basename "$exe")
    corpora=(fuzz/corpus/"$target")
    [ -d build/fuzz/corpus/"$target" ] && corpora+=(build/fuzz/corpus/"$target")
    LLVM_PROFILE_FILE="$build/$target.profraw" "$exe" -runs=0 "${corpora[@]}" >/dev/null 2>&1
done
llvm-profdata merge -o "$build/all.profdata" "$build"/*.profraw
objects=(-object "$build/libzvplatform.so")
[ -x "$build/fuzz/zvinspect_fuzz" ] && objects+=(-object "$build/fuzz/zvinspect_fuzz")
llvm-cov report "$build/libzvstream.so" "${objects[@]}" \
    -instr-profile="$build/all.profdata" bitstream filestream object platform examples/zvinspect
