/*
 * strace's output (witness.h): strace -f -o FILE lines into one record
 * per finished call, and its arguments as numbers, strings and fields.
 */
#include "witness.h"

/* --- strace's output --------------------------------------------------------- */

static const struct {
	const char *name;
	int num;
} wt_errnos[] = {
	{"EPERM", 1},   {"ENOENT", 2},  {"EBADF", 9},   {"EAGAIN", 11},  {"EACCES", 13},      {"EFAULT", 14},
	{"EBUSY", 16},  {"EEXIST", 17}, {"EXDEV", 18},  {"ENOTDIR", 20}, {"EISDIR", 21},      {"EINVAL", 22},
	{"ENOTTY", 25}, {"ESPIPE", 29}, {"ERANGE", 34}, {"ENOSYS", 38},  {"ENOTEMPTY", 39},   {"ELOOP", 40},
	{"E2BIG", 7},   {"ENXIO", 6},   {"ECHILD", 10}, {"ENODEV", 19},  {"EOPNOTSUPP", 95},  {"ESTALE", 116},
	{"ESRCH", 3},   {"ENOEXEC", 8}, {"ENOMEM", 12}, {"ENOTBLK", 15}, {"ENOKEY", 126},     {"EKEYREVOKED", 128},
	{"EINTR", 4},   {"EPIPE", 32},  {"ENOTSOCK", 88}, {"EDESTADDRREQ", 89}, {"EMSGSIZE", 90}, {"ENOPROTOOPT", 92},
	{"EAFNOSUPPORT", 97}, {"EADDRINUSE", 98}, {"ECONNRESET", 104}, {"EISCONN", 106}, {"ENOTCONN", 107},
	{"ETIMEDOUT", 110}, {"ECONNREFUSED", 111}, {"EINPROGRESS", 115},
	/* the kernel's own: a call a signal interrupted, before it is restarted or fails with EINTR */
	{"ERESTARTSYS", 512}, {"ERESTARTNOINTR", 513}, {"ERESTARTNOHAND", 514}, {"ERESTART_RESTARTBLOCK", 516},
};

/* 0 means an unknown name, which no real errno uses; st_add turns it into 1000. */
static int wt_errno_of(const char *name)
{
	for (size_t i = 0; i < sizeof(wt_errnos) / sizeof(wt_errnos[0]); i++)
		if (!strcmp(wt_errnos[i].name, name))
			return wt_errnos[i].num;
	return 0;
}

/* Cuts s in place at the commas outside quotes and brackets: 3, {a=1, b=2}, "x,y" gives three
   arguments. The pointers in arg lead into s and last as long as it does. Arguments beyond max are
   dropped. */
int st_split_args(char *s, char **arg, int max)
{
	int n = 0, depth = 0, quoted = 0;
	char *start = s;

	for (char *p = s;; p++) {
		if (quoted) {
			if (*p == '\\' && p[1])
				p++;
			else if (*p == '"')
				quoted = 0;
			else if (!*p)
				break;
			continue;
		}
		if (*p == '"')
			quoted = 1;
		else if (*p == '(' || *p == '[' || *p == '{')
			depth++;
		else if (*p == ')' || *p == ']' || *p == '}')
			depth--;
		if ((*p == ',' && depth == 0) || !*p) {
			/* Noted before the separator is overwritten with 0, since afterwards a comma and the
			   end of the string would look the same. */
			int end = !*p;
			char *c;

			*p = 0;
			while (*start == ' ')
				start++;
			c = strstr(start, " /*");
			if (c && !strchr(start, '"'))
				*c = 0;
			for (c = start + strlen(start); c > start && c[-1] == ' '; c--)
				c[-1] = 0;
			/* An empty list, as in getpid(), gives no argument at all instead of one empty one. */
			if (n < max && (*start || n > 0 || !end))
				arg[n++] = start;
			if (end)
				break;
			start = p + 1;
		}
	}
	return n;
}

