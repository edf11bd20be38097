#!/usr/bin/env bash
# Checks a build's two libraries against debian/libzvstream1.symbols as the package
# build does (dpkg-gensymbols -c4: a name that appears, disappears or changes
# fails), for the Debian architecture given; so the i386 lines of the file are
# checked by the -m32 build without an i386 package build.
# Usage: tests/package/check-symbols.sh <build dir> <amd64|i386>
set -euo pipefail
build=$(cd "$1" && pwd)
arch=$2
cd "$(dirname "$0")/../.."
out=$(mktemp)
trap 'rm -f "$out"' EXIT
version=$(dpkg-parsechangelog -S Version)
dpkg-gensymbols -q -a"$arch" -plibzvstream1 -Idebian/libzvstream1.symbols -v"$version" -c4 -O"$out" \
    -e"$(readlink -f "$build/libzvplatform.so")" -e"$(readlink -f "$build/libzvstream.so")" || {
    echo "the exported names differ from debian/libzvstream1.symbols ($arch):"
    dpkg-gensymbols -a"$arch" -plibzvstream1 -Idebian/libzvstream1.symbols -v"$version" -c0 -O"$out" \
        -e"$(readlink -f "$build/libzvplatform.so")" -e"$(readlink -f "$build/libzvstream.so")" 2>&1 || true
    echo "After a deliberate change: bash tests/package/write-symbols.sh <64-bit build dir>"
    exit 1
}
echo "debian/libzvstream1.symbols matches the $arch build"
