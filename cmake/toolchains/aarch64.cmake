# Cross build for 64-bit ARM Linux (Debian arm64), run under qemu-aarch64.
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64.cmake
set(ZV_CROSS_TRIPLET aarch64-linux-gnu)
set(ZV_CROSS_PROCESSOR aarch64)
set(ZV_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