/* Turns one complete line, its pid already removed, into a call. The copy of the text belongs to
   the call, and st_free releases it. */
void st_add(struct st_trace *t, int pid, int line, const char *text)
{
	char *buf = strdup(text), *open, *close = NULL, *eq, *p;
	struct st_call *c;
	int depth = 0, quoted = 0;

	open = strchr(buf, '(');
	if (!open || open == buf || open - buf >= 32)
		goto bad;
	/* Looks for the parenthesis that closes the argument list, passing over nested and quoted
	   ones: write(1, ")", 1) = 1 ends at the last. */
	for (p = open; *p; p++) {
		if (quoted) {
			if (*p == '\\' && p[1])
				p++;
			else if (*p == '"')
				quoted = 0;
			continue;
		}
		if (*p == '"')
			quoted = 1;
		else if (*p == '(')
			depth++;
		else if (*p == ')' && --depth == 0) {
			close = p;
			break;
		}
	}
	if (!close)
		goto bad;
	eq = strstr(close, "= ");
	if (!eq)
		goto bad;
	/* No result: the process went away in the call, and the event may be
	 * missing too. "= ? ERESTARTSYS": a signal interrupted the call, whose
	 * exit the kernel made all the same, with that result. */
	if (eq[2] == '?' && strncmp(eq + 2, "? ERESTART", 10)) {
		free(buf);
		return;
	}
	if (t->n == t->cap) {
		t->cap = t->cap ? 2 * t->cap : 512;
		/* The array may move here, so pointers to earlier calls do not outlive an added one. */
		t->c = realloc(t->c, (size_t)t->cap * sizeof(*t->c));
	}
	c = &t->c[t->n++];
	memset(c, 0, sizeof(*c));
	c->text = buf;
	c->pid = pid;
	c->line = line;
	snprintf(c->name, sizeof(c->name), "%.*s", (int)(open - buf), buf);
	if (eq[2] == '?') {
		c->ret = -1;
		/* p is left on the space before the name, where strtoll leaves it after "-1", so the code
		   below reads both forms. */
		p = eq + 3;
	} else {
		c->ret = strtoll(eq + 2, &p, 0);
	}
	if (c->ret == -1 && *p == ' ') {
		char name[24] = "";

		sscanf(p + 1, "%23[A-Z0-9_]", name);
		c->err = wt_errno_of(name);
		if (!c->err)
			c->err = 1000; /* an errno this table does not know: never equal */
	}
	*close = 0;
	c->nargs = st_split_args(open + 1, c->arg, WT_MAX_ARGS);
	return;
bad:
	if (!t->unparsed++)
		snprintf(t->first_unparsed, sizeof(t->first_unparsed), "%.199s", text);
	free(buf);
}

/* Joins the two halves of a call that strace split because another task's line came between. The
   pid is enough to match them, as a task is in one call at a time. The joined call gets the line
   number of its second half. */
int st_read(const char *path, struct st_trace *t)
{
	FILE *f = fopen(path, "r");
	char line[8192];
	struct {
		int pid;
		char *text;
	} pending[64];
	int npending = 0, lineno = 0;
	const size_t unfinished = strlen(" <unfinished ...>");

	memset(t, 0, sizeof(*t));
	if (!f)
		return -errno;
	while (fgets(line, sizeof(line), f)) {
		char *p, *rest;
		int pid = (int)strtol(line, &p, 10);
		size_t len;

		lineno++;
		line[strcspn(line, "\n")] = 0;
		while (*p == ' ')
			p++;
		/* The first line's pid stands for the traced program itself. */
		if (!t->root)
			t->root = pid;
		if (!strncmp(p, "---", 3) || !strncmp(p, "+++", 3))
			continue;
		len = strlen(p);
		if (len > unfinished && !strcmp(p + len - unfinished, " <unfinished ...>")) {
			p[len - unfinished] = 0;
			if (npending < 64) {
				pending[npending].pid = pid;
				pending[npending++].text = strdup(p);
			}
			continue;
		}
		if (!strncmp(p, "<... ", 5) && (rest = strstr(p, " resumed>"))) {
			/* 9 is the length of " resumed>"; the rest continues the text kept from the first
			   half. */
			rest += 9;
			for (int i = 0; i < npending; i++) {
				if (pending[i].pid != pid)
					continue;
				char joined[8192];

				snprintf(joined, sizeof(joined), "%s%s", pending[i].text, rest);
				free(pending[i].text);
				pending[i] = pending[--npending];
				st_add(t, pid, lineno, joined);
				break;
			}
			continue;
		}
		st_add(t, pid, lineno, p);
	}
	/* Calls that never resumed have no result and are not added. */
	for (int i = 0; i < npending; i++)
		free(pending[i].text);
	fclose(f);
	return 0;
}

