# Cross build for AArch64 Linux with Debian's aarch64-linux-gnu cross
# compilers (g++-aarch64-linux-gnu), linking every program statically so
# that it runs in an initramfs without a C library of its own:
#
#   cmake -G Ninja -B out/ovrix-aarch64 \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DOVRIX_WITH_SIM=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(OVRIX_CROSS_PREFIX aarch64-linux-gnu-)
set(CMAKE_C_COMPILER ${OVRIX_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${OVRIX_CROSS_PREFIX}g++)
set(CMAKE_ASM_COMPILER ${OVRIX_CROSS_PREFIX}gcc)
set(CMAKE_AR ${OVRIX_CROSS_PREFIX}ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${OVRIX_CROSS_PREFIX}ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${OVRIX_CROSS_PREFIX}strip CACHE FILEPATH "")

# Libraries and headers of the target only (Debian's *-arm64-cross packages);
# programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
