/*
 * The driver of a witnessed run (witness_run.h).
 */
#include "witness_run.h"

/* Sorts the program's stderr after the run. A "fact failed" line raises the count that fails the
   run's check, and only the first one's text is kept. Without a facts file nothing is counted. */
static void read_facts(const struct wr_plan *s, struct wr_result *r)
{
	FILE *f = s->facts ? fopen(s->facts, "r") : NULL;
	char line[512];

	if (!f)
		return;
	while (fgets(line, sizeof(line), f)) {
		line[strcspn(line, "\n")] = 0;
		/* 12 is the length of "fact failed " with its last space, so line + 12 is the bare WHAT:
		   "fact failed bind" keeps "bind". */
		if (!strncmp(line, "fact failed ", 12)) {
			if (!r->facts_failed++)
				snprintf(r->first_failed, sizeof(r->first_failed), "%.199s", line + 12);
		} else if (s->fact) {
			s->fact(line);
		}
	}
	fclose(f);
}

/* "strace -f ARGV" for the PASS/FAIL lines, arguments over 60 bytes cut. */
static void describe_run(char *const *argv, char *buf, size_t n)
{
	size_t w = (size_t)snprintf(buf, n, "strace -f");

	/* w adds up what snprintf wanted to write and can pass n; testing w < n first keeps n - w from
	   wrapping. */
	for (int i = 0; argv[i] && w < n; i++)
		w += (size_t)snprintf(buf + w, n - w, strchr(argv[i], ' ') ? " '%.60s%s'" : " %.60s%s", argv[i],
				      strlen(argv[i]) > 60 ? "..." : "");
}

static void count_drops(const struct vt_consumer *c, struct wr_result *r)
{
	for (int i = 0; i < c->ncpus; i++) {
		const struct ring_info *info = c->ring[i].info;

		if (!info)
			continue;
		r->events_seen += info->events_seen;
		r->drops_page_fault += info->drops_page_fault;
		/* Preempted events are lost too, so they join the buffer drops. Page faults stay apart for
		   plans with page_faults_apart. */
		r->drops_other += info->drops_buffer + info->preempted;
	}
}

/* Failed checks do not end the run: 0 means only that the consumer opened, and the caller still
   has to look at the check lines. */
int wr_run(const struct wr_plan *s, struct wr_result *r)
{
	const char *label = s->label ? s->label : "strace";
	const char *const *reported = s->reported ? s->reported : s->calls;
	struct vt_consumer cons;
	char run[200];
	uint64_t t0, t1, drops;
	pid_t pid;
	int ok, record_read, trace_read;

	memset(r, 0, sizeof(*r));
	if (vt_open(&cons, 0, 1) != 0)
		return -1;
	ok = wt_enable(&cons, s->rules, s->calls);
	/* &= and not &&: each command is sent even after one failed, and a single check reports them
	   together. */
	ok &= vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0;
	if (s->fork_events)
		ok &= vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SCHED_PROC_FORK) == 0;
	check(ok, "consumer on %d CPUs: sys_exit of %s%s", cons.ncpus, s->what,
	      s->fork_events ? ", sched_process_fork" : "");

	t0 = monotonic_ns();
	r->status = wt_run_traced_to(s->record ? s->record : "/dev/null", s->facts, s->trace, s->calls, s->argv, &pid);
	t1 = monotonic_ns();
	/* Recording stops before the rings are read, and the counters are summed while the consumer is
	   still open. */
	vt_stop(&cons);
	vt_read_all(&cons, &r->evs);
	count_drops(&cons, r);
	vt_close(&cons);
	r->ran = 1;
	read_facts(s, r);
	describe_run(s->argv, run, sizeof(run));
	check(WIFEXITED(r->status) && WEXITSTATUS(r->status) == 0 && !r->facts_failed, "%s: status 0x%x in %.0f ms%s%s",
	      run, r->status, (double)(t1 - t0) / 1e6, r->facts_failed ? "; the program says it failed: " : "",
	      r->first_failed);
	/* With 3 page-fault drops and no others, drops is 0 under page_faults_apart and 3 without it. */
	drops = r->drops_other + (s->page_faults_apart ? 0 : r->drops_page_fault);
	check(r->evs.n > 0 && r->evs.bad_frames == 0 && drops == 0,
	      "%d events read, %d bad frames%s%s, events_seen %llu, %sdrops %llu", r->evs.n, r->evs.bad_frames,
	      r->evs.bad_frames ? ": " : "", r->evs.first_bad, (unsigned long long)r->events_seen,
	      s->page_faults_apart ? "other " : "", (unsigned long long)drops);

	/* Each record is read before the check that reports it: the order in
	 * which a call's arguments are evaluated is the compiler's (x86-64's
	 * gcc takes them from the right), so a count among them would be read
	 * before st_read had filled it. */
	if (s->record) {
		record_read = st_read(s->record, &r->record);
		/* min_calls is a strict bound: with 10, a record of 10 calls fails and one of 11 passes. */
		check(record_read == 0 && r->record.n > s->min_calls && r->record.unparsed == 0,
		      "the program's record: %d calls, %d lines not understood%s%s", r->record.n, r->record.unparsed,
		      r->record.unparsed ? ": " : "", r->record.first_unparsed);
		wt_compare(s->rules, &r->record, &r->evs, &r->by_program);
		wt_report(&r->by_program, reported, "program");
		trace_read = st_read(s->trace, &r->straced);
		check(trace_read == 0 && r->straced.unparsed == 0 &&
			      (s->same_count ? r->straced.n == r->record.n : r->straced.n >= r->record.n),
		      "strace's output: %d calls (the program recorded %d), %d lines not understood%s%s", r->straced.n,
		      r->record.n, r->straced.unparsed, r->straced.unparsed ? ": " : "", r->straced.first_unparsed);
		/* root is the first pid in each file, so equal roots tie both records to the same process. */
		check(r->straced.root == r->record.root, "strace traced the program: pid %d, the program's %d",
		      r->straced.root, r->record.root);
	} else {
		trace_read = st_read(s->trace, &r->straced);
		check(trace_read == 0 && r->straced.n > s->min_calls && r->straced.unparsed == 0,
		      "strace's output: %d calls, %d lines not understood%s%s", r->straced.n, r->straced.unparsed,
		      r->straced.unparsed ? ": " : "", r->straced.first_unparsed);
	}
	/* The comparison is made even with report_later, so the test finds the pairs in by_strace and
	   only the report is left to it. */
	wt_compare(s->rules, &r->straced, &r->evs, &r->by_strace);
	if (!s->report_later)
		wt_report(&r->by_strace, reported, label);
	return 0;
}

/* Ends the life of the pairs, calls and events together; nothing taken from *r may be used
   afterwards. */
void wr_free(struct wr_result *r)
{
	free(r->by_program.pairs);
	free(r->by_strace.pairs);
	st_free(&r->record);
	st_free(&r->straced);
	vt_events_free(&r->evs);
	memset(r, 0, sizeof(*r));
}

int wr_program_there(const char *path)
{
	if (access(path, X_OK) == 0)
		return 1;
	return check(0, "%s: %s (run-vm.sh adds vm/tests/helpers/*.c there)", path, strerror(errno));
}
