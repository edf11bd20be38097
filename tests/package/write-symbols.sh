#!/usr/bin/env bash
# Writes debian/libzvstream1.symbols from a 64-bit build of both libraries: every
# exported name with its version node, C++ names demangled; a name whose fixed-width
# types demangle differently on 32-bit targets has a line for each size.
# (Complete and base constructors and destructors share one demangled line.)
# Run it only for a deliberate change of the exported names; the package build
# fails on any difference from the file. A name the file already lists keeps its
# version (the first release that exported it); a new name gets the given one.
# Usage: tests/package/write-symbols.sh <64-bit build dir> [minimum version]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1
version=${2:-$(sed -n 's/^project(zvstream VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)}

entries() {
    local library=$1
    # "name@@NODE" for each defined dynamic symbol; the node itself is "NODE@@NODE".
    nm -D --defined-only --with-symbol-versions "$library" | awk '{print $NF}' | sed 's/@@/@/' |
    while IFS=@ read -r name node; do
        [ -n "$node" ] || node=$name
        case $name in
        _Z*)
            local demangled
            demangled=$(echo "$name" | c++filt)
            # Fixed-width and size types demangle differently on 32-bit and 64-bit
            # targets: one line for each. operator new takes a size_t; every other
            # unsigned long is a uint64_t and long an int64_t.
            local on32=$demangled
            if [[ $demangled == *"operator new"* ]]; then
                on32=${on32//unsigned long/unsigned int}
            else
                on32=$(echo "$on32" | sed -E 's/(^|[^a-z_])(unsigned )?long/\1\2long long/g')
            fi
            if [ "$on32" != "$demangled" ]; then
                echo " (c++|arch-bits=64)\"$demangled@$node\" $version"
                echo " (c++|arch-bits=32)\"$on32@$node\" $version"
            else
                echo " (c++)\"$demangled@$node\" $version"
            fi
            ;;
        *) echo " $name@$node $version" ;;
        esac
    done | LC_ALL=C sort -u
}

previous=$(mktemp)
trap 'rm -f "$previous"' EXIT
cp debian/libzvstream1.symbols "$previous" 2>/dev/null || : >"$previous"
# Each " name version" line with the version the previous file gives the name.
keep_versions() {
    awk 'NR == FNR { if (/^ /) { k = $0; sub(/ [^ ]+$/, "", k); v = $0; sub(/.* /, "", v); known[k] = v } next }
         /^ / { k = $0; sub(/ [^ ]+$/, "", k); if (k in known) print k " " known[k]; else print; next }
         { print }' "$previous" -
}

{
    echo "libzvplatform.so.1 libzvstream1 #MINVER#"
    echo "* Build-Depends-Package: libzvstream-dev"
    entries "$build/libzvplatform.so"
    echo "libzvstream.so.1 libzvstream1 #MINVER#"
    echo "* Build-Depends-Package: libzvstream-dev"
    entries "$build/libzvstream.so"
} | keep_versions > debian/libzvstream1.symbols.new
mv debian/libzvstream1.symbols.new debian/libzvstream1.symbols
echo "wrote debian/libzvstream1.symbols ($(grep -c '^ ' debian/libzvstream1.symbols) names)"
