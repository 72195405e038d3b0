/*
 * What the VM tests' programs share: each makes its calls one after
 * another and keeps its own record of them.
 *
 * stdout: one line per call in strace's form (strace -f -X raw: numbers,
 * not symbols), "PID name(args) = result" or "= -1 ENAME (text)", so that
 * a test reads the program's record and strace's with one parser.
 * stderr: the facts the kernel gave the program, "fact NAME key=value ...",
 * and "fact failed WHAT errno=N" for each call that did not do what it must.
 */
#ifndef OVRIX_VM_HELPER_RECORD_H
#define OVRIX_VM_HELPER_RECORD_H

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>

static int failures; /* calls that did not do what they must */
static pid_t me;     /* the calling thread, as the records name it */

/* One call's line: the arguments as strace prints them, then the result;
 * errno is kept. */
static long rec(long ret, const char *name, const char *fmt, ...)
{
	int err = errno;
	va_list ap;

	printf("%d %s(", me, name);
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	if (ret < 0)
		printf(") = -1 %s (%s)\n", strerrorname_np(err), strerror(err));
	else
		printf(") = %ld\n", ret);
	fflush(stdout);
	errno = err;
	return ret;
}

static __attribute__((format(printf, 1, 2), unused)) void fact(const char *fmt, ...)
{
	va_list ap;

	fprintf(stderr, "fact ");
	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	fprintf(stderr, "\n");
}

static __attribute__((unused)) void must(int ok, const char *what)
{
	if (!ok) {
		fact("failed %s errno=%d", what, errno);
		failures++;
	}
}

#endif /* OVRIX_VM_HELPER_RECORD_H */
