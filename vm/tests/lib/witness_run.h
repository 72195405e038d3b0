/*
 * The driver of a witnessed run, what the system-call tests share: a
 * consumer records the exit events of a set of calls on every CPU while a
 * workload runs under strace; the events are read back and strace's record
 * of the run (and the program's own record of its calls, when it keeps one)
 * compared with them, one to one (witness.h), with a PASS/FAIL line for
 * each step. The test keeps its workload and the facts only it can check,
 * on the pairs the comparison matched.
 *
 * A program of the tests (vm/tests/helpers/, record.h) writes its record on
 * stdout and its facts on stderr: "fact failed WHAT" lines fail the run,
 * the other fact lines go to the test's `fact`.
 */
#ifndef OVRIX_VM_WITNESS_RUN_H
#define OVRIX_VM_WITNESS_RUN_H

#include "witness.h"

struct wr_plan {
	const char *what;                /* the calls, for the consumer's line ("the socket calls") */
	const struct wt_rule_set *rules;
	const char *const *calls;        /* enabled, traced, compared and reported */
	const char *const *reported;     /* reported instead of `calls` (null: `calls`) */
	char *const *argv;               /* the workload, argv[0] a path */
	const char *trace;               /* strace's output */
	const char *record;              /* the program's record (its stdout); null: none, stdout to /dev/null */
	const char *facts;               /* the program's facts (its stderr); null: left as it is */
	void (*fact)(const char *line);  /* each fact line but "fact failed" */
	int min_calls;                   /* the record (else strace's output) has more calls than this */
	int same_count;                  /* strace saw exactly the calls of the record, not only as many */
	const char *label;               /* the name of strace's comparison in the report (null: "strace") */
	int page_faults_apart;           /* the test checks the user-memory drops itself */
	int report_later;                /* the test reports strace's comparison itself */
	int fork_events;                 /* sched_process_fork too: a new task's side of clone, fork and vfork */
};

struct wr_result {
	int ran;                         /* the consumer opened and the workload ran */
	int status;                      /* strace's wait status */
	struct vt_events evs;
	uint64_t events_seen, drops_page_fault, drops_other; /* drops_buffer and preempted */
	struct st_trace record, straced;
	struct wt_result by_program, by_strace;
	int facts_failed;
	char first_failed[200];
};

/* Runs `s` and compares; the pairs, records and events in *r until
 * wr_free. 0, or -1 when the consumer could not be opened (said as FAIL). */
int wr_run(const struct wr_plan *s, struct wr_result *r);

void wr_free(struct wr_result *r);

/* The test's program is where run-vm.sh puts it: a check's result. */
int wr_program_there(const char *path);

#endif /* OVRIX_VM_WITNESS_RUN_H */
