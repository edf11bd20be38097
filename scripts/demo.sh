#!/usr/bin/env bash
# The main job: builds the library and zvinspect, installs them into ./out/prefix,
# builds the example hosts (examples/host, examples/zvinspect) against that
# install with find_package(zvstream), and runs zvinspect on its default input
# (its own executable) or on the files given.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
bash scripts/setup.sh build

prefix=$PWD/out/prefix
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo >/dev/null
cmake --install build/demo --prefix "$prefix" >/dev/null
cmake -S examples/host -B build/demo-host -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build build/demo-host >/dev/null
cmake -S examples/zvinspect -B build/demo-zvinspect -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build build/demo-zvinspect >/dev/null
exec build/demo-zvinspect/zvinspect "$@"
