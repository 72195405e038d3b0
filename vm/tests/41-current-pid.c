/*
 * PPM_IOCTL_GET_CURRENT_PID and PPM_IOCTL_GET_CURRENT_TID name the caller,
 * whoever opened the descriptor, as the initial pid namespace numbers it:
 *   - this process's main thread: getpid() twice (its tid is its pid);
 *   - a second thread: the process's pid, and the thread's own tid;
 *   - a child using the descriptor it inherited: the child's pid, not the
 *     opener's (the command acts on the opener's consumer, the answer is
 *     about the caller);
 *   - a child in a new pid namespace (pid 1 there): the pid its parent
 *     sees, the one of the initial namespace, and not 1.
 * The new namespace is the last thing this program forks into.
 */
#include "vmtest.h"

static struct vt_consumer cons;

struct ids {
	int pid, tid;          /* the commands' answers */
	pid_t getpid_, gettid; /* the caller's own view */
};

static struct ids ask(void)
{
	struct ids r;

	r.pid = vt_cmd(&cons, PPM_IOCTL_GET_CURRENT_PID, 0);
	r.tid = vt_cmd(&cons, PPM_IOCTL_GET_CURRENT_TID, 0);
	r.getpid_ = getpid();
	r.gettid = gettid_();
	return r;
}

static void *thread_ask(void *p)
{
	*(struct ids *)p = ask();
	return NULL;
}

/* Forks a child that asks and writes its answers into the pipe; in a new
 * pid namespace when `newns`. Returns the child's pid as this process sees
 * it, the answers in *r. */
static pid_t child_ask(int newns, struct ids *r)
{
	int fds[2];
	pid_t pid;

	memset(r, 0, sizeof(*r));
	if (pipe(fds) != 0)
		return -1;
	if (newns && unshare(CLONE_NEWPID) != 0) {
		check(0, "unshare(CLONE_NEWPID): %s", strerror(errno));
		return -1;
	}
	pid = fork();
	if (pid == 0) {
		struct ids mine = ask();

		_exit(write(fds[1], &mine, sizeof(mine)) == (ssize_t)sizeof(mine) ? 0 : 1);
	}
	close(fds[1]);
	if (pid > 0 && read(fds[0], r, sizeof(*r)) != (ssize_t)sizeof(*r))
		memset(r, 0, sizeof(*r));
	close(fds[0]);
	if (pid > 0)
		check(wait_status(pid) == 0, "child %d answered", pid);
	return pid;
}

int main(void)
{
	struct ids me, th, ch, ns;
	pthread_t t;
	pid_t child;

	setvbuf(stdout, NULL, _IOLBF, 0);
	if (vt_open(&cons, 0, 1) != 0)
		return 1;

	me = ask();
	check(me.pid == me.getpid_ && me.tid == me.gettid && me.pid == me.tid,
	      "main thread: GET_CURRENT_PID %d, GET_CURRENT_TID %d (getpid %d, gettid %d)", me.pid, me.tid, me.getpid_,
	      me.gettid);

	pthread_create(&t, NULL, thread_ask, &th);
	pthread_join(t, NULL);
	check(th.pid == me.getpid_ && th.tid == th.gettid && th.tid != th.pid,
	      "second thread: GET_CURRENT_PID %d (the process's %d), GET_CURRENT_TID %d (its own %d)", th.pid,
	      me.getpid_, th.tid, th.gettid);

	child = child_ask(0, &ch);
	check(child > 0 && ch.pid == child && ch.pid == ch.getpid_ && ch.tid == ch.pid && ch.pid != me.pid,
	      "child %d through the inherited descriptor: GET_CURRENT_PID %d, GET_CURRENT_TID %d (not the opener's %d)",
	      child, ch.pid, ch.tid, me.pid);

	child = child_ask(1, &ns);
	check(child > 1 && ns.getpid_ == 1 && ns.pid == child && ns.tid == child,
	      "child %d in a new pid namespace (getpid %d there): GET_CURRENT_PID %d, GET_CURRENT_TID %d, the initial "
	      "namespace's",
	      child, ns.getpid_, ns.pid, ns.tid);

	vt_close(&cons);
	return vt_exit_code();
}
