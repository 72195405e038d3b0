/* The ABI headers are valid C11: a consumer written in C includes them as
 * they are. */
#include <stddef.h>

#include "ovrix/consumer.h"
#include "ovrix/event_ids.h"
#include "ovrix/ovrix.h"

_Static_assert(offsetof(struct ring_info, context_switches) == 120, "ring_info from C");
_Static_assert(sizeof(struct event_header) == 26, "event_header from C");
_Static_assert(offsetof(struct ppm_proc_list, entries) == 16, "ppm_proc_list from C");
_Static_assert(PPM_IOCTL_ENABLE_TP == 0x731f, "ioctl numbers from C");
_Static_assert(PPME_SWITCH_2_E == 152 && PPME_KEYCTL_X == PPM_EVENT_MAX - 1, "event ids from C");

_Static_assert(sizeof(struct ovrix_event) == 40 && sizeof(struct ovrix_param) == 56, "C records from C");

int ovrix_abi_check_c(const struct ring_info* info) { return (int)info->head + PARAM_ENUM32 + FMT_OCT; }
