/*
 * A consumer's files outlive the task that opened them: the opener forks a
 * holder that inherits /dev/ovrix0 and exits. The kernel hands a freed
 * task_struct to the next task it makes, so the processes forked right
 * after could get the dead opener's address; each must still get a
 * consumer of its own (its open of /dev/ovrix0 succeeds, where joining the
 * dead opener's consumer would find that ring open and fail with EBUSY).
 * The holder's close then removes the opener's consumer. Everything runs on
 * CPU 0, where the freed task_struct is the next one handed out.
 */
#include "vmtest.h"

#define ATTEMPTS 8
#define NEWCOMERS 10

/* Exit status of a newcomer: 0 when its own open succeeded, else its errno. */
static void newcomer(void)
{
	int fd = open("/dev/ovrix0", O_RDWR | O_CLOEXEC);

	if (fd < 0)
		_exit(errno & 0x7f);
	close(fd);
	_exit(0);
}

/* The opener: opens, forks the holder (which keeps the file until `release`
 * reads end of file, then closes it and says so on `closed`) and exits. 0
 * when the open worked. */
static int opener(int release, int closed)
{
	int fd = open("/dev/ovrix0", O_RDWR | O_CLOEXEC);
	pid_t holder;

	if (fd < 0)
		_exit(1);
	holder = fork();
	if (holder == 0) {
		char c;

		while (read(release, &c, 1) < 0 && errno == EINTR)
			;
		close(fd);
		c = 1;
		_exit(write(closed, &c, 1) == 1 ? 0 : 1);
	}
	_exit(holder > 0 ? 0 : 2);
}

int main(void)
{
	int opened = 0, own = 0, busy = 0, other = 0, removed = 0;
	char dim[32];

	setvbuf(stdout, NULL, _IOLBF, 0);
	pin_to_cpu(0);
	read_text(VT_PARAMS "g_buffer_bytes_dim", dim, sizeof(dim));
	write_text(VT_PARAMS "g_buffer_bytes_dim", "16384");

	for (int a = 0; a < ATTEMPTS; a++) {
		int release[2], closed[2], mark, st;
		char c;
		pid_t o;

		if (pipe(release) != 0 || pipe(closed) != 0)
			break;
		mark = kmsg_mark();
		o = fork();
		if (o == 0) {
			close(release[1]);
			close(closed[0]);
			opener(release[0], closed[1]);
		}
		close(release[0]);
		close(closed[1]);
		st = wait_status(o);
		if (WIFEXITED(st) && WEXITSTATUS(st) == 0) {
			opened++;
			for (int i = 0; i < NEWCOMERS; i++) {
				pid_t n = fork();

				if (n == 0)
					newcomer();
				st = wait_status(n);
				if (WIFEXITED(st) && WEXITSTATUS(st) == 0)
					own++;
				else if (WIFEXITED(st) && WEXITSTATUS(st) == EBUSY)
					busy++;
				else
					other++;
			}
		}
		/* The holder closes the opener's file: its consumer goes. */
		close(release[1]);
		if (read(closed[0], &c, 1) == 1)
			removed += kmsg_count(mark, "ovrix: deallocating consumer", NULL, 0) == NEWCOMERS + 1;
		close(closed[0]);
		if (mark >= 0)
			close(mark);
	}
	write_text(VT_PARAMS "g_buffer_bytes_dim", dim);

	check(opened == ATTEMPTS, "%d of %d openers opened /dev/ovrix0, forked a holder and exited", opened, ATTEMPTS);
	check(own == ATTEMPTS * NEWCOMERS && busy == 0 && other == 0,
	      "%d processes forked after the opener exited: %d opened a consumer of their own, %d were refused with EBUSY, "
	      "%d failed otherwise",
	      ATTEMPTS * NEWCOMERS, own, busy, other);
	check(removed == ATTEMPTS, "the holder's close removed the exited opener's consumer %d of %d times", removed,
	      ATTEMPTS);
	check(kmsg_faults() == 0, "kernel log: no BUG, Oops or WARNING");
	return vt_exit_code();
}
