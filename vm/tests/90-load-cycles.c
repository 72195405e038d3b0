/*
 * The module's lifecycle, 100 times over: while a device file is open the
 * module cannot be removed (-EWOULDBLOCK) and a second load fails with
 * -EEXIST; then 100 cycles of delete_module and finit_module, each with its
 * load and unload messages and its devices appearing and going, and every
 * tenth reload capturing a getpid end to end. The module is loaded again at
 * the end (the test runner unloads it after the tests), and the kernel log
 * has no BUG, Oops or WARNING.
 */
#include "vmtest.h"

#define CYCLES 100

static int unload(void)
{
	return syscall(SYS_delete_module, "ovrix", O_NONBLOCK) == 0 ? 0 : -errno;
}

static int devices_present(int n)
{
	int present = 0;

	for (int i = 0; i < n; i++) {
		char path[32];
		struct stat st;

		snprintf(path, sizeof(path), "/dev/ovrix%d", i);
		present += stat(path, &st) == 0 && S_ISCHR(st.st_mode) && (st.st_mode & 07777) == 0400;
	}
	return present;
}

/* A consumer on every CPU records one getpid on CPU 0. */
static int capture_one_getpid(void)
{
	struct vt_consumer c;
	struct vt_events es = {0};
	char dim[32];
	int ok, r;

	/* Small rings: quick to build and to tear down. */
	read_text(VT_PARAMS "g_buffer_bytes_dim", dim, sizeof(dim));
	write_text(VT_PARAMS "g_buffer_bytes_dim", "16384");
	r = vt_open(&c, 0, 1);
	write_text(VT_PARAMS "g_buffer_bytes_dim", dim);
	if (r != 0) {
		vt_close(&c);
		return 0;
	}
	ok = vt_cmd(&c, PPM_IOCTL_ENABLE_SYSCALL, SYS_getpid) == 0 && vt_cmd(&c, PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0;
	syscall(SYS_getpid);
	vt_stop(&c);
	vt_read_ring(&c, 0, &es);
	ok = ok && es.n == 1 && es.ev[0].h.type == PPME_SYSCALL_X && vt_u(&es.ev[0], 1) == SYS_getpid &&
	     (pid_t)es.ev[0].h.tid == gettid_();
	vt_events_free(&es);
	vt_close(&c);
	return ok;
}

int main(void)
{
	const int n = possible_cpus();
	int loads0, unloads0, loads, unloads, fd, r, err;
	int ok_unload = 0, ok_load = 0, ok_gone = 0, ok_back = 0, ok_capture = 0;
	double t_unload = 0, t_load = 0;
	char first_error[200] = "";

	setvbuf(stdout, NULL, _IOLBF, 0);
	vt_read_module_conf();
	pin_to_cpu(0);
	if (!check(vt_module_listed(), "module loaded from %s%s%s", vt_module_path,
		   vt_module_params[0] ? ", parameters " : "", vt_module_params))
		return 1;

	/* An open device file holds the module. */
	fd = open("/dev/ovrix0", O_RDWR | O_CLOEXEC);
	r = unload();
	check(fd >= 0 && r == -EWOULDBLOCK && vt_module_listed(),
	      "delete_module while /dev/ovrix0 is open: %s, still listed", strerror(-r));
	if (fd >= 0)
		close(fd);
	r = vt_load_module(vt_module_params);
	check(r == -EEXIST, "finit_module while loaded: %s", strerror(-r));

	loads0 = kmsg_count(-1, "ovrix: driver loading, ovrix " OVRIX_DRIVER_VERSION, NULL, 0);
	unloads0 = kmsg_count(-1, "ovrix: driver unloading", NULL, 0);
	for (int i = 0; i < CYCLES; i++) {
		uint64_t t0 = monotonic_ns(), t1;

		r = unload();
		t1 = monotonic_ns();
		t_unload += (double)(t1 - t0) / 1e6;
		if (r == 0 && !vt_module_listed())
			ok_unload++;
		else if (!first_error[0])
			snprintf(first_error, sizeof(first_error), "cycle %d: delete_module: %s", i, strerror(-r));
		ok_gone += devices_present(n) == 0;

		r = vt_load_module(vt_module_params);
		t_load += (double)(monotonic_ns() - t1) / 1e6;
		if (r == 0 && vt_module_listed())
			ok_load++;
		else if (!first_error[0])
			snprintf(first_error, sizeof(first_error), "cycle %d: finit_module: %s", i, strerror(-r));
		ok_back += devices_present(n) == n;
		if (i % 10 == 9)
			ok_capture += capture_one_getpid();
	}
	check(ok_unload == CYCLES && ok_load == CYCLES, "%d cycles: %d unloads, %d loads (mean %.0f ms and %.0f ms)%s%s",
	      CYCLES, ok_unload, ok_load, t_unload / CYCLES, t_load / CYCLES, first_error[0] ? "; " : "", first_error);
	check(ok_gone == CYCLES && ok_back == CYCLES,
	      "devices: gone after %d unloads, /dev/ovrix0..%d (0400) back after %d loads", ok_gone, n - 1, ok_back);
	check(ok_capture == CYCLES / 10, "a getpid captured end to end after %d of %d sampled reloads", ok_capture,
	      CYCLES / 10);

	loads = kmsg_count(-1, "ovrix: driver loading, ovrix " OVRIX_DRIVER_VERSION, NULL, 0) - loads0;
	unloads = kmsg_count(-1, "ovrix: driver unloading", NULL, 0) - unloads0;
	check(loads == CYCLES && unloads == CYCLES, "kernel log: %d more \"driver loading\" and %d more \"driver unloading\"",
	      loads, unloads);

	/* Loaded at the end whatever happened. */
	if (!vt_module_listed()) {
		r = vt_load_module(vt_module_params);
		err = r;
		check(r == 0, "module loaded again: %s", strerror(-err));
	}
	check(vt_module_listed() && devices_present(n) == n, "module loaded at the end, %d devices", n);
	check(kmsg_faults() == 0, "kernel log: no BUG, Oops or WARNING");
	return vt_exit_code();
}
