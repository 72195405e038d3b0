/*
 * The rules of the data transfer calls (witness_io.h, test 59) and the
 * payloads against strace's bytes.
 */
#include "witness_io.h"

/* Bytes past n are dropped, yet the scan runs on to the closing quote so that *end stays right.
   The result counts the stored bytes, at most n, and buf gets no terminating NUL. */
size_t wi_unquote(const char *s, char *buf, size_t n, const char **end)
{
	size_t w = 0;

	for (; *s && *s != '"'; s++) {
		char ch;

		if (*s != '\\') {
			ch = *s;
		} else {
			s++;
			switch (*s) {
			case 'n': ch = '\n'; break;
			case 't': ch = '\t'; break;
			case 'r': ch = '\r'; break;
			case 'v': ch = '\v'; break;
			case 'f': ch = '\f'; break;
			/* Takes exactly two hex digits, so \x41 is the byte 0x41. s is left on the second
			   digit because the loop's own s++ steps past it. */
			case 'x': ch = (char)strtol((char[3]){s[1], s[2], 0}, NULL, 16); s += 2; break;
			default:
				if (*s >= '0' && *s <= '7') {
					int v = 0, k = 0;

					/* One to three octal digits: \12 gives 1 * 8 + 2 = 10, while \1012 gives 0101
					   and leaves the 2 as a character of its own. */
					while (k < 3 && s[k] >= '0' && s[k] <= '7')
						v = v * 8 + (s[k++] - '0');
					ch = (char)v;
					s += k - 1;
				} else {
					/* Covers \" and \\, which stand for the second character. Since s has already
					   passed the backslash, an escaped quote does not end the loop. */
					ch = *s;
				}
			}
		}
		if (w < n)
			buf[w++] = ch;
	}
	/* In text without a closing quote, *end stays on the NUL, so a caller that searches on from
	   there finds nothing. */
	if (end)
		*end = *s ? s + 1 : s;
	return w;
}

size_t wi_str_bytes(const struct st_call *c, int i, char *buf, size_t n)
{
	/* An argument printed as an address or as NULL has no opening quote and yields no bytes. */
	if (i >= c->nargs || c->arg[i][0] != '"')
		return 0;
	return wi_unquote(c->arg[i] + 1, buf, n, NULL);
}

/* The bytes of a vector argument "[{iov_base="...", iov_len=N}, ...]", its
 * buffers' strings one after another. */
static size_t wi_iov_bytes(const struct st_call *c, int i, char *buf, size_t n)
{
	const char *p;
	size_t w = 0;

	if (i >= c->nargs)
		return 0;
	/* wi_unquote moves p past each closing quote, so the search resumes after the data just
	   decoded. A base printed as an address lacks the quote in the key and is skipped. w never
	   exceeds n, so n - w cannot wrap. */
	for (p = c->arg[i]; (p = strstr(p, "iov_base=\""));)
		w += wi_unquote(p + 10, buf + w, n - w, &p);
	return w;
}

/* The sum of a vector's iov_len fields; 0 for a vector strace could not read. */
static uint64_t wi_iov_total(const struct st_call *c, int i)
{
	const char *p;
	uint64_t total = 0;

	if (i >= c->nargs || c->arg[i][0] != '[')
		return 0;
	/* Lengths of 10 and 20 give 30, whatever part of the buffers the call filled or strace printed
	   as strings. */
	for (p = c->arg[i]; (p = strstr(p, "iov_len=")); p += 8)
		total += strtoull(p + 8, NULL, 0);
	return total;
}

/* A pointer to an offset: NULL is 0; "[10] => [70]" is the value after the
 * call; "[10]" is the value. */
static uint64_t wi_offset_after(const struct st_call *c, int i)
{
	const char *p;

	if (i >= c->nargs || c->arg[i][0] != '[')
		return 0;
	p = strstr(c->arg[i], "=> [");
	return strtoull(p ? p + 4 : c->arg[i] + 1, NULL, 0);
}

static int wi_is_null(const struct st_call *c, int i)
{
	/* A missing argument is not NULL here, so the rules treat it like a pointer whose value is
	   unknown. */
	return i < c->nargs && !strcmp(c->arg[i], "NULL");
}

