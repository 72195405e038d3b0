/*
 * strace's witness for the data transfer test (59): the rules that turn a
 * read, write, vector, copy, poll or process_vm call as strace printed it
 * (strace -f -X raw -s 4096) into the exit event the module must have
 * recorded, and the comparison of witness.h over this table of rules.
 *
 * The payloads are compared apart from the rules (wi_payload_differs):
 * strace prints the bytes a call read or wrote, of which the event keeps
 * the first snap-length bytes.
 */
#ifndef OVRIX_VM_WITNESS_IO_H
#define OVRIX_VM_WITNESS_IO_H

#include "witness.h"

#define WI_SNAPLEN 80 /* the consumer's snap length: the module's default */

/* A quoted string of strace's, from just after its opening quote, with the
 * escapes undone, into buf; its length (NUL bytes included). *end: after
 * the closing quote. */
size_t wi_unquote(const char *s, char *buf, size_t n, const char **end);

/* The bytes of a plain string argument; 0 bytes when it is none. */
size_t wi_str_bytes(const struct st_call *c, int i, char *buf, size_t n);

int wi_rule_read(const struct st_call *c, struct wt_want *w);

int wi_rule_write(const struct st_call *c, struct wt_want *w);

extern const struct wt_rule_set wi_io_calls;

/* The bytes the call moved as strace printed them, for the calls with a
 * payload: the index of the event's data parameter, or -1. */
int wi_payload_of(const struct st_call *c, char *buf, size_t n, size_t *len);

/* Null when the event's payload is the first WI_SNAPLEN bytes of what
 * strace printed, else what differs. */
const char *wi_payload_differs(const struct st_call *c, const struct vt_event *e, char *why, size_t n);

#endif /* OVRIX_VM_WITNESS_IO_H */
