/*
 * strace against the events (witness.h): enabling a rule set's calls, the
 * one-to-one comparison of calls and events per pid, its PASS/FAIL lines,
 * and running a program under strace.
 */
#include "witness.h"

/* Exact match on the name; the result points into the set's own table, and is NULL for a name the
   set lacks. */
static const struct wt_call_rule *wt_rule_of(const struct wt_rule_set *set, const char *name)
{
	for (int i = 0; i < set->n; i++)
		if (!strcmp(set->rules[i].name, name))
			return &set->rules[i];
	return NULL;
}

/* strace's -e trace= list and the consumer's system calls for `names`
 * (a NULL-terminated list of call names of a rule set). */
static void wt_trace_list(const char *const *names, char *buf, size_t n)
{
	size_t w = 0;

	buf[0] = 0;
	/* A comma precedes each name but the first: openat and close give "openat,close". */
	for (int i = 0; names[i]; i++)
		w += (size_t)snprintf(buf + w, n - w, "%s%s", i ? "," : "", names[i]);
}

int wt_enable(const struct vt_consumer *c, const struct wt_rule_set *set, const char *const *names)
{
	int ok = 1;

	for (int i = 0; names[i]; i++) {
		const struct wt_call_rule *r = wt_rule_of(set, names[i]);

		/* A name without a rule fails the whole result and issues no ioctl, but the loop still
		   enables the names after it. */
		ok &= r && vt_cmd(c, PPM_IOCTL_ENABLE_SYSCALL, (unsigned long)r->nr) == 0;
	}
	return ok;
}

/* --- strace against the events ---------------------------------------------------- */

int wt_events_of(const struct vt_events *es, int64_t tid, unsigned type, const struct vt_event **out,
		 int max)
{
	int n = 0;

	for (int i = 0; i < es->n; i++) {
		const struct vt_event *e = &es->ev[i];

		if ((int64_t)e->h.tid == tid && e->h.type == type && n < max)
			out[n++] = e;
	}
	/* Events are stored in the order the rings were read, so those of a thread that changed CPU
	   can be out of time order. Only a strictly later event moves back, which keeps equal
	   timestamps in stored order. */
	for (int i = 1; i < n; i++) /* insertion sort by timestamp */
		for (int j = i; j > 0 && out[j - 1]->h.ts > out[j]->h.ts; j--) {
			const struct vt_event *t = out[j];

			out[j] = out[j - 1];
			out[j - 1] = t;
		}
	return n;
}

void wt_compare(const struct wt_rule_set *set, const struct st_trace *t, const struct vt_events *es,
		struct wt_result *r)
{
	int pids[256], npids = 0, cap = t->n + WT_MAX_EVENTS_PER_CALL + 1, pair_cap = cap;
	const struct vt_event **evs = malloc(sizeof(*evs) * (size_t)(es->n + 1));
	/* per expected event: its call, which of the call's events, what it holds */
	const struct st_call **calls = malloc(sizeof(*calls) * (size_t)cap);
	int *index = malloc(sizeof(*index) * (size_t)cap);
	struct wt_want *wants = malloc(sizeof(*wants) * (size_t)cap);

	memset(r, 0, sizeof(*r));
	/* The pairs are left to the caller, and they point into t and es, so both must outlive the
	   result. */
	r->pairs = malloc(sizeof(*r->pairs) * (size_t)cap);
	for (int i = 0; i < t->n; i++) {
		int k = 0;

		while (k < npids && pids[k] != t->c[i].pid)
			k++;
		if (k == npids && npids < 256)
			pids[npids++] = t->c[i].pid;
	}
	r->pids = npids;
	r->ntallies = set->n < WT_MAX_RULES ? set->n : WT_MAX_RULES;
	for (int ri = 0; ri < r->ntallies; ri++) {
		const struct wt_call_rule *rule = &set->rules[ri];
		struct wt_tally *tally = &r->t[ri];

		tally->name = rule->name;
		tally->compared = rule->rule != NULL;
		if (!rule->rule)
			continue; /* the test compares this call's events itself */
		for (int k = 0; k < npids; k++) {
			int ncalls = 0, nev, first;

			for (int i = 0; i < t->n; i++) {
				const struct st_call *c = &t->c[i];

				int nwant;

				if (c->pid != pids[k] || strcmp(c->name, rule->name))
					continue;
				tally->calls++;
				/* A rule may fill WT_MAX_EVENTS_PER_CALL slots from ncalls on, so that room must
				   exist before it runs. With 3 calls traced cap starts at 12; once 8 events are
				   wanted, 8 + 8 reaches it and cap becomes 24. */
				if (ncalls + WT_MAX_EVENTS_PER_CALL >= cap) {
					cap *= 2;
					calls = realloc(calls, sizeof(*calls) * (size_t)cap);
					index = realloc(index, sizeof(*index) * (size_t)cap);
					wants = realloc(wants, sizeof(*wants) * (size_t)cap);
				}
				nwant = rule->rule(c, &wants[ncalls]);
				if (nwant <= 0) {
					tally->dropped++;
					continue;
				}
				for (int w = 0; w < nwant && w < WT_MAX_EVENTS_PER_CALL; w++) {
					index[ncalls] = w;
					calls[ncalls++] = c;
				}
			}
			tally->expected += ncalls;
			if (r->npairs + ncalls > pair_cap) { /* the pairs of every rule so far, and these */
				pair_cap = 2 * (r->npairs + ncalls);
				r->pairs = realloc(r->pairs, sizeof(*r->pairs) * (size_t)pair_cap);
			}
			nev = wt_events_of(es, pids[k], rule->type, evs, es->n);
			/* Too few events count against every pid, extra ones against every pid but the root. */
			if (nev < ncalls || (pids[k] != t->root && nev != ncalls)) {
				if (!tally->short_pids++)
					snprintf(tally->first_short, sizeof(tally->first_short),
						 "pid %d: %d events wanted, %d recorded", pids[k], ncalls, nev);
			}
			/* Calls line up with the last events: 7 events for 5 calls skip the first 2. */
			first = nev > ncalls ? nev - ncalls : 0;
			for (int i = 0; i < ncalls && first + i < nev; i++) {
				const struct vt_event *e = evs[first + i];
				char why[200];
				const char *bad = wt_differs(&wants[i], e, why, sizeof(why));

				if (!bad) {
					tally->matched++;
					r->pairs[r->npairs].call = calls[i];
					r->pairs[r->npairs].index = index[i];
					r->pairs[r->npairs++].ev = e;
				} else if (!tally->first_bad[0]) {
					char args[160] = "";

					/* Stopping once 150 characters are reached keeps the size passed to snprintf
					   positive; longer argument lists are cut in the message. */
					for (int a = 0, w = 0; a < calls[i]->nargs && w < 150; a++)
						w += snprintf(args + w, sizeof(args) - (size_t)w, "%s%s", a ? ", " : "",
							      calls[i]->arg[a]);
					snprintf(tally->first_bad, sizeof(tally->first_bad),
						 "strace line %d, pid %d: %s(%s) = %lld%s%s: %s", calls[i]->line,
						 calls[i]->pid, calls[i]->name, args, calls[i]->ret,
						 calls[i]->err ? " errno " : "", calls[i]->err ? strerror(calls[i]->err) : "",
						 bad);
				}
			}
		}
	}
	free(evs);
	free(calls);
	free(index);
	free(wants);
}

