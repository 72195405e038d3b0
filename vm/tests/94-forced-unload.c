/*
 * rmmod -f while a consumer captures: a holder process opens and maps every
 * CPU's ring, attaches the system call, context switch and process exit
 * tracepoints and keeps its files open for the rest of the boot (a close
 * after the unload would call into the gone module). The forced unload
 * (delete_module with O_TRUNC, where the kernel has CONFIG_MODULE_FORCE_
 * UNLOAD) detaches every probe and waits for them before the module's code
 * goes: system calls, context switches and exits on every CPU afterwards
 * meet no probe of it, and the kernel log has no Oops, BUG or WARNING. The
 * module is loaded again at the end.
 */
#include "vmtest.h"

/* The holder: captures, says so on `ready`, and never closes its files. */
static void holder(int ready)
{
	static struct vt_consumer c;
	const unsigned tps[] = {SYS_ENTER, SYS_EXIT, SCHED_SWITCH, SCHED_PROC_EXIT};
	char ok = vt_open(&c, 0, 0) == 0 && vt_cmd(&c, PPM_IOCTL_ENABLE_SYSCALL, SYS_getpid) == 0;

	for (unsigned i = 0; i < sizeof(tps) / sizeof(tps[0]); i++)
		ok = ok && vt_cmd(&c, PPM_IOCTL_ENABLE_TP, tps[i]) == 0;
	if (write(ready, &ok, 1) != 1)
		_exit(1);
	for (;;)
		pause();
}

/* System calls, context switches, forks and exits on every CPU. */
static void workload(void)
{
	const int n = possible_cpus();

	for (int cpu = 0; cpu < n; cpu++) {
		pin_to_cpu(cpu);
		for (int i = 0; i < 200; i++)
			syscall(SYS_getpid);
		for (int i = 0; i < 5; i++) {
			pid_t p = fork();

			if (p == 0)
				_exit(0);
			wait_status(p);
			sleep_ms(1);
		}
	}
	pin_to_cpu(0);
}

int main(void)
{
	int ready[2], r;
	char ok = 0, dim[32];
	pid_t h;

	setvbuf(stdout, NULL, _IOLBF, 0);
	vt_read_module_conf();
	if (!check(vt_module_listed() && pipe(ready) == 0, "module loaded"))
		return vt_exit_code();
	/* Small rings: the holder's stay allocated for the rest of the boot. */
	read_text(VT_PARAMS "g_buffer_bytes_dim", dim, sizeof(dim));
	write_text(VT_PARAMS "g_buffer_bytes_dim", "16384");
	h = fork();
	if (h == 0) {
		close(ready[0]);
		holder(ready[1]);
	}
	close(ready[1]);
	r = read(ready[0], &ok, 1);
	write_text(VT_PARAMS "g_buffer_bytes_dim", dim);
	if (!check(r == 1 && ok, "holder %d captures on every CPU", (int)h))
		return vt_exit_code();
	workload();

	r = syscall(SYS_delete_module, "ovrix", O_NONBLOCK) == 0 ? 0 : -errno;
	check(r == -EWOULDBLOCK && vt_module_listed(), "delete_module while the holder captures: %s", strerror(-r));
	r = syscall(SYS_delete_module, "ovrix", O_NONBLOCK | O_TRUNC) == 0 ? 0 : -errno;
	if (r == -EWOULDBLOCK) {
		/* A kernel without CONFIG_MODULE_FORCE_UNLOAD: nothing to try. */
		note("forced unload: %s (the kernel does not force unloads); skipped", strerror(-r));
		kill(h, SIGKILL);
		wait_status(h);
		return vt_exit_code();
	}
	check(r == 0 && !vt_module_listed(), "forced unload while the holder captures: %s",
	      r == 0 ? "done" : strerror(-r));
	check(kmsg_count(-1, "ovrix: driver unloading", NULL, 0) > 0, "kernel log: ovrix: driver unloading");

	workload();
	check(kmsg_faults() == 0, "kernel log after the workload: no Oops, BUG or WARNING");

	r = vt_load_module(vt_module_params);
	check(r == 0 && vt_module_listed(), "module loaded again: %s", strerror(-r));
	return vt_exit_code();
}
