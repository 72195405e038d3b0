// The machine the core is built for. The module is built for the kernel it
// loads into (kbuild and scripts/check-core-objects.sh define __KERNEL__);
// the user-space kernel model is an AArch64 kernel on every host, and so is
// every other user-space build of the core. Consumers that handle both
// machines name the machine explicitly instead.
#pragma once

#if defined(__x86_64__) && defined(__KERNEL__)
#define OVRIX_TARGET_X86_64 1
#define OVRIX_TARGET_AARCH64 0
#else
#define OVRIX_TARGET_X86_64 0
#define OVRIX_TARGET_AARCH64 1
#endif
