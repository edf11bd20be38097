#!/usr/bin/env bash
# Builds and runs every test in each configuration the library supports:
#   default   g++, 64-bit, Release (-O3) with debug information, warnings as errors
#   asan      g++ with AddressSanitizer + UndefinedBehaviorSanitizer (leaks checked),
#             the library's invariant checks on (ZV_ASSERTS)
#   m32       g++ -m32, the 32-bit target
#   clang     clang++, warnings as errors
#   clang-m32 clang++ -m32, warnings as errors (the 32-bit paths under the second compiler)
#   tsan      clang++ with ThreadSanitizer, the threaded tests, invariant checks on
#   fuzz      every libFuzzer target for 30 seconds (scripts/fuzz.sh), no finding allowed
#   fuzz-m32  the same in clang -m32 with the invariant checks off (scripts/fuzz.sh --m32):
#             the 32-bit x86 paths as a 32-bit host runs them
#   tools     zvinspect against readelf, metaflac, flac -t, wasm-objdump, pngcheck, midicsv and
#             ffprobe on real and generated files, and its manual page rendered
#             (tests/zvinspect/compare-tools.sh; a tool that cannot be installed is skipped)
#   docs      the API reference from the public headers (scripts/docs.sh), no warning allowed;
#             then scripts/ checked by shellcheck, no finding allowed
#   armhf aarch64 powerpc s390x
#             cross-built with Debian's cross compiler for that target (32-bit ARM,
#             64-bit ARM, 32-bit big-endian PowerPC, 64-bit big-endian s390x),
#             warnings as errors, every test run under qemu-user; then zvinspect
#             built for the target must print exactly what the x86-64 build prints
#             on the same files (tests/cross/same-output.sh)
#   armhf-ubsan s390x-ubsan
#             the same under UndefinedBehaviorSanitizer
#   package   the Debian packages: built as a build daemon builds them (with their
#             tests), lintian-clean, installed into a private root, used by the
#             example host and zvinspect, removed without leftovers
#             (tests/package/check-packages.sh)
# default and m32 also compare the libraries' ABI with tests/abi (check-abi.sh).
# A target whose toolchain or emulator cannot be installed is reported as skipped,
# with the reason, at the end; it never counts as passed. So is each test that a
# passing configuration did not run (disabled, or a GoogleTest case that skipped
# itself, which CTest counts as passed), with its reason.
# Usage: scripts/test.sh [configuration ...]   (default: all of them)
# Installs what a fresh machine lacks (scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
bash scripts/setup.sh test m32 clang abi

