/*
 * Forks a child that redirects its output and execs the tool, while the parent waits for it.
 */
#include "lttng_tools.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "../tests/lib/vmtest.h"

int lttng_tool_run(int cpu, char *const argv[], const char *log)
{
	pid_t pid = fork();

	if (pid == 0) {
		int fd = open(log, O_WRONLY | O_CREAT | O_TRUNC, 0644);

		if (cpu >= 0)
			pin_to_cpu(cpu);
		if (fd >= 0) {
			dup2(fd, 1);
			dup2(fd, 2);
		}
		setenv("HOME", "/tmp", 1);
		execv(argv[0], argv);
		/* Reached only if execv fails, which therefore shows as exit status 127, not -1. */
		_exit(127);
	}
	if (pid < 0)
		return -1;
	return wait_status(pid);
}