void st_free(struct st_trace *t)
{
	for (int i = 0; i < t->n; i++)
		free(t->c[i].text);
	free(t->c);
	memset(t, 0, sizeof(*t));
}

int st_num(const struct st_call *c, int i, uint64_t *v)
{
	char *end;
	const char *s;

	*v = 0;
	if (i >= c->nargs)
		return 0;
	s = c->arg[i];
	if (*s == '-')
		*v = (uint64_t)strtoll(s, &end, 0);
	else
		*v = strtoull(s, &end, 0);
	/* The number must fill the argument or be followed by a space: "0x1b" gives 27, while a name
	   such as O_RDONLY returns 0. */
	return end != s && (*end == 0 || *end == ' ');
}

/* Missing and non-numeric arguments also read as 0; st_num tells them apart. */
uint64_t st_u(const struct st_call *c, int i)
{
	uint64_t v;

	st_num(c, i, &v);
	return v;
}

/* Decodes strace's escapes and cuts the text to n - 1 bytes. An unquoted argument, such as NULL,
   returns 0 and leaves buf untouched. */
int st_str(const struct st_call *c, int i, char *buf, size_t n)
{
	const char *s;
	size_t w = 0;

	if (i >= c->nargs || c->arg[i][0] != '"')
		return 0;
	for (s = c->arg[i] + 1; *s && *s != '"' && w + 1 < n; s++) {
		if (*s != '\\') {
			buf[w++] = *s;
			continue;
		}
		s++;
		switch (*s) {
		case 'n': buf[w++] = '\n'; break;
		case 't': buf[w++] = '\t'; break;
		case 'r': buf[w++] = '\r'; break;
		case 'v': buf[w++] = '\v'; break;
		case 'f': buf[w++] = '\f'; break;
		case 'x': buf[w++] = (char)strtol((char[3]){s[1], s[2], 0}, NULL, 16); s += 2; break;
		default:
			if (*s >= '0' && *s <= '7') {
				int v = 0, k = 0;

				while (k < 3 && s[k] >= '0' && s[k] <= '7')
					v = v * 8 + (s[k++] - '0');
				buf[w++] = (char)v;
				/* Stops on the last digit, as the loop's own s++ steps past it: "\101" becomes 65. */
				s += k - 1;
			} else {
				buf[w++] = *s;
			}
		}
	}
	buf[w] = 0;
	return 1;
}

int st_field(const struct st_call *c, int i, const char *field, uint64_t *v)
{
	char key[40];
	const char *p;

	if (i >= c->nargs || c->arg[i][0] != '{')
		return 0;
	snprintf(key, sizeof(key), "%s=", field);
	for (p = c->arg[i]; (p = strstr(p, key)); p++) {
		/* The character before must open the structure or follow a comma's space, so "entries"
		   does not match inside "sq_entries=". p[-1] exists because the argument starts with a
		   brace. */
		if (p[-1] == '{' || p[-1] == ' ') {
			*v = strtoull(p + strlen(key), NULL, 0);
			return 1;
		}
	}
	return 0;
}
