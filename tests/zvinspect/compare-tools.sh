#!/usr/bin/env bash
# Checks zvinspect against the standard tools on real files: readelf -S -W on the
# machine's executables and libraries (big-endian ones from Debian's cross
# packages included), metaflac --list on files made by flac and flac -t's verdict
# on them and on damaged copies of their audio frames, wasm-objdump -h on
# modules made by wat2wasm, pngcheck -v on images made here, midicsv on files
# made by csvmidi, ffprobe -show_streams -show_format on files made by ffmpeg
# with libx264; then its gzip and PNG image-data verdicts against zlib on a sample
# of the .gz files under /usr/share and damaged copies (compare-zlib.py). Prints how
# many files it compared per tool and every
# mismatch; exits non-zero on any mismatch. A tool whose package cannot be
# installed is skipped with a message.
# Usage: tests/zvinspect/compare-tools.sh [path to zvinspect]   (default: builds build/compare)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh

ensure_packages python3

skip=()
want() {  # want TOOL PACKAGE...: installs the packages, or marks the tool skipped
    local tool=$1
    shift
    if ! ensure_packages "$@" || ! command -v "$tool" >/dev/null; then
        echo "skipping $tool: could not install ${*}"
        skip+=("$tool")
    fi
}
want readelf binutils
want metaflac flac
want flac flac
want wasm-objdump wabt
want pngcheck pngcheck
want midicsv midicsv
want ffprobe ffmpeg
# Big-endian ELF files; without them the comparison covers the native files only.
ensure_packages libc6-s390x-cross libc6-powerpc-cross ||
    echo "note: the big-endian cross libraries could not be installed; comparing native ELF files only"

if [ $# -ge 1 ]; then
    zvinspect=$1
else
    ensure_packages cmake ninja-build g++
    cmake -S . -B build/compare -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_BUILD_TESTS=OFF >/dev/null
    cmake --build build/compare --target zvinspect >/dev/null
    zvinspect=build/compare/examples/zvinspect/zvinspect
fi

# The manual page renders without a warning.
ensure_packages man-db groff-base
warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l examples/zvinspect/zvinspect.1 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
    echo "zvinspect.1: man reports: $warnings"
    exit 1
fi
echo "zvinspect.1: renders without warnings"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "=== comparing $zvinspect with the standard tools"
python3 tests/zvinspect/compare-tools.py "$zvinspect" "$work" --skip "${skip[@]}"
# gzip and PNG image data against zlib, on a sample (compare-zlib.sh runs them all).
echo "=== comparing $zvinspect with zlib (a sample; tests/zvinspect/compare-zlib.sh for all)"
python3 tests/zvinspect/compare-zlib.py "$zvinspect" "$work" --every 4 --corrupt 8
