# Cross build for 32-bit Arm Linux (armhf) with Debian's arm-linux-gnueabihf
# cross compiler (gcc-arm-linux-gnueabihf), linking every program statically
# so that it runs in the VM's initramfs as an AArch32 task:
#
#   cmake -G Ninja -B out/vm-programs/armhf \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake vm
#
# Only C: the VM's 32-bit programs are C, and Debian's g++ for armhf is not
# installed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(OVRIX_CROSS_PREFIX arm-linux-gnueabihf-)
set(CMAKE_C_COMPILER ${OVRIX_CROSS_PREFIX}gcc)
set(CMAKE_ASM_COMPILER ${OVRIX_CROSS_PREFIX}gcc)
set(CMAKE_AR ${OVRIX_CROSS_PREFIX}ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${OVRIX_CROSS_PREFIX}ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${OVRIX_CROSS_PREFIX}strip CACHE FILEPATH "")

# Libraries and headers of the target only (libc6-dev-armhf-cross); programs
# of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
