/* x86-64's values of encoding/user_abi.h from its uapi headers
 * (linux-libc-dev: /usr/include/x86_64-linux-gnu/asm, /usr/include/asm-generic). */
#include <asm/fcntl.h>
#include <asm/mman.h>
#include <asm/ptrace-abi.h>

#include "uapi_values.h"

const struct uapi_value g_uapi_values_x86_64[] = {
	OVRIX_UAPI_VALUE(O_DIRECTORY),
	OVRIX_UAPI_VALUE(O_DIRECT),
	OVRIX_UAPI_VALUE(O_LARGEFILE),
	OVRIX_UAPI_VALUE(O_NOFOLLOW),
	OVRIX_UAPI_VALUE(MAP_32BIT),
	OVRIX_UAPI_VALUE(PTRACE_GETREGS),
	OVRIX_UAPI_VALUE(PTRACE_SETREGS),
	OVRIX_UAPI_VALUE(PTRACE_GETFPREGS),
	OVRIX_UAPI_VALUE(PTRACE_SETFPREGS),
	OVRIX_UAPI_VALUE(PTRACE_GETFPXREGS),
	OVRIX_UAPI_VALUE(PTRACE_SETFPXREGS),
	OVRIX_UAPI_VALUE(PTRACE_OLDSETOPTIONS),
	OVRIX_UAPI_VALUE(PTRACE_GET_THREAD_AREA),
	OVRIX_UAPI_VALUE(PTRACE_SET_THREAD_AREA),
	OVRIX_UAPI_VALUE(PTRACE_ARCH_PRCTL),
	OVRIX_UAPI_VALUE(PTRACE_SINGLEBLOCK),
};
const unsigned g_uapi_value_count_x86_64 = sizeof(g_uapi_values_x86_64) / sizeof(g_uapi_values_x86_64[0]);
