// The ring's drop counters as they end the statistics line of the engine
// and the closing line of a ring: one format and one argument list, so the
// two lines cannot drift apart.
#pragma once

#include "port/kernel.h"

#define RING_DROP_COUNTERS_FORMAT                                                                      \
	"dr_buf:%llu, dr_buf_clone_fork_x:%llu, dr_buf_execve_x:%llu, dr_buf_connect_e:%llu, "          \
	"dr_buf_connect_x:%llu, dr_buf_open_e:%llu, dr_buf_open_x:%llu, dr_buf_dir_file_x:%llu, "       \
	"dr_buf_other_x:%llu, dr_buf_close_exit:%llu, dr_buf_proc_exit:%llu, dr_pf:%llu, pr:%llu, cs:%llu"

#define RING_COUNTER_ARG(info, field) (unsigned long long)READ_ONCE((info)->field)

#define RING_DROP_COUNTERS_ARGS(info)                                                                   \
	RING_COUNTER_ARG(info, drops_buffer), RING_COUNTER_ARG(info, drops_clone_fork_exit),            \
		RING_COUNTER_ARG(info, drops_execve_exit), RING_COUNTER_ARG(info, drops_connect_enter), \
		RING_COUNTER_ARG(info, drops_connect_exit), RING_COUNTER_ARG(info, drops_open_enter),   \
		RING_COUNTER_ARG(info, drops_open_exit), RING_COUNTER_ARG(info, drops_dir_file_exit),   \
		RING_COUNTER_ARG(info, drops_other_exit), RING_COUNTER_ARG(info, drops_close_exit),     \
		RING_COUNTER_ARG(info, drops_proc_exit), RING_COUNTER_ARG(info, drops_page_fault),      \
		RING_COUNTER_ARG(info, preempted), RING_COUNTER_ARG(info, context_switches)
