/*
 * Witness rules of the signal, id, namespace, tracing and kernel-interface
 * calls (VM test 63): how one call as strace printed it (strace -f -X raw)
 * becomes the exit event the module must have recorded for it, and the
 * comparison of strace's calls with the events over this table of rules
 * (the one of witness.h holds the file calls).
 */
#ifndef OVRIX_VM_WITNESS_SEC_H
#define OVRIX_VM_WITNESS_SEC_H

#include "witness.h"

extern const struct wt_rule_set ws_sec_calls;

#endif /* OVRIX_VM_WITNESS_SEC_H */
