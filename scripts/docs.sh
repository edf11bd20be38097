#!/usr/bin/env bash
# Builds the API reference from the public headers, as a host sees them: installs
# the library into build/docs/prefix and runs Doxygen (docs/Doxyfile) on the
# installed headers. Every Doxygen warning is an error.
# Usage: scripts/docs.sh            -> build/docs/html/index.html
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
bash scripts/setup.sh build docs

out=$PWD/build/docs
prefix=$out/prefix
rm -rf "$prefix" "$out/html"
mkdir -p "$out"
cmake -S . -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF \
      -DZV_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$out/build" >/dev/null
cmake --install "$out/build" --prefix "$prefix" >/dev/null

export ZV_DOCS_INPUT=$prefix/include/zvstream
export ZV_DOCS_OUTPUT=$out
ZV_DOCS_VERSION=$(sed -n 's/^project(zvstream VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
export ZV_DOCS_VERSION
# Doxygen documents nothing of a header without a file comment, and says nothing
# about it: every installed header must have one.
undocumented=$(grep -L '@file' "$ZV_DOCS_INPUT"/*.h || true)
if [ -n "$undocumented" ]; then
    echo "docs: installed headers without a @file comment:" "${undocumented//$'\n'/ }" >&2
    exit 1
fi
if ! doxygen docs/Doxyfile; then
    cat "$out/warnings.log" >&2
    echo "docs: Doxygen reported $(wc -l < "$out/warnings.log") warning lines" >&2
    exit 1
fi
echo "docs: reference written to $out/html/index.html"
