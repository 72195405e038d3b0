/*
 * print_events: the events of the module's rings (no argument: every system
 * call exit until interrupted) or of a capture file (one argument), one line
 * each: time, CPU, thread, event and its parameters by name.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <inttypes.h>
#include <signal.h>
#include <stdio.h>
#include <time.h>

#include <ovrix/consumer.h>

/* Opens either the live rings or a file, then reads batches and prints each event until a signal,
   an error or the end of the file. The handler only sets this flag, which the loop tests between
   batches; sig_atomic_t makes the store whole and volatile makes the loop reread it. */
static volatile sig_atomic_t stop;

static void on_signal(int sig)
{
	(void)sig;
	stop = 1;
}

static void print_event(ovrix_capture *c, const struct ovrix_event *ev)
{
	/* Nanoseconds split into seconds and a nine-digit fraction: 1500000000 prints as 1.500000000.
	   Odd event types print "<", even ones ">". */
	printf("%" PRIu64 ".%09" PRIu64 " cpu%" PRIu32 " tid %" PRId64 " %s %s", ev->ts / 1000000000u,
	       ev->ts % 1000000000u, ev->cpu, ev->tid, ovrix_event_name(ev->type), ev->type % 2 ? "<" : ">");
	struct ovrix_param p;
	/* The first index that does not decode ends the list. */
	for (uint32_t i = 0; ovrix_decode_param(c, ev, i, &p) == 0; ++i)
		printf(" %s=%s", p.name, p.text);
	printf("\n");
}

int main(int argc, char **argv)
{
	ovrix_capture *c;
	int err = argc > 1 ? ovrix_open_file(&c, argv[1]) : ovrix_open_devices(&c, NULL, 0);
	if (err < 0) {
		fprintf(stderr, "print_events: %s\n", ovrix_open_error());
		return 1;
	}
	int live = argc <= 1;
	if (live) {
		signal(SIGINT, on_signal);
		signal(SIGTERM, on_signal);
		/* The tracepoint is enabled only if the first call succeeded, and err keeps the failing
		   result. */
		if ((err = ovrix_enable_all_syscalls(c)) < 0 || (err = ovrix_enable_tracepoint(c, SYS_EXIT)) < 0) {
			fprintf(stderr, "print_events: %s\n", ovrix_error(c));
			ovrix_close(c);
			return 1;
		}
	}
	unsigned long events = 0;
	while (!stop) {
		const struct ovrix_event *ev;
		long n = ovrix_read_batch(c, &ev, 4096);
		/* Breaks instead of returning, so the ring errors and the total are still reported. */
		if (n < 0) {
			fprintf(stderr, "print_events: %s\n", ovrix_strerror((int)n));
			break;
		}
		for (long i = 0; i < n; ++i)
			print_event(c, &ev[i]);
		events += (unsigned long)n;
		/* Nothing read means the end of a file, but only a pause for live rings. A signal cuts the
		   10 ms sleep short. */
		if (n == 0) {
			if (!live)
				break;
			struct timespec nap = {0, 10 * 1000 * 1000};
			nanosleep(&nap, NULL);
		}
	}
	int status = 0;
	for (size_t i = 0; i < ovrix_ring_count(c); ++i) {
		struct ovrix_ring_status s;
		/* The first ring with an error text sets exit status 2. */
		if (ovrix_get_ring_status(c, i, &s) == 0 && s.error[0]) {
			fprintf(stderr, "print_events: cpu%" PRIu32 ": %s\n", s.cpu, s.error);
			status = 2;
			break;
		}
	}
	fprintf(stderr, "print_events: %lu events\n", events);
	ovrix_close(c);
	return status;
}