/* Expects result, data, descriptor, size and, for the positioned calls, the offset. The data
   stands at index 1, the index wi_payload_of returns for these calls; the two must change
   together. */
static int wi_rule_read_write(const struct st_call *c, struct wt_want *w, unsigned type, int positioned)
{
	wt_init(w, type);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_any(w); /* data: wi_payload_differs */
	/* The descriptor is cut to 32 bits and sign-extended: -1 printed as 0xffffffff becomes
	   0xffffffffffffffff, as an 8-byte parameter needs. The other rules treat descriptors and pids
	   the same way. */
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	wt_int(w, 4, st_u(c, 2));
	if (positioned)
		wt_int(w, 8, st_u(c, 3));
	return 1;
}

int wi_rule_read(const struct st_call *c, struct wt_want *w) { return wi_rule_read_write(c, w, PPME_READ_X, 0); }

static int wi_rule_pread64(const struct st_call *c, struct wt_want *w) { return wi_rule_read_write(c, w, PPME_PREAD_X, 1); }

int wi_rule_write(const struct st_call *c, struct wt_want *w) { return wi_rule_read_write(c, w, PPME_WRITE_X, 0); }

static int wi_rule_pwrite64(const struct st_call *c, struct wt_want *w) { return wi_rule_read_write(c, w, PPME_PWRITE_X, 1); }

/* Here the size comes before the data, which puts the data at index 2, unlike in the plain reads
   and the vector writes. */
static int wi_rule_readv_any(const struct st_call *c, struct wt_want *w, unsigned type, int positioned)
{
	const int64_t res = wt_res(c);
	const uint64_t total = wi_iov_total(c, 1);

	wt_init(w, type);
	wt_int(w, 8, (uint64_t)res);
	/* The size is what was read, capped by the vector: buffers of 10 and 20 bytes with a result of
	   12 give 12. A failed read or one at end of file gives 0. */
	wt_int(w, 4, res <= 0 ? 0 : (total < (uint64_t)res ? total : (uint64_t)res));
	/* With nothing read, the data has to be empty, which is stricter than accepting any value. */
	if (res <= 0)
		wt_empty(w);
	else
		wt_any(w);
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	if (positioned)
		wt_int(w, 8, st_u(c, 3));
	return 1;
}

static int wi_rule_readv(const struct st_call *c, struct wt_want *w) { return wi_rule_readv_any(c, w, PPME_READV_X, 0); }

static int wi_rule_preadv(const struct st_call *c, struct wt_want *w) { return wi_rule_readv_any(c, w, PPME_PREADV_X, 1); }

/* The size is what the vector offered, not what was written: 30 bytes offered and 12 written still
   give 30. It follows the descriptor, so the data is at index 1. */
static int wi_rule_writev_any(const struct st_call *c, struct wt_want *w, unsigned type, int positioned)
{
	wt_init(w, type);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_any(w);
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	wt_int(w, 4, wi_iov_total(c, 1)); /* 0 for a vector that cannot be read */
	if (positioned)
		wt_int(w, 8, st_u(c, 3));
	return 1;
}

static int wi_rule_writev(const struct st_call *c, struct wt_want *w) { return wi_rule_writev_any(c, w, PPME_WRITEV_X, 0); }

static int wi_rule_pwritev(const struct st_call *c, struct wt_want *w) { return wi_rule_writev_any(c, w, PPME_PWRITEV_X, 1); }

static int wi_rule_sendfile(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_SENDFILE_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	/* The offset comes ahead of both descriptors though it is the third argument, and it is the
	   value after the call where strace shows one. */
	wt_int(w, 8, wi_offset_after(c, 2));
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 1));
	wt_int(w, 8, st_u(c, 3));
	return 1;
}

static int wi_rule_splice(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_SPLICE_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	/* Arguments 1 and 3, the two offset pointers, have no place in this expectation; argument 2 is
	   the output descriptor. */
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 2));
	wt_int(w, 8, st_u(c, 4));
	/* Keeps the four flags splice defines, bits 0 to 3, and drops higher bits. */
	wt_int(w, 4, st_u(c, 5) & 0xf);
	return 1;
}

