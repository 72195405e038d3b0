/*
 * strace's rules for the memory, limit, wait and semaphore calls (test 61):
 * for each call as strace -f -X raw printed it, the exit event the module
 * must have recorded, and the comparison of strace's calls (or the
 * program's own record, in the same form) against the events over these
 * rules. The parsing, the expected parameters, the events of a tid and the
 * report are those of witness.h.
 *
 * The memory sizes of brk, mmap and munmap (vm_size, vm_rss, vm_swap) are
 * the kernel's, not strace's: the rules leave them to the test.
 */
#ifndef OVRIX_VM_WITNESS_MEM_H
#define OVRIX_VM_WITNESS_MEM_H

#include "witness.h"

/* --- the rules -------------------------------------------------------------------- */

extern const struct wt_rule_set wtm_mem_calls;

#endif /* OVRIX_VM_WITNESS_MEM_H */
