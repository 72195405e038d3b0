/*
 * A CPU that was offline when a consumer was created: the consumer has no
 * ring for it, so opening its device fails with -ENODEV (also as the first
 * open of a new task). After the CPU comes online, an event there is lost
 * for that consumer, and from then on each of its events on CPU 0 arrives as
 * a cpu_hotplug event (244: cpu = the CPU without a ring, action 0) with the
 * header of the event it replaces; its events on other CPUs stay as they
 * are. A consumer created after the CPU came online records the same calls
 * unchanged on every CPU, the new one included.
 */
#include "vmtest.h"

#define GETPID_CODE 16

static struct vt_consumer a, b;
static int late_cpu;
static pid_t late_tid;

static int set_online(int cpu, int on)
{
	char path[80];

	snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%d/online", cpu);
	return write_text(path, on ? "1" : "0");
}

static void *getpid_on_late_cpu(void *arg)
{
	(void)arg;
	if (pin_to_cpu(late_cpu) != 0)
		return (void *)1;
	late_tid = gettid_();
	for (int i = 0; i < 3; i++)
		syscall(SYS_getpid);
	return NULL;
}

static void *open_b(void *arg)
{
	int *ok = arg;

	/* A thread is a consumer of its own. */
	*ok = vt_open(&b, 0, 1) == 0 && vt_cmd(&b, PPM_IOCTL_ENABLE_SYSCALL, SYS_getpid) == 0 &&
	      vt_cmd(&b, PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0;
	return NULL;
}

static int is_getpid(const struct vt_event *e, pid_t tid)
{
	return e->h.type == PPME_SYSCALL_X && (pid_t)e->h.tid == tid && vt_u(e, 0) == GETPID_CODE &&
	       vt_u(e, 1) == SYS_getpid && e->h.len == EVENT_HEADER_SIZE + 8;
}

static int is_hotplug(const struct vt_event *e, pid_t tid)
{
	return e->h.type == PPME_CPU_HOTPLUG_E && (pid_t)e->h.tid == tid && e->h.len == EVENT_HEADER_SIZE + 4 + 8 &&
	       vt_lens_are(e, 2, 4, 4) && vt_u(e, 0) == (uint64_t)late_cpu && vt_u(e, 1) == 0;
}

int main(void)
{
	const pid_t self = gettid_();
	struct vt_events ea = {0}, eb = {0};
	char online[64], path[32];
	pthread_t t;
	int ok_b = 0, fd, err, r;
	uint64_t t0, t1;

	setvbuf(stdout, NULL, _IOLBF, 0);
	late_cpu = possible_cpus() - 1;
	if (late_cpu < 2) {
		/* CPU 0 and CPU 1 keep running; a third one goes offline. */
		note("SKIP: this test needs 3 CPUs or more (%d)", possible_cpus());
		return 0;
	}
	r = set_online(late_cpu, 0);
	read_text("/sys/devices/system/cpu/online", online, sizeof(online));
	if (!check(r == 0, "CPU %d offline: %s (online: %s)", late_cpu, r ? strerror(-r) : "ok", online))
		return 1;

	/* A new task whose first open is the offline CPU's device. */
	snprintf(path, sizeof(path), "/dev/ovrix%d", late_cpu);
	if (fork() == 0) {
		int f = open(path, O_RDWR | O_CLOEXEC);

		_exit(f < 0 && errno == ENODEV ? 0 : 1);
	}
	check(wait_status(-1) == 0, "a new task's first open of %s: ENODEV", path);

	/* Consumer A: created while the CPU is offline. */
	r = vt_open(&a, ENODEV, 1);
	check(r == 0 && a.ring[late_cpu].fd < 0 && a.ring[0].fd >= 0, "consumer A: rings 0 to %d, %s: ENODEV",
	      late_cpu - 1, path);
	fd = open(path, O_RDWR | O_CLOEXEC);
	err = errno;
	check(fd < 0 && err == ENODEV, "consumer A opens %s again: %s", path, fd < 0 ? strerror(err) : "opened");
	if (fd >= 0)
		close(fd);
	vt_cmd(&a, PPM_IOCTL_ENABLE_SYSCALL, SYS_getpid);
	vt_cmd(&a, PPM_IOCTL_ENABLE_TP, SYS_EXIT);

	pin_to_cpu(0);
	syscall(SYS_getpid); /* before the CPU comes back: a plain event */

	r = set_online(late_cpu, 1);
	read_text("/sys/devices/system/cpu/online", online, sizeof(online));
	check(r == 0, "CPU %d online again: %s (online: %s)", late_cpu, r ? strerror(-r) : "ok", online);
	fd = open(path, O_RDWR | O_CLOEXEC);
	err = errno;
	check(fd < 0 && err == ENODEV, "consumer A, CPU %d online: %s still ENODEV", late_cpu,
	      fd < 0 ? strerror(err) : "opened");
	if (fd >= 0)
		close(fd);

	/* Consumer B: created now, it has a ring for every CPU. */
	pthread_create(&t, NULL, open_b, &ok_b);
	pthread_join(t, NULL);
	check(ok_b && b.ring[late_cpu].fd >= 0, "consumer B (a thread) opens all %d CPUs", b.ncpus);

	t0 = realtime_ns();
	pthread_create(&t, NULL, getpid_on_late_cpu, NULL);
	pthread_join(t, NULL);
	pin_to_cpu(1);
	syscall(SYS_getpid);
	syscall(SYS_getpid);
	pin_to_cpu(0);
	syscall(SYS_getpid);
	syscall(SYS_getpid);
	t1 = realtime_ns();
	vt_stop(&a);
	vt_stop(&b);

	vt_read_all(&a, &ea);
	vt_read_all(&b, &eb);
	check(ea.bad_frames == 0 && eb.bad_frames == 0, "frames good (A %d events, B %d)", ea.n, eb.n);
	{
		int a0_plain = 0, a0_hot = 0, a0_other = 0, a1 = 0, a_other = 0;

		for (int i = 0; i < ea.n; i++) {
			const struct vt_event *e = &ea.ev[i];

			if (e->cpu == 0) {
				if (is_getpid(e, self) && e->h.ts < t0 && a0_hot == 0)
					a0_plain++;
				else if (is_hotplug(e, self) && e->h.ts >= t0 && e->h.ts <= t1)
					a0_hot++;
				else
					a0_other++;
			} else if (e->cpu == 1 && is_getpid(e, self)) {
				a1++;
			} else {
				a_other++;
			}
		}
		check(a0_plain == 1 && a0_hot == 2 && a0_other == 0,
		      "consumer A, CPU 0: the getpid before the loss, then 2 cpu_hotplug events (cpu %d, action 0, "
		      "tid %d) for the 2 getpid after it (%d, %d, %d other)",
		      late_cpu, self, a0_plain, a0_hot, a0_other);
		check(a1 == 2 && a_other == 0, "consumer A, CPU 1: the 2 getpid unchanged (%d; %d other events)", a1,
		      a_other);
	}
	{
		int b_late = 0, b0 = 0, b1 = 0, b_other = 0;

		for (int i = 0; i < eb.n; i++) {
			const struct vt_event *e = &eb.ev[i];

			if (e->cpu == late_cpu && is_getpid(e, late_tid))
				b_late++;
			else if (e->cpu == 0 && is_getpid(e, self))
				b0++;
			else if (e->cpu == 1 && is_getpid(e, self))
				b1++;
			else
				b_other++;
		}
		check(b_late == 3 && b0 == 2 && b1 == 2 && b_other == 0,
		      "consumer B: 3 getpid on CPU %d, 2 on CPU 0, 2 on CPU 1, all plain (%d, %d, %d; %d other)", late_cpu,
		      b_late, b0, b1, b_other);
	}
	vt_events_free(&ea);
	vt_events_free(&eb);
	vt_close(&a);
	vt_close(&b);
	return vt_exit_code();
}
