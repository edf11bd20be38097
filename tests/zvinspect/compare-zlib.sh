#!/usr/bin/env bash
# The whole comparison of zvinspect's gzip and PNG image-data verdicts with zlib's
# (tests/zvinspect/compare-zlib.py): every .gz file under /usr/share, four damaged
# copies of each, and the PNG images of compare-tools.py with damaged copies. The
# tools configuration of scripts/test.sh runs a sample of it.
# Usage: tests/zvinspect/compare-zlib.sh [path to zvinspect]   (default: builds build/compare)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
ensure_packages python3
if [ $# -ge 1 ]; then
    zvinspect=$1
else
    ensure_packages cmake ninja-build g++
    cmake -S . -B build/compare -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_BUILD_TESTS=OFF >/dev/null
    cmake --build build/compare --target zvinspect >/dev/null
    zvinspect=build/compare/examples/zvinspect/zvinspect
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 tests/zvinspect/compare-zlib.py "$zvinspect" "$work" --every 1 --corrupt 1
