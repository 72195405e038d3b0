/*
 * The overlay file system for the VM tests that open or run files on one:
 * whether the module reads the layer on this kernel, and the file system
 * itself (Debian's kernels have it as a module, which run-vm.sh puts at
 * /lib/modules/overlay.ko; the debug kernel has it built in).
 */
#ifndef OVRIX_VM_OVERLAY_H
#define OVRIX_VM_OVERLAY_H

#include "vmtest.h"

#include <sys/utsname.h>

/* The kernels whose overlay inode layout the module knows (6.1 and 6.12):
 * elsewhere it reports no layer. */
static VT_UNUSED int layers_known(void)
{
	struct utsname u;
	int major = 0, minor = 0;

	if (uname(&u) != 0 || sscanf(u.release, "%d.%d", &major, &minor) != 2)
		return 0;
	return major == 6 && (minor == 1 || minor == 12);
}

static VT_UNUSED int overlay_registered(void)
{
	char line[128];
	int found = 0;
	FILE *f = fopen("/proc/filesystems", "r");

	if (!f)
		return 0;
	while (!found && fgets(line, sizeof(line), f))
		found = strstr(line, "\toverlay\n") != NULL;
	fclose(f);
	return found;
}

/* The overlay file system registered, loading overlay.ko when it is not:
 * a check's result. */
static VT_UNUSED int load_overlay(void)
{
	int fd, r, err;

	if (overlay_registered())
		return 1;
	fd = open("/lib/modules/overlay.ko", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return check(0, "the kernel has no overlay file system and /lib/modules/overlay.ko is missing: %s",
			     strerror(errno));
	r = (int)syscall(SYS_finit_module, fd, "", 0);
	err = errno;
	close(fd);
	return check((r == 0 || err == EEXIST) && overlay_registered(), "overlay.ko loaded: %s",
		     r == 0 ? "ok" : strerror(err));
}

#endif /* OVRIX_VM_OVERLAY_H */