/* The offset pointers are recorded as numbers: strace prints what they point at. */
static int wi_rule_copy_file_range(const struct st_call *c, struct wt_want *w)
{
	/* The output side comes first here, the reverse of the argument order. A NULL offset pointer
	   must be recorded as 0; for another pointer the address is not known from strace's text, so
	   any value passes. */
	wt_init(w, PPME_COPY_FILE_RANGE_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 2));
	if (wi_is_null(c, 3))
		wt_int(w, 8, 0);
	else
		wt_any(w);
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	if (wi_is_null(c, 1))
		wt_int(w, 8, 0);
	else
		wt_any(w);
	wt_int(w, 8, st_u(c, 4));
	return 1;
}

/* The time ppoll left of its timeout, as strace printed it after the
 * result ("= 1 ([...], left {tv_sec=0, tv_nsec=999435648})"): the kernel
 * writes it back where the timeout was, and the exit event reads it there.
 * Without it (a call that timed out), the timeout itself. */
static uint64_t wi_ppoll_left(const struct st_call *c)
{
	uint64_t sec = 0, nsec = 0;
	/* Needs a call with at least one argument, as the walk starts from the last one. */
	const char *p = c->arg[c->nargs - 1], *left;

	/* the text after the arguments: past the NULs st_add and
	 * st_split_args left where the last argument and the call ended */
	p += strlen(p);
	/* Steps over at most 16 NULs, which bounds the walk when no text follows the arguments. */
	for (int k = 0; k < 16 && !*p; k++)
		p++;
	left = strstr(p, "left {");
	if (left) {
		const char *s = strstr(left, "tv_sec="), *ns = strstr(left, "tv_nsec=");

		/* A field missing after "left" counts as 0. The sum is in nanoseconds: 1 s and 500000000
		   ns give 1500000000. */
		return (s ? strtoull(s + 7, NULL, 0) : 0) * 1000000000ull + (ns ? strtoull(ns + 8, NULL, 0) : 0);
	}
	st_field(c, 2, "tv_sec", &sec);
	st_field(c, 2, "tv_nsec", &nsec);
	return sec * 1000000000ull + nsec;
}

