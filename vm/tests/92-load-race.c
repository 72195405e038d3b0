/*
 * Consumers that open a device the moment it appears, while the module is
 * still loading: in each of 150 rounds a process on CPU 1 tries to open
 * /dev/ovrix0 in a tight loop while CPU 0 loads the module; its first open
 * that succeeds attaches sys_exit and closes the file again, and CPU 0
 * unloads the module. Every attachment made during a load is detached by
 * its consumer's close, so no probe stays behind: no later attach meets an
 * already registered probe (a WARNING in tracepoint_add_func) and no probe
 * outlives the module (an Oops). The module is loaded again at the end
 * with the runner's parameters.
 */
#include "vmtest.h"

#define ROUNDS 150
#define RACERS 1

/* Small rings: each racer's open builds them, each close frees them. */
static char race_params[1100];

static void read_conf(void)
{
	vt_read_module_conf();
	snprintf(race_params, sizeof(race_params), "%s%sg_buffer_bytes_dim=16384", vt_module_params,
		 vt_module_params[0] ? " " : "");
}

/* Unloads once the racers' files are closed: they hold each one briefly. */
static int unload(void)
{
	uint64_t deadline = monotonic_ns() + 5000000000ull;
	int r;

	while ((r = syscall(SYS_delete_module, "ovrix", O_NONBLOCK) == 0 ? 0 : -errno) == -EWOULDBLOCK &&
	       monotonic_ns() < deadline)
		sched_yield();
	return r;
}

struct race_counts {
	volatile int round; /* armed for this round; -1: stop */
	volatile int done[RACERS];
	volatile int opens[RACERS];
	volatile int attach_errors[RACERS];
};

static void racer(struct race_counts *rc, int k)
{
	int last = 0;

	pin_to_cpu(1 + k % (possible_cpus() - 1));
	for (;;) {
		int round = rc->round, fd;

		if (round < 0)
			_exit(0);
		if (round == last) {
			sched_yield();
			continue;
		}
		fd = open("/dev/ovrix0", O_RDWR | O_CLOEXEC);
		if (fd < 0)
			continue;
		rc->opens[k]++;
		if (ioctl(fd, PPM_IOCTL_ENABLE_TP, SYS_EXIT) != 0)
			rc->attach_errors[k]++;
		close(fd);
		last = round;
		__atomic_store_n(&rc->done[k], round, __ATOMIC_RELEASE);
	}
}

/* Waits up to a second for every racer to have had its open of `round`. */
static int racers_done(struct race_counts *rc, int round)
{
	uint64_t deadline = monotonic_ns() + 1000000000ull;
	int all = 0;

	while (!all && monotonic_ns() < deadline) {
		all = 1;
		for (int k = 0; k < RACERS; k++)
			all = all && __atomic_load_n(&rc->done[k], __ATOMIC_ACQUIRE) == round;
		if (!all)
			sched_yield();
	}
	return all;
}

int main(void)
{
	struct race_counts *rc;
	pid_t pids[RACERS];
	int ok_unload = 0, ok_load = 0, opens = 0, attach_errors = 0, r;
	double t_load = 0, t_open = 0, t_unload = 0;
	char first_error[200] = "";

	setvbuf(stdout, NULL, _IOLBF, 0);
	read_conf();
	if (!check(possible_cpus() >= 2 && vt_module_listed(), "module loaded, %d CPUs", possible_cpus()))
		return vt_exit_code();
	pin_to_cpu(0);
	rc = mmap(NULL, sizeof(*rc), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (!check(rc != MAP_FAILED, "shared counters"))
		return vt_exit_code();
	memset(rc, 0, sizeof(*rc));
	for (int k = 0; k < RACERS; k++) {
		pids[k] = fork();
		if (pids[k] == 0)
			racer(rc, k);
	}

	r = unload();
	check(r == 0, "module unloaded for the first round: %s", strerror(-r));
	for (int i = 1; i <= ROUNDS; i++) {
		uint64_t t0 = monotonic_ns(), t1, t2;

		__atomic_store_n(&rc->round, i, __ATOMIC_RELEASE);
		r = vt_load_module(race_params);
		t1 = monotonic_ns();
		if (r == 0)
			ok_load++;
		else if (!first_error[0])
			snprintf(first_error, sizeof(first_error), "round %d: finit_module: %s", i, strerror(-r));
		if (!racers_done(rc, i) && !first_error[0])
			snprintf(first_error, sizeof(first_error), "round %d: a racer never opened", i);
		t2 = monotonic_ns();
		r = unload();
		t_load += (double)(t1 - t0) / 1e6;
		t_open += (double)(t2 - t1) / 1e6;
		t_unload += (double)(monotonic_ns() - t2) / 1e6;
		if (r == 0)
			ok_unload++;
		else if (!first_error[0])
			snprintf(first_error, sizeof(first_error), "round %d: delete_module: %s", i, strerror(-r));
	}

	__atomic_store_n(&rc->round, -1, __ATOMIC_RELEASE);
	for (int k = 0; k < RACERS; k++) {
		wait_status(pids[k]);
		opens += rc->opens[k];
		attach_errors += rc->attach_errors[k];
	}
	check(ok_unload == ROUNDS && ok_load == ROUNDS,
	      "%d rounds under racing opens: %d unloads, %d loads (mean ms: load %.0f, racers' opens after it %.0f, "
	      "unload %.0f)%s%s",
	      ROUNDS, ok_unload, ok_load, t_load / ROUNDS, t_open / ROUNDS, t_unload / ROUNDS, first_error[0] ? "; " : "",
	      first_error);
	check(opens == ROUNDS * RACERS && attach_errors == 0, "%d opens of /dev/ovrix0 by %d racer(s), %d failed attachments",
	      opens, RACERS, attach_errors);

	/* Back with the runner's parameters. */
	r = vt_load_module(vt_module_params);
	check(r == 0 && vt_module_listed(), "module loaded again with the runner's parameters: %s", strerror(-r));
	check(kmsg_faults() == 0, "kernel log: no WARNING, BUG or Oops");
	return vt_exit_code();
}
