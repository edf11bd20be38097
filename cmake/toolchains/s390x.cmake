# Cross build for 64-bit big-endian s390x Linux (Debian s390x), run under qemu-s390x.
#   cmake -S . -B build/s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x.cmake
set(ZV_CROSS_TRIPLET s390x-linux-gnu)
set(ZV_CROSS_PROCESSOR s390x)
set(ZV_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
