#!/usr/bin/env bash
# Compares the ABI of a build's two libraries with the baseline in this folder and
# fails on any change: a removed, added or changed exported function or variable,
# a changed type of the public headers (layout, members, vtable order), a changed
# SONAME or version node. Types that no installed header defines are left out, and
# source locations are not recorded, so moving code between files or headers is no
# change.
#
#   tests/abi/check-abi.sh <build dir> <x86_64|i386>   compare one build (ctest runs it)
#   tests/abi/check-abi.sh --update                    rebuild both targets with g++ and
#                                                      rewrite the baselines
#
# Rewrite the baseline only for a deliberate change. A compatible addition (a new
# function, under a new version node) keeps the SONAME; an incompatible change (a
# removed or changed function, a changed layout or vtable) needs a new SONAME.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)

# abidw <build dir> <library> <out file>: the library's ABI as the baseline holds it.
abidw_of() {
    local build=$1 library=$2 out=$3 prefix
    prefix=$(mktemp -d)
    cmake --install "$build" --prefix "$prefix" >/dev/null
    abidw --no-corpus-path --no-comp-dir-path --no-show-locs --type-id-style hash \
          --drop-private-types --headers-dir "$prefix/include/zvstream" \
          --out-file "$out" "$build/$library"
    # Translation units named relative to the source tree, wherever it lies.
    sed -i "s|path='$source/|path='|" "$out"
    rm -rf "$prefix"
}

if [ "${1:-}" = "--update" ]; then
    bash "$source/scripts/setup.sh" build m32 abi
    for target in x86_64:"" i386:-m32; do
        arch=${target%%:*}
        build=$source/build/abi-$arch
        cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
              -DCMAKE_CXX_COMPILER=g++ -DCMAKE_CXX_FLAGS="${target#*:}" \
              -DZV_BUILD_TESTS=OFF -DZV_BUILD_EXAMPLES=OFF >/dev/null
        cmake --build "$build" >/dev/null
        for library in zvplatform zvstream; do
            abidw_of "$build" "lib$library.so" "$here/lib$library-$arch.abi"
            echo "wrote tests/abi/lib$library-$arch.abi"
        done
    done
    exit 0
fi

build=$1
arch=$2
status=0
current=$(mktemp -d)
trap 'rm -rf "$current"' EXIT
for library in zvplatform zvstream; do
    abidw_of "$build" "lib$library.so" "$current/lib$library.abi"
    if ! report=$(abidiff --no-show-locs "$here/lib$library-$arch.abi" "$current/lib$library.abi"); then
        echo "lib$library.so ($arch) differs from its ABI baseline tests/abi/lib$library-$arch.abi:"
        echo "$report"
        status=1
    else
        echo "lib$library.so ($arch): same ABI as the baseline"
    fi
done
if [ $status -ne 0 ]; then
    echo "A deliberate change: bash tests/abi/check-abi.sh --update rewrites the baselines."
    echo "An incompatible change (removed or changed function, layout, vtable) needs a new SONAME."
fi
exit $status
