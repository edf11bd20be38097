#!/usr/bin/env bash
# Builds and runs every test in each configuration the library supports:
#   default   g++, 64-bit, Release (-O3) with debug information, warnings as errors
#   asan      g++ with AddressSanitizer + UndefinedBehaviorSanitizer (leaks checked)
#   m32       g++ -m32, the 32-bit target
#   clang     clang++, warnings as errors
#   tsan      clang++ with ThreadSanitizer, the threaded tests
#   fuzz      every libFuzzer target for 30 seconds (scripts/fuzz.sh), no finding allowed
#   tools     zvinspect against readelf, metaflac and wasm-objdump on real files
#             (tests/zvinspect/compare-tools.sh; a tool that cannot be installed is skipped)
#   docs      the API reference from the public headers (scripts/docs.sh), no warning allowed
# Usage: scripts/test.sh [configuration ...]   (default: all of them)
# Installs what a fresh machine lacks (the 32-bit toolchain, GoogleTest sources).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
ensure_packages cmake ninja-build g++ g++-multilib clang libclang-rt-14-dev googletest \
    pkg-config binutils

configurations=("$@")
[ ${#configurations[@]} -eq 0 ] && configurations=(default asan m32 clang tsan fuzz tools docs)
export CTEST_OUTPUT_ON_FAILURE=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# run <name> <compiler> <flags> [<test label>] [<cmake option> ...]
run() {
    local name=$1 compiler=$2 flags=$3 label=${4:-}
    shift $(($# < 4 ? $# : 4))
    local dir=build/test-$name
    echo "=== $name: configure and build"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_WERROR=ON \
          -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$flags" "$@" >/dev/null
    cmake --build "$dir" -j "$(jobs)"
    echo "=== $name: test"
    if [ -n "$label" ]; then
        ctest --test-dir "$dir" -j "$(jobs)" -L "$label"
    else
        ctest --test-dir "$dir" -j "$(jobs)"
    fi
}

for configuration in "${configurations[@]}"; do
    case $configuration in
    default) run default g++ "-g" "" -DCMAKE_BUILD_TYPE=Release ;;
    asan) run asan g++ "" "" -DZV_SANITIZE=address,undefined ;;
    m32) run m32 g++ "-m32" ;;
    clang) run clang clang++ "" ;;
    tsan) run tsan clang++ "" threads -DZV_SANITIZE=thread ;;
    fuzz) echo "=== fuzz: every target for 30 seconds"; bash scripts/fuzz.sh 30 ;;
    tools)
        echo "=== tools: zvinspect against the standard tools"
        # The default configuration's binary when it was built, else the script builds one.
        if [ -x build/test-default/examples/zvinspect/zvinspect ]; then
            bash tests/zvinspect/compare-tools.sh build/test-default/examples/zvinspect/zvinspect
        else
            bash tests/zvinspect/compare-tools.sh
        fi
        ;;
    docs) echo "=== docs: the API reference"; bash scripts/docs.sh ;;
    *) echo "unknown configuration: $configuration"; exit 2 ;;
    esac
done
echo "=== all configurations passed: ${configurations[*]}"
