/* Running LTTng's command-line tools from a benchmark in the VM. */
#pragma once

/* Runs the program argv[0] with its arguments, pinned to `cpu` (-1: not
 * pinned), with HOME=/tmp and its output into the file `log`; returns its
 * wait status, or -1 when it could not be started. */
int lttng_tool_run(int cpu, char *const argv[], const char *log);
