# Cross build for 32-bit ARM Linux, hardware floating point (Debian armhf), run under qemu-arm.
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake
set(ZV_CROSS_TRIPLET arm-linux-gnueabihf)
set(ZV_CROSS_PROCESSOR arm)
set(ZV_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