configurations=("$@")
[ ${#configurations[@]} -eq 0 ] && configurations=(default m32 asan clang clang-m32 tsan fuzz fuzz-m32 tools docs package
    armhf armhf-ubsan aarch64 powerpc s390x s390x-ubsan)
export CTEST_OUTPUT_ON_FAILURE=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
passed=()
skipped=()

# The tests a run passed without running them, for the summary: skipped_tests
# CONFIGURATION CTEST_OUTPUT GTEST_XML_DIR appends to skipped_tests "configuration:
# test: reason" for each test that CTest did not run (disabled, or skipped by its
# own return code) and each GoogleTest case that skipped itself (GTEST_SKIP, which
# CTest counts as passed) or is disabled; GoogleTest writes its reports into
# GTEST_XML_DIR (GTEST_OUTPUT=xml:DIR/).
skipped_tests=()
collect_skipped() {
    local configuration=$1 output=$2 reports=$3 line
    while IFS= read -r line; do
        skipped_tests+=("$configuration: $line")
    done < <(
        [ -f "$output" ] && sed -n 's/.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*\(Not Run[^0-9]*\|Skipped\).*sec$/\1: \2/p' "$output" |
            sed 's/ *$//'
        for report in "$reports"/*.xml; do
            [ -f "$report" ] || continue
            awk -v exe="$(basename "$report" .xml)" '
                function attribute(name,   rest) {
                    if (!match($0, " " name "=\"[^\"]*\"")) return ""
                    rest = substr($0, RSTART + length(name) + 3, RLENGTH - length(name) - 4)
                    return rest
                }
                function text(s) {
                    sub(/^[^&]*&#x0A;/, "", s)   # the file and line of the skip
                    gsub(/&#x0A;/, " ", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
                    gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&amp;/, "\\&", s)
                    return s
                }
                /<testcase / && /result="skipped"/ { name = attribute("classname") "." attribute("name"); next }
                /<testcase / && /status="notrun"/ { print exe ": " attribute("classname") "." attribute("name") ": disabled"; next }
                /<skipped / && name != "" { print exe ": " name ": " text(attribute("message")); name = "" }
            ' "$report"
        done)
}

# The test builds carry line tables only (-g1): enough for every sanitizer's and
# debugger's stack trace, and a quarter less compile time than full debug
# information, which only the ABI check needs (default, m32: they pass -g).
line_tables="-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"

# Configures, builds and tests one build tree: run NAME LABEL [cmake argument ...]
# (LABEL: only the tests carrying it; "" for all).
run() {
    local name=$1 label=$2
    shift 2
    local dir=build/test-$name
    echo "=== $name: configure and build"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_WERROR=ON "$line_tables" "$@" >/dev/null
    cmake --build "$dir" -j "$(build_jobs)"
    echo "=== $name: test"
    rm -rf "$dir/gtest-reports"
    GTEST_OUTPUT=xml:$PWD/$dir/gtest-reports/ \
        ctest --test-dir "$dir" -j "$(build_jobs)" ${label:+-L "$label"} | tee "$dir/ctest-output.txt"
    collect_skipped "$name" "$dir/ctest-output.txt" "$dir/gtest-reports"
}
native() { # native NAME COMPILER FLAGS LABEL [cmake argument ...]
    local name=$1 compiler=$2 flags=$3 label=$4
    shift 4
    run "$name" "$label" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$flags" "$@"
    passed+=("$name")
}

skip() { # skip NAME REASON
    echo "=== $1: SKIPPED: $2"
    skipped+=("$1 ($2)")
}

# A zvinspect built for this machine, to compare a target's with.
native_zvinspect() {
    local dir=build/test-default
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        dir=build/cross/native
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_BUILD_TESTS=OFF >/dev/null
    fi
    cmake --build "$dir" -j "$(build_jobs)" --target zvinspect >/dev/null
    echo "$dir/examples/zvinspect/zvinspect"
}

# GoogleTest built once per target (a sanitizer build of the tests links the same
# copy); prints the folder of its CMake package.
cross_googletest() {
    local target=$1 compiler=$2 dir=build/cross/$1/googletest
    if [ ! -f "$dir/prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
        cmake -S /usr/src/googletest -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$line_tables" \
              -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$target.cmake" \
              -DCMAKE_CXX_COMPILER="$compiler" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
              -DCMAKE_INSTALL_PREFIX="$PWD/$dir/prefix" >/dev/null
        cmake --build "$dir/build" -j "$(build_jobs)" --target install >/dev/null
    fi
    echo "$PWD/$dir/prefix/lib/cmake/GTest"
}

# Lets the kernel start the target's executables under qemu-user while a test runs
# (a test that starts another program, such as zvinspect or an installed host);
# removed again by unregister_binfmt. Magic and mask: the ELF identification,
# executable or shared object, and the machine.
binfmt_entry=""
register_binfmt() { # register_binfmt TARGET QEMU
    local magic mask="\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff"
    case $1 in
    armhf) magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00' ;;
    aarch64) magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00' ;;
    powerpc) magic='\x7fELF\x01\x02\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x14' ;;
    s390x) magic='\x7fELF\x02\x02\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x16' ;;
    esac
    case $1 in
    armhf | aarch64) mask+='\xfe\xff\xff\xff' ;;  # little-endian e_type 2 or 3
    *) mask+='\xff\xfe\xff\xff' ;;                # big-endian
    esac
    local fs=/proc/sys/fs/binfmt_misc entry
    [ -e $fs/register ] || mount -t binfmt_misc binfmt_misc $fs 2>/dev/null || return 1
    for entry in "$fs"/zvstream-*; do  # left by a run that was killed
        [ -e "$entry" ] && [ ! -d "/proc/${entry##*-}" ] && echo -1 >"$entry"
    done
    binfmt_entry=zvstream-$1-$$
    echo ":$binfmt_entry:M::$magic:$mask:$(command -v "$2"):" >$fs/register 2>/dev/null ||
        { binfmt_entry=""; return 1; }
}
unregister_binfmt() {
    [ -n "$binfmt_entry" ] && [ -e "/proc/sys/fs/binfmt_misc/$binfmt_entry" ] &&
        echo -1 >"/proc/sys/fs/binfmt_misc/$binfmt_entry"
    binfmt_entry=""
}
trap unregister_binfmt EXIT

cross() { # cross NAME: a target, or a target's sanitizer build (NAME ends in -ubsan)
    local name=$1 target=${1%-ubsan} sanitize=""
    [ "$name" != "$target" ] && sanitize=undefined
    local triplet qemu output
    read -r triplet _ qemu < <(cross_target "$target")
    echo "=== $name: cross toolchain"
    if ! output=$(bash scripts/setup.sh "$target" 2>&1); then
        echo "$output"
        skip "$name" "its cross toolchain or qemu-user could not be installed: $(echo "$output" | tail -1)"
        return 0
    fi
    [ -n "$output" ] && echo "$output"
    if ! register_binfmt "$target" "$qemu"; then
        skip "$name" "binfmt_misc unavailable: tests that start a $target program cannot run"
        return 0
    fi
    local compiler gtest reference
    compiler=$(cross_compiler "$target")
    gtest=$(cross_googletest "$target" "$compiler")
    reference=$(native_zvinspect)
    export QEMU_LD_PREFIX=/usr/$triplet
    run "$name" "" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$target.cmake" \
        -DCMAKE_CXX_COMPILER="$compiler" -DZV_SANITIZE="$sanitize" \
        -DZV_GTEST_SOURCE= -DGTest_DIR="$gtest"
    echo "=== $name: zvinspect for $target against the x86-64 build"
    bash tests/cross/same-output.sh "$reference" "build/test-$name/examples/zvinspect/zvinspect" \
        "$qemu" -L "/usr/$triplet"
    unset QEMU_LD_PREFIX
    unregister_binfmt
    passed+=("$name")
}

# Sets cpu_total to the CPU seconds (user + system) that this script's finished
# commands have used: with the elapsed time, what a configuration would take on a
# machine of fewer cores. (times runs in this shell: a subshell counts nothing.)
cpu_now() {
    mkdir -p build
    times >build/.times
    cpu_total=$(tail -1 build/.times |
        awk '{ for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); n += t[1] * 60 + t[2] } printf "%d", n }')
}

durations=()
for configuration in "${configurations[@]}"; do
    started=$SECONDS
    cpu_now
    cpu=$cpu_total
    case $configuration in
    default) native default g++ "-g" "" -DCMAKE_BUILD_TYPE=Release -DZV_ABI_CHECK=ON ;;
    asan) native asan g++ "" "" -DZV_SANITIZE=address,undefined -DZV_ASSERTS=ON ;;
    m32) native m32 g++ "-m32" "" -DZV_ABI_CHECK=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g -DNDEBUG" ;;
    clang) native clang clang++ "" "" ;;
    clang-m32) native clang-m32 clang++ "-m32" "" ;;
    tsan) native tsan clang++ "" threads -DZV_SANITIZE=thread -DZV_ASSERTS=ON ;;
    fuzz) echo "=== fuzz: every target for 30 seconds"; bash scripts/fuzz.sh 30; passed+=(fuzz) ;;
    fuzz-m32)
        echo "=== fuzz-m32: every target for 30 seconds, 32-bit x86"
        bash scripts/fuzz.sh --m32 30
        passed+=(fuzz-m32)
        ;;
    tools)
        echo "=== tools: zvinspect against the standard tools"
        # The default configuration's binary when it was built, else the script builds one.
        if [ -x build/test-default/examples/zvinspect/zvinspect ]; then
            bash tests/zvinspect/compare-tools.sh build/test-default/examples/zvinspect/zvinspect
        else
            bash tests/zvinspect/compare-tools.sh
        fi
        passed+=(tools)
        ;;
    docs)
        echo "=== docs: the API reference, and shellcheck on the scripts"
        bash scripts/docs.sh
        shellcheck scripts/*.sh
        passed+=(docs)
        ;;
    package)
        echo "=== package: the Debian packages, built, linted, installed, used, removed"
        rm -rf build/package-gtest-reports
        GTEST_OUTPUT=xml:$PWD/build/package-gtest-reports/ bash tests/package/check-packages.sh
        collect_skipped package build/package/build.log build/package-gtest-reports
        passed+=(package)
        ;;
    armhf | aarch64 | powerpc | s390x | armhf-ubsan | s390x-ubsan) cross "$configuration" ;;
    *) echo "unknown configuration: $configuration"; exit 2 ;;
    esac
    cpu_now
    durations+=("$configuration $((SECONDS - started))s (CPU $((cpu_total - cpu))s)")
done
printf -v line '%s, ' "${durations[@]}"
echo "=== time per configuration: ${line%, }; total ${SECONDS}s (CPU ${cpu_total}s)"
echo "=== passed: ${passed[*]:-none}"
if [ ${#skipped[@]} -gt 0 ]; then
    echo "=== skipped:"
    printf '    %s\n' "${skipped[@]}"
fi
if [ ${#skipped_tests[@]} -gt 0 ]; then
    echo "=== tests not run in a configuration that passed (CTest counts a skipped case as passed):"
    printf '    %s\n' "${skipped_tests[@]}"
fi
