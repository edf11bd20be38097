# Shared part of the cross toolchain files beside it (one per target, each
# setting ZV_CROSS_TRIPLET, ZV_CROSS_PROCESSOR and ZV_CROSS_QEMU first).
#
# The compiler is Debian's <triplet>-g++ (package g++-<triplet>) unless
# CMAKE_CXX_COMPILER is given; headers and libraries come from the /usr/<triplet>
# tree of Debian's cross packages; executables built here run under qemu-user with
# that tree as the dynamic loader's prefix, so ctest runs every test as on the
# target. A test that starts another target program needs the kernel to hand it
# to qemu too (binfmt_misc) with QEMU_LD_PREFIX=/usr/<triplet> set: scripts/test.sh
# does both for its run.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ZV_CROSS_PROCESSOR})
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER ${ZV_CROSS_TRIPLET}-g++)
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${ZV_CROSS_TRIPLET})

# Appended to, so that a root given on the command line (an install prefix) stays.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ZV_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${ZV_CROSS_QEMU} -L /usr/${ZV_CROSS_TRIPLET})
