# Cross build for 32-bit big-endian PowerPC Linux (Debian powerpc), run under qemu-ppc.
#   cmake -S . -B build/powerpc -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/powerpc.cmake
set(ZV_CROSS_TRIPLET powerpc-linux-gnu)
set(ZV_CROSS_PROCESSOR powerpc)
set(ZV_CROSS_QEMU qemu-ppc)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
