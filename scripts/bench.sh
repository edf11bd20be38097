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
# Results: <build>/results/run<K>/<name>.json (Google Benchmark's JSON).
# Installs what is missing: the peers' development packages, and for -m32 the
# i386 architecture and the i386 packages (never removing a package).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

builds=(64)
runs=1
cpus=""
names=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    case $1 in
    --m32) builds=(m32) ;;
    --both) builds=(64 m32) ;;
    --runs) runs=$2; shift ;;
    --cpus) cpus=$2; shift ;;
    *) names+=("$1") ;;
    esac
    shift
done
[ "${1:-}" = "--" ] && shift

# The i386 packages through Debian multiarch. --no-remove: the install upgrades a
# few amd64 libraries to the i386 ones' versions and may never remove a package.
ensure_i386_packages() {
    local packages=(libgstreamer1.0-dev:i386 libbenchmark-dev:i386)
    local missing=() package
    for package in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
    $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
    # pkg-config and the 64-bit packages named too, so that apt keeps the amd64
    # pkg-config and does not pick the i386 one for the i386 packages' dependency.
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
        --no-remove --no-install-recommends pkg-config libgstreamer1.0-dev libbenchmark-dev \
        "${missing[@]}" >/dev/null
}

ensure_packages cmake ninja-build g++ libbenchmark-dev libgstreamer1.0-dev pkg-config python3
for build in "${builds[@]}"; do
    [ "$build" = m32 ] && ensure_packages g++-multilib && ensure_i386_packages
done

pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")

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
                --benchmark_out_format=json "$@"
        done
    done
done

if [ ${#builds[@]} -eq 2 ]; then
    echo "=== ratios, 64-bit and -m32 side by side (ranges over $runs run(s))"
    python3 scripts/bench-ratios.py build/bench/results build/bench-m32/results
fi
