# Build for x86-64 Linux with the host's own compilers (Debian's
# x86_64-linux-gnu-gcc, the gcc of an amd64 machine), linking every program
# statically so that it runs in the VM's initramfs without a C library of
# its own:
#
#   cmake -G Ninja -B out/ovrix-x86_64 \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-linux-gnu.cmake -DOVRIX_WITH_SIM=OFF
#
# Naming the system makes it a cross build to CMake, as for AArch64, so the
# two are built alike (no man pages made by running the program, say).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OVRIX_CROSS_PREFIX x86_64-linux-gnu-)
set(CMAKE_C_COMPILER ${OVRIX_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${OVRIX_CROSS_PREFIX}g++)
set(CMAKE_ASM_COMPILER ${OVRIX_CROSS_PREFIX}gcc)
set(CMAKE_AR ${OVRIX_CROSS_PREFIX}ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${OVRIX_CROSS_PREFIX}ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${OVRIX_CROSS_PREFIX}strip CACHE FILEPATH "")

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
