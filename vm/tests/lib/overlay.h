/*
 * The overlay file system for the VM tests that open or run files on one:
 * whether the module reads the layer on this kernel, and the file system
 * itself (Debian's kernels have it as a module, which run-vm.sh puts at
 * /lib/modules/overlay.ko; the debug kernel has it built in).
 */
#ifndef OVRIX_VM_OVERLAY_H
#define OVRIX_VM_OVERLAY_H

#include "vmtest.h"
#include "vmtest.h"

#include <sys/utsname.h>

/* The kernels whose overlay inode layout the module knows (6.1 and 6.12):
 * elsewhere it reports no layer. */
int layers_known(void);

/* The overlay file system registered, loading overlay.ko when it is not:
 * a check's result. */
int load_overlay(void);

#endif /* OVRIX_VM_OVERLAY_H */