void wt_report(const struct wt_result *r, const char *const *names, const char *what)
{
	for (int i = 0; names[i]; i++) {
		const struct wt_tally *t = NULL;

		for (int k = 0; k < r->ntallies; k++)
			if (r->t[k].name && !strcmp(r->t[k].name, names[i]))
				t = &r->t[k];
		if (t && !t->compared)
			continue;
		/* Without this check a call the program never made would pass as 0 of 0. */
		if (!t || !t->calls) {
			check(0, "%s: strace saw no %s call", what, names[i]);
			continue;
		}
		/* Both conditions are needed: a child with 3 calls and 4 events can match all 3 and must
		   still fail for the extra one. */
		check(t->short_pids == 0 && t->matched == t->expected,
		      "%s: %s: %d of %d %s equal their events%s%s%s%s%s", what, t->name, t->matched, t->expected,
		      t->expected == t->calls - t->dropped ? "calls" : "events of the calls",
		      t->dropped ? " (the others dropped)" : "",
		      t->short_pids ? "; events missing, " : "", t->first_short,
		      t->first_bad[0] ? "; first difference: " : "", t->first_bad);
	}
}

int wt_run_traced(const char *out, const char *const *names, char *const argv[], pid_t *pid)
{
	char list[1024];
	/* -s 4096 lifts strace's default limit of 32 characters per string, which would cut paths
	   short and make them differ from the events. The nine entries before NULL are why n starts at
	   9. */
	char *sargv[32] = {STRACE, "-f", "-X", "raw", "-s", "4096", "-o", (char *)out, "-e", NULL};
	int n = 9;

	wt_trace_list(names, list, sizeof(list));
	{
		/* Static because sargv still points to it after this block ends. */
		static char trace[1100];

		snprintf(trace, sizeof(trace), "trace=%s", list);
		sargv[n++] = trace;
	}
	/* The program's arguments take slots 10 to 30, at most 21 of them; the last slot is kept for
	   the closing NULL. */
	for (int i = 0; argv[i] && n < 31; i++)
		sargv[n++] = argv[i];
	sargv[n] = NULL;
	*pid = spawn(sargv);
	return *pid < 0 ? -1 : wait_status(*pid);
}

int wt_run_traced_to(const char *out_path, const char *err_path, const char *out,
		     const char *const *names, char *const argv[], pid_t *pid)
{
	const char *paths[2] = {out_path, err_path};
	int saved[2] = {-1, -1};
	int status;

	for (int i = 0; i < 2; i++) {
		int fd;

		if (!paths[i])
			continue;
		/* O_CLOEXEC applies to this descriptor only: the copy dup2 makes on 1 or 2 stays open
		   across exec, so strace and the program inherit it. */
		fd = open(paths[i], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		if (fd < 0)
			continue;
		saved[i] = dup(1 + i);
		dup2(fd, 1 + i);
		close(fd);
	}
	status = wt_run_traced(out, names, argv, pid);
	/* Only streams that were really redirected have a saved descriptor; the others were never
	   touched. */
	for (int i = 0; i < 2; i++) {
		if (saved[i] < 0)
			continue;
		dup2(saved[i], 1 + i);
		close(saved[i]);
	}
	return status;
}
