/* The ABI header is valid C11: a consumer written in C includes it as is. */
#include <stddef.h>

#include "ovrix/ovrix.h"

_Static_assert(offsetof(struct ring_info, context_switches) == 120, "ring_info from C");
_Static_assert(sizeof(struct event_header) == 26, "event_header from C");
_Static_assert(offsetof(struct ppm_proc_list, entries) == 16, "ppm_proc_list from C");
_Static_assert(PPM_IOCTL_ENABLE_TP == 0x731f, "ioctl numbers from C");

int ovrix_abi_check_c(const struct ring_info* info) { return (int)info->head + PARAM_ENUM32 + FMT_OCT; }
