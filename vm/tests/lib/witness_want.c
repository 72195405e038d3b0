/*
 * Expected events (witness.h): the parameters a rule wants, and what an
 * event holds that differs from them.
 */
#include "witness.h"

/* --- expected events ---------------------------------------------------------- */

void wt_init(struct wt_want *w, unsigned type)
{
	/* Zeroing puts n at 0, so the builders append from p[0], and leaves each mask at 0, which
	   wt_differs reads as "compare the whole value". */
	memset(w, 0, sizeof(*w));
	w->type = type;
}

/* Appends in call order: the nth append after wt_init describes the event's nth parameter, and p
   holds 12. */
void wt_int(struct wt_want *w, int size, uint64_t v)
{
	struct wt_param *p = &w->p[w->n++];

	p->kind = WT_INT;
	p->size = size;
	p->v = v;
}

void wt_masked(struct wt_want *w, int size, uint64_t v, uint64_t mask)
{
	wt_int(w, size, v);
	/* wt_int has already advanced n, so the parameter just added is at n - 1. */
	w->p[w->n - 1].mask = mask;
}

void wt_str(struct wt_want *w, const char *s)
{
	struct wt_param *p = &w->p[w->n++];

	p->kind = WT_STR;
	snprintf(p->s, sizeof(p->s), "%s", s);
}

void wt_bytes(struct wt_want *w, const void *b, int n, uint64_t skip)
{
	struct wt_param *p = &w->p[w->n++];

	p->kind = WT_BYTES;
	p->size = n < (int)sizeof(p->s) ? n : (int)sizeof(p->s);
	memcpy(p->s, b, (size_t)p->size);
	p->mask = skip;
}

void wt_any(struct wt_want *w)
{
	w->p[w->n++].kind = WT_ANY;
}

void wt_empty(struct wt_want *w)
{
	w->p[w->n++].kind = WT_EMPTY;
}

void wt_st_str(struct wt_want *w, const struct st_call *c, int i)
{
	char buf[256];

	/* An empty string "" still goes to wt_str and wants one byte, its NUL; wt_empty wants none. */
	if (st_str(c, i, buf, sizeof(buf)))
		wt_str(w, buf);
	else
		wt_empty(w); /* NULL or unreadable: a zero-length parameter */
}

const char *wt_differs(const struct wt_want *w, const struct vt_event *e, char *why, size_t n)
{
	if (e->h.type != w->type) {
		snprintf(why, n, "type %u, not %u", e->h.type, w->type);
		return why;
	}
	/* Equal counts let the loop index the event's len and param by i. */
	if ((int)e->h.nparams != w->n) {
		snprintf(why, n, "%u parameters, not %d", e->h.nparams, w->n);
		return why;
	}
	for (int i = 0; i < w->n; i++) {
		const struct wt_param *p = &w->p[i];
		uint64_t v = 0, mask;

		switch (p->kind) {
		case WT_ANY:
			break;
		case WT_EMPTY:
			if (e->len[i]) {
				snprintf(why, n, "parameter %d: %u bytes, not empty", i, e->len[i]);
				return why;
			}
			break;
		case WT_STR:
			/* The length counts the NUL: "abc" wants 4 bytes. Testing it first keeps memcmp within
			   both buffers. */
			if (e->len[i] != strlen(p->s) + 1 || memcmp(e->param[i], p->s, e->len[i])) {
				snprintf(why, n, "parameter %d: \"%.*s\" (%u bytes), not \"%s\"", i,
					 e->len[i] ? e->len[i] - 1 : 0, (const char *)e->param[i], e->len[i], p->s);
				return why;
			}
			break;
		case WT_BYTES:
			if (e->len[i] != p->size) {
				snprintf(why, n, "parameter %d: %u bytes, not %d", i, e->len[i], p->size);
				return why;
			}
			for (int k = 0; k < p->size; k++) {
				/* The mask has 64 bits and a wider shift is undefined, so bytes from 64 on are
				   compared regardless of it. */
				if (k < 64 && (p->mask >> k & 1))
					continue;
				if (e->param[i][k] != (uint8_t)p->s[k]) {
					snprintf(why, n, "parameter %d: byte %d of %d is 0x%02x, not 0x%02x", i, k, p->size,
						 e->param[i][k], (uint8_t)p->s[k]);
					return why;
				}
			}
			break;
		case WT_INT:
			if (e->len[i] != p->size) {
				snprintf(why, n, "parameter %d: %u bytes, not %d", i, e->len[i], p->size);
				return why;
			}
			memcpy(&v, e->param[i], (size_t)p->size);
			/* Size 4 gives 0xffffffff, so a wanted -100 is compared as 0xffffff9c. Size 8 is
			   separate because shifting by 64 is undefined. */
			mask = p->mask ? p->mask : (p->size == 8 ? ~0ull : (1ull << (8 * p->size)) - 1);
			if ((v & mask) != (p->v & mask)) {
				snprintf(why, n, "parameter %d: 0x%llx, not 0x%llx (bits 0x%llx)", i, (unsigned long long)v,
					 (unsigned long long)(p->v & mask), (unsigned long long)mask);
				return why;
			}
			break;
		}
	}
	return NULL;
}

int64_t wt_res(const struct st_call *c)
{
	/* A failed call has ret -1 and the number in err: ENOENT gives -2. */
	return c->err ? -(int64_t)c->err : (int64_t)c->ret;
}