static int wi_rule_ppoll(const struct st_call *c, struct wt_want *w)
{

	wt_init(w, PPME_PPOLL_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_any(w); /* fds: wi_fdlist_differs */
	if (wi_is_null(c, 2)) {
		wt_empty(w); /* no timeout, which is no timeout of 0 */
	} else {
		wt_int(w, 8, wi_ppoll_left(c));
	}
	/* A NULL signal mask has the known value 0; the contents of another mask are left unchecked. */
	if (wi_is_null(c, 3))
		wt_int(w, 4, 0);
	else
		wt_any(w);
	return 1;
}

/* Result, pid, then data at index 2. As with the vector reads, a call that moved nothing must
   carry empty data. */
static int wi_rule_process_vm(const struct st_call *c, struct wt_want *w, unsigned type)
{
	const int64_t res = wt_res(c);

	wt_init(w, type);
	wt_int(w, 8, (uint64_t)res);
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	if (res <= 0)
		wt_empty(w);
	else
		wt_any(w);
	return 1;
}

static int wi_rule_process_vm_readv(const struct st_call *c, struct wt_want *w) { return wi_rule_process_vm(c, w, PPME_PROCESS_VM_READV_X); }

static int wi_rule_process_vm_writev(const struct st_call *c, struct wt_want *w) { return wi_rule_process_vm(c, w, PPME_PROCESS_VM_WRITEV_X); }

/* A call with a payload needs a row here and a branch in wi_payload_of, which matches on the same
   name. sendfile, ppoll, splice and copy_file_range have no such branch, so their data is not
   compared. */
static const struct wt_call_rule wi_rules[] = {
	{"read", SYS_read, PPME_READ_X, wi_rule_read},
	{"write", SYS_write, PPME_WRITE_X, wi_rule_write},
	{"readv", SYS_readv, PPME_READV_X, wi_rule_readv},
	{"writev", SYS_writev, PPME_WRITEV_X, wi_rule_writev},
	{"pread64", SYS_pread64, PPME_PREAD_X, wi_rule_pread64},
	{"pwrite64", SYS_pwrite64, PPME_PWRITE_X, wi_rule_pwrite64},
	{"preadv", SYS_preadv, PPME_PREADV_X, wi_rule_preadv},
	{"pwritev", SYS_pwritev, PPME_PWRITEV_X, wi_rule_pwritev},
	{"sendfile", SYS_sendfile, PPME_SENDFILE_X, wi_rule_sendfile},
	{"ppoll", SYS_ppoll, PPME_PPOLL_X, wi_rule_ppoll},
	{"splice", SYS_splice, PPME_SPLICE_X, wi_rule_splice},
	{"process_vm_readv", SYS_process_vm_readv, PPME_PROCESS_VM_READV_X, wi_rule_process_vm_readv},
	{"process_vm_writev", SYS_process_vm_writev, PPME_PROCESS_VM_WRITEV_X, wi_rule_process_vm_writev},
	{"copy_file_range", SYS_copy_file_range, PPME_COPY_FILE_RANGE_X, wi_rule_copy_file_range},
};

const struct wt_rule_set wi_io_calls = WT_RULE_SET(wi_rules);

/* The returned index has to match the place where the call's rule puts the data. *len is left
   untouched when the result is -1. */
int wi_payload_of(const struct st_call *c, char *buf, size_t n, size_t *len)
{
	const int64_t res = wt_res(c);

	if (!strcmp(c->name, "read") || !strcmp(c->name, "pread64")) {
		*len = res > 0 ? wi_str_bytes(c, 1, buf, n) : 0;
		return 1;
	}
	if (!strcmp(c->name, "write") || !strcmp(c->name, "pwrite64")) {
		/* the bytes written, or those offered by a failed write */
		*len = wi_str_bytes(c, 1, buf, n);
		/* A partial write is cut to its result: 10 bytes offered and 4 written leave 4. A result
		   of 0 or an error keeps all the offered bytes. */
		if (res > 0 && (size_t)res < *len)
			*len = (size_t)res;
		return 1;
	}
	if (!strcmp(c->name, "readv") || !strcmp(c->name, "preadv")) {
		*len = res > 0 ? wi_iov_bytes(c, 1, buf, n) : 0;
		return 2;
	}
	/* Unlike write, the vector's bytes are kept whole whatever the result. */
	if (!strcmp(c->name, "writev") || !strcmp(c->name, "pwritev")) {
		*len = wi_iov_bytes(c, 1, buf, n);
		return 1;
	}
	/* Argument 1 is the local vector in both directions, so one branch serves both calls. A
	   partial transfer is cut to the result. */
	if (!strcmp(c->name, "process_vm_readv") || !strcmp(c->name, "process_vm_writev")) {
		*len = res > 0 ? wi_iov_bytes(c, 1, buf, n) : 0;
		if (res > 0 && (size_t)res < *len)
			*len = (size_t)res;
		return 2;
	}
	return -1;
}

const char *wi_payload_differs(const struct st_call *c, const struct vt_event *e, char *why, size_t n)
{
	/* Static to keep 8 KiB off the stack. The next call overwrites it, so two threads must not
	   compare at once. */
	static char bytes[8192];
	size_t len = 0;
	const int i = wi_payload_of(c, bytes, sizeof(bytes), &len);

	/* A call without a payload counts as matching. */
	if (i < 0)
		return NULL;
	/* strace may show 200 bytes where the event keeps 80, so only the first WI_SNAPLEN are
	   expected. */
	if (len > WI_SNAPLEN)
		len = WI_SNAPLEN;
	/* The length test comes first, so memcmp runs only when both sides hold len bytes. */
	if (e->len[i] != len || memcmp(e->param[i], bytes, len)) {
		/* Neither buffer ends in a NUL, hence the explicit precisions. Data with a NUL inside
		   prints only up to it, and the two lengths still show the difference. */
		snprintf(why, n, "strace line %d: %s's data: %u bytes \"%.*s\", not %zu bytes \"%.*s\"", c->line, c->name,
			 e->len[i], (int)e->len[i], (const char *)e->param[i], len, (int)len, bytes);
		return why;
	}
	return NULL;
}
