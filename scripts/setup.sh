#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for the given needs; every command in
# scripts/ calls it first, and it does nothing when all is there.
# Usage: scripts/setup.sh NEED...
#   build    cmake, ninja, g++, pkg-config
#   test     build, plus GoogleTest's sources and binutils (nm, readelf)
#   m32      the -m32 toolchain (g++-multilib)
#   clang    clang++ with its sanitizer and libFuzzer runtimes
#   coverage llvm-profdata and llvm-cov (with clang: the coverage build)
#   bench    Google Benchmark with its compare tool (compare.py, and the numpy and scipy
#            it needs) and the peers' development packages (GStreamer, zlib, libdeflate)
#   bench-m32  the same for i386 through Debian multiarch (with m32: the -m32 benchmarks)
#   chart    gnuplot and python3
#   docs     Doxygen, shellcheck
#   abi      libabigail's abidw and abidiff, dpkg-gensymbols
#   package  dpkg-buildpackage, debhelper, lintian
#   armhf, aarch64, powerpc, s390x
#            that target's Debian cross toolchain and qemu-user (see below)
# A cross compiler (gcc-12-<triplet>, g++-12-<triplet>) conflicts with
# g++-multilib on Debian 12, and installing one removes the other. So the
# compiler packages are downloaded (cached in build/cross/debs) and unpacked into
# build/cross/<target>/toolchain; only the packages that conflict with nothing
# (binutils, the preprocessor, the target's libraries and headers, qemu-user)
# are installed, and never by removing a package. Exits non-zero, saying why,
# when a need cannot be met.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

# Unpacks the cross compiler of a target next to the installed parts it uses.
setup_cross() {
    local target=$1 triplet arch qemu
    read -r triplet arch qemu < <(cross_target "$target")
    ensure_packages "binutils-$triplet" "cpp-12-$triplet" "libc6-dev-$arch-cross" \
        "libstdc++-12-dev-$arch-cross" "libgcc-12-dev-$arch-cross" qemu-user
    command -v "$qemu" >/dev/null || { echo "$qemu missing after installing qemu-user"; return 1; }
    local compiler root=build/cross/$target/toolchain
    compiler=$(cross_compiler "$target")
    # The compiler matches the installed preprocessor's version exactly.
    local version debs=build/cross/debs
    version=$(dpkg-query -W -f='${Version}' "cpp-12-$triplet")
    local stamp=$root/version
    if [ -x "$compiler" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$version" ]; then
        return 0
    fi
    mkdir -p "$debs"
    local package file
    for package in "gcc-12-$triplet" "g++-12-$triplet"; do
        file=$debs/${package}_${version//:/%3a}_amd64.deb
        if [ ! -f "$file" ]; then
            apt_update_once
            (cd "$debs" && { apt-get -o DPkg::Lock::Timeout=900 download -qq "$package=$version" 2>&1 |
                grep -v 'unsandboxed' || true; })
            [ -f "$file" ] || { echo "could not download $package=$version"; return 1; }
        fi
    done
    rm -rf "$root"
    mkdir -p "$root"
    for package in "gcc-12-$triplet" "g++-12-$triplet"; do
        dpkg-deb -x "$debs/${package}_${version//:/%3a}_amd64.deb" "$root"
    done
    # The unpacked driver looks for headers, libraries and the preprocessor
    # relative to itself: point those places at the installed packages.
    ln -sfn "/usr/$triplet" "$root/usr/$triplet"
    local part gccdir=usr/lib/gcc-cross/$triplet/12
    for part in /"$gccdir"/*; do
        [ -e "$root/$gccdir/$(basename "$part")" ] || ln -s "$part" "$root/$gccdir/"
    done
    echo "$version" >"$stamp"
    "$compiler" --version >/dev/null
}

# The benchmarks' packages for i386, through Debian multiarch. The install upgrades
# a few amd64 libraries to the i386 ones' versions; pkg-config and the 64-bit
# packages are named too, so that apt keeps the amd64 pkg-config rather than pick
# the i386 one for the i386 packages' dependency.
setup_i386_bench() {
    local packages=(libgstreamer1.0-dev:i386 libbenchmark-dev:i386 zlib1g-dev:i386 libdeflate-dev:i386) missing=() package
    for package in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $(as_root) dpkg --add-architecture i386
        mkdir -p build && echo >build/.apt-updated  # the new architecture's lists are not read yet
    fi
    apt_update_once
    DEBIAN_FRONTEND=noninteractive $(as_root) apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
        --no-remove --no-install-recommends pkg-config libgstreamer1.0-dev libbenchmark-dev zlib1g-dev libdeflate-dev \
        "${missing[@]}" >/dev/null
}

need() {
    case $1 in
    build) ensure_packages cmake ninja-build g++ pkg-config ;;
    test) need build && ensure_packages googletest binutils ;;
    m32) ensure_packages g++-multilib ;;
    clang) ensure_packages clang libclang-rt-14-dev ;;
    coverage) ensure_packages llvm ;;
    bench) need build && ensure_packages libbenchmark-dev libbenchmark-tools python3-scipy libgstreamer1.0-dev zlib1g-dev libdeflate-dev python3 ;;
    bench-m32) setup_i386_bench ;;
    chart) ensure_packages gnuplot-nox python3 ;;
    docs) ensure_packages doxygen shellcheck ;;
    abi) ensure_packages abigail-tools dpkg-dev ;;
    package) ensure_packages dpkg-dev debhelper fakeroot lintian ;;
    *)
        if cross_target "$1" >/dev/null; then
            setup_cross "$1"
        else
            echo "setup.sh: unknown need: $1"
            return 2
        fi
        ;;
    esac
}

[ $# -gt 0 ] || { echo "usage: scripts/setup.sh NEED..."; exit 2; }
for name in "$@"; do
    need "$name"
done
