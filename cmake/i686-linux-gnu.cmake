# Cross build for 32-bit x86 Linux (ia32) with Debian's i686-linux-gnu cross
# compiler (gcc-i686-linux-gnu; gcc-multilib would do the same, but it
# conflicts with the arm64 and armhf cross compilers), linking every program
# statically so that it runs in the x86-64 VM's initramfs as a 32-bit task:
#
#   cmake -G Ninja -B out/vm-programs-x86_64/ia32 \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake -DOVRIX_VM_32BIT=ia32 vm
#
# Only C: the VM's 32-bit programs are C.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(OVRIX_CROSS_PREFIX i686-linux-gnu-)
set(CMAKE_C_COMPILER ${OVRIX_CROSS_PREFIX}gcc)
set(CMAKE_ASM_COMPILER ${OVRIX_CROSS_PREFIX}gcc)
set(CMAKE_AR ${OVRIX_CROSS_PREFIX}ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${OVRIX_CROSS_PREFIX}ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${OVRIX_CROSS_PREFIX}strip CACHE FILEPATH "")

# Libraries and headers of the target only (libc6-dev-i386-cross); programs
# of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
