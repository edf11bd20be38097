#!/usr/bin/env bash
# Installs a build tree into a fresh prefix, builds the example host against that
# prefix with find_package(zvstream) and with pkg-config, and the README's first
# program as the README says, and runs them. On a 32-bit target it also builds
# zvinspect on its own against the prefix, as its guide does, and checks that it
# calls only the 64-bit-offset file functions (large files).
# Usage: check-install.sh <build dir> <source dir> <c++ compiler> "<compiler flags>"
# In a cross build, CMAKE_TOOLCHAIN_FILE names the build's toolchain file (CMake
# reads it from the environment); the hosts then run through the emulator that
# the kernel starts for the target's executables.
set -euo pipefail
build=$1
source=$2
cxx=$3
flags=${4:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# An install made for the system's library path (the Debian package's, built with
# CMAKE_SKIP_INSTALL_RPATH) leaves out the RUNPATH by which libzvstream.so finds
# libzvplatform.so beside it. A host of such a tree in any other prefix needs the
# dynamic linker told where the libraries are, as these hosts are here.
installed=$(find "$prefix" -name 'libzvstream.so.*' -type f | head -1)
run_host() { "$@"; }
if ! readelf -d "$installed" | grep -q 'R.*PATH.*\$ORIGIN'; then
    echo "the libraries have no RUNPATH of their own: the hosts run with LD_LIBRARY_PATH"
    run_host() { LD_LIBRARY_PATH=$(dirname "$installed")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$@"; }
fi

# With CMake. A cross toolchain searches only its target tree, and the prefix.
cross=()
[ -n "${CMAKE_TOOLCHAIN_FILE:-}" ] && cross=(-DCMAKE_FIND_ROOT_PATH="$prefix")
cmake -S "$source/examples/host" -B "$work/host-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" "${cross[@]}" >/dev/null
cmake --build "$work/host-cmake" >/dev/null
out=$(run_host "$work/host-cmake/zvhost")
echo "$out" | grep -q 'deleted' || { echo "CMake host printed: $out"; exit 1; }
echo "find_package host ran: $(echo "$out" | head -1)"

# With pkg-config.
pcdir=$(dirname "$(find "$prefix" -name zvstream.pc | head -1)")
cflags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags zvstream)
libs=$(PKG_CONFIG_PATH=$pcdir pkg-config --libs zvstream)
libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir zvstream)
# The paths are the install's own, in normal form: they end up in a host's RUNPATH.
case "$libdir" in
*//* | */./* | */../* | */. | */..) echo "pkg-config's libdir is not a normal path: $libdir"; exit 1 ;;
esac
[ "$libdir" = "$(dirname "$installed")" ] ||
    { echo "pkg-config's libdir $libdir is not where the libraries are: $(dirname "$installed")"; exit 1; }
# shellcheck disable=SC2086
"$cxx" -std=c++17 $flags $cflags "$source/examples/host/main.cpp" -o "$work/host-pc" $libs \
       -Wl,-rpath,"$libdir"
out=$(run_host "$work/host-pc")
echo "$out" | grep -q 'deleted' || { echo "pkg-config host printed: $out"; exit 1; }
echo "pkg-config host ran: $(echo "$out" | head -1)"

# The README's first program, built the way the README tells a newcomer to.
cmake -S "$source/examples/first" -B "$work/first" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" "${cross[@]}" >/dev/null
cmake --build "$work/first" >/dev/null
out=$(run_host "$work/first/first" "$work/first/first")
echo "$out" | grep -q 'magic 0x7f454c46' || { echo "first program printed: $out"; exit 1; }
echo "first program ran: $(echo "$out" | head -1)"

# zvinspect built on its own, on a 32-bit target: no file function of 32-bit offsets.
if readelf -h "$installed" | grep -q 'Class: *ELF32'; then
    cmake -S "$source/examples/zvinspect" -B "$work/zvinspect" -DCMAKE_PREFIX_PATH="$prefix" \
          -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" "${cross[@]}" >/dev/null
    cmake --build "$work/zvinspect" -j 2 >/dev/null
    small=$(${NM:-nm} -D --undefined-only "$work/zvinspect/zvinspect" |
        grep -E ' (stat|fstat|lstat|fstatat|statfs|fstatfs|open|openat|creat|lseek|pread|pwrite|ftruncate|mmap|tmpfile|fopen|freopen|fseeko|ftello|readdir|sendfile)(@|$)' || true)
    if [ -n "$small" ]; then
        echo "zvinspect built on its own calls file functions of 32-bit offsets:"
        echo "$small"
        exit 1
    fi
    echo "zvinspect built on its own: large-file calls only"
fi
