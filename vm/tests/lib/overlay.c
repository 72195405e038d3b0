/*
 * The overlay file system of overlay.h: whether the module reads its
 * layers on this kernel, and registering it.
 */
#include "overlay.h"

/* Tells known kernels by the release uname gives, where 6.12.5 counts and 6.2 or an unreadable
   release does not, and looks for overlay in /proc/filesystems both before loading the module and
   after it. */
int layers_known(void)
{
	struct utsname u;
	int major = 0, minor = 0;

	if (uname(&u) != 0 || sscanf(u.release, "%d.%d", &major, &minor) != 2)
		return 0;
	return major == 6 && (minor == 1 || minor == 12);
}

static int overlay_registered(void)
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

int load_overlay(void)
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
	/* EEXIST means overlay.ko is already in the kernel, so it passes too, provided the file system
	   is now listed. */
	return check((r == 0 || err == EEXIST) && overlay_registered(), "overlay.ko loaded: %s",
		     r == 0 ? "ok" : strerror(err));
}
