/*
 * The consumer library's C interface: a capture of the module's rings
 * (/dev/ovrix*) or of a capture file, what it captures, its events read in
 * place in batches, their parameters decoded by the schema, and the rings'
 * counters. C11; link with -lovrix (pkg-config ovrix, or CMake's
 * find_package(ovrix) and the target ovrix::ovrix).
 *
 *   ovrix_capture *c;
 *   int err = ovrix_open_devices(&c, NULL, 0);
 *   if (err < 0) { fprintf(stderr, "%s\n", ovrix_open_error()); ... }
 *   ovrix_enable_all_syscalls(c);
 *   ovrix_enable_tracepoint(c, SYS_EXIT);
 *   for (;;) {
 *     const struct ovrix_event *ev;
 *     long n = ovrix_read_batch(c, &ev, 4096);
 *     if (n < 0) ... error; if (n == 0) ... nap, read again
 *     for (long i = 0; i < n; ++i) {
 *       struct ovrix_param p;
 *       for (uint32_t k = 0; ovrix_decode_param(c, &ev[i], k, &p) == 0; ++k)
 *         printf("%s=%s ", p.name, p.text);
 *     }
 *   }
 *   ovrix_close(c);
 *
 * Errors are negative errno values (-EINVAL, -ENOENT, ...); ovrix_strerror
 * names them, and ovrix_error (ovrix_open_error before a capture exists)
 * says what went wrong in words. Nothing read from a ring or a file is
 * trusted: an event whose length, parameter count or type cannot be right
 * ends its CPU's stream with an error in its ring status (a file's fault
 * is returned by ovrix_read_batch), never a crash or a read outside the
 * rings' memory. No call throws: a failure inside, running out of memory
 * included, is a negative errno and a message. Every name this header
 * adds begins with ovrix_ or OVRIX_; those of ovrix/ovrix.h are the
 * module's. A capture is used by one thread at a time.
 */
#ifndef OVRIX_CONSUMER_H
#define OVRIX_CONSUMER_H

#include <stddef.h>
#include <stdint.h>

#include "ovrix/ovrix.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define OVRIX_C_API __attribute__((visibility("default")))
#else
#define OVRIX_C_API
#endif

/* The version of this interface, in OVRIX_VERSION_CODE form. */
#define OVRIX_CONSUMER_VERSION_TEXT "1.0.0"
#define OVRIX_CONSUMER_VERSION OVRIX_VERSION_CODE(1, 0, 0)

typedef struct ovrix_capture ovrix_capture;

/* One event, in place: `bytes` points at its `len` bytes (header,
 * parameter lengths, parameters) in the ring's or the file's memory, valid
 * until the next ovrix_read_batch or ovrix_close of its capture. */
struct ovrix_event {
	const uint8_t *bytes;
	uint64_t ts;      /* ns since the Unix epoch */
	int64_t tid;      /* the thread, as the kernel numbers it */
	uint32_t len;
	uint32_t nparams;
	uint16_t type;    /* event id (ovrix/event_ids.h); even: enter, odd: exit */
	uint16_t reserved;
	uint32_t cpu;     /* the CPU whose ring held it */
};

/* What a decoded parameter's value is. */
enum ovrix_value_kind {
	OVRIX_VALUE_EMPTY = 0,     /* the parameter was written empty */
	OVRIX_VALUE_INT = 1,       /* int_value: the signed types, errno, fd, pid */
	OVRIX_VALUE_UINT = 2,      /* uint_value: every other fixed-width type */
	OVRIX_VALUE_TEXT = 3,      /* a string or path: bytes without the NUL */
	OVRIX_VALUE_BYTES = 4,     /* a payload: bytes as recorded */
	OVRIX_VALUE_SOCKADDR = 5,  /* bytes as recorded; text "10.0.0.1:80", a path */
	OVRIX_VALUE_SOCKTUPLE = 6, /* bytes as recorded; text "src->dst" */
	OVRIX_VALUE_FDLIST = 7,    /* bytes as recorded; text "3:0x1 4:0x4" */
	OVRIX_VALUE_INVALID = 8,   /* bytes that do not fit the type; text says why */
};

/* One parameter decoded by the schema. `name` is the schema's; `bytes`
 * point at the recorded bytes in place (valid as long as the event);
 * `text` is the value as the ovrix tools print it, with flags and enums
 * resolved to their names ("O_RDWR|O_CREAT(0x42)"), valid until the next
 * decode on the same capture (ovrix_param_text copies it out). */
struct ovrix_param {
	const char *name;
	uint32_t type;     /* enum ppm_param_type; a dynamic parameter's chosen variant's */
	int32_t variant;   /* a dynamic parameter's selector, -1 otherwise */
	uint32_t kind;     /* enum ovrix_value_kind */
	uint32_t bytes_len;
	int64_t int_value;
	uint64_t uint_value;
	const uint8_t *bytes; /* TEXT: the string without its NUL */
	const char *text;
};

/* A ring's counters and reading state. */
struct ovrix_ring_status {
	uint32_t cpu;
	uint32_t malformed;       /* 1: its stream has ended on a bad value; see error */
	uint64_t events_read;     /* events this capture handed out from it */
	struct ring_info counters; /* the module's counters (a file: as last written) */
	const char *error;        /* "" while sound; valid until the next call on the capture */
};

/* --- opening and closing ------------------------------------------------ */

/* Opens and maps the devices of `ncpus` CPUs (`cpus` NULL or ncpus 0: every
 * CPU online now). 0 and *out set, or a negative errno. */
OVRIX_C_API int ovrix_open_devices(ovrix_capture **out, const unsigned *cpus, size_t ncpus);
/* Opens a capture file (ovrix dump -w, ovrix vm --write). 0 and *out set,
 * or a negative errno (-EINVAL: not a capture file of a known version). */
OVRIX_C_API int ovrix_open_file(ovrix_capture **out, const char *path);
/* What made the calling thread's last failed open fail. */
OVRIX_C_API const char *ovrix_open_error(void);
/* Stops reading, unmaps and closes; NULL is ignored. */
OVRIX_C_API void ovrix_close(ovrix_capture *c);

/* --- what is captured (devices only; a file gives -EOPNOTSUPP) ----------- */

OVRIX_C_API int ovrix_enable_syscall(ovrix_capture *c, unsigned nr);
OVRIX_C_API int ovrix_disable_syscall(ovrix_capture *c, unsigned nr);
OVRIX_C_API int ovrix_enable_all_syscalls(ovrix_capture *c);
/* enum ppm_tracepoint_id: SYS_ENTER, SYS_EXIT, SCHED_SWITCH, ... */
OVRIX_C_API int ovrix_enable_tracepoint(ovrix_capture *c, unsigned id);
OVRIX_C_API int ovrix_disable_tracepoint(ovrix_capture *c, unsigned id);
/* Payload bytes kept per event. */
OVRIX_C_API int ovrix_set_snaplen(ovrix_capture *c, uint32_t bytes);
/* Keep the first 1/ratio of every second (1, 2, 4 ... 128); 0 turns it off. */
OVRIX_C_API int ovrix_set_sampling(ovrix_capture *c, uint32_t ratio);
/* Nonzero: calls that fail are not recorded. */
OVRIX_C_API int ovrix_set_drop_failed(ovrix_capture *c, int drop);

/* --- events --------------------------------------------------------------- */

/* Up to `max` events readable now, in place: *events points at them, valid
 * until the next ovrix_read_batch or ovrix_close. Reading a batch hands the
 * space of the previous one back to the module. Returns the number of
 * events (0: none now; a file: at its sound end), or a negative errno. A
 * file's fault is returned once, by the call after its last sound event,
 * with ovrix_error saying what and where: -EBADMSG for corrupt bytes (the
 * reading goes on after a corrupt block whose length is sound: call again),
 * -EIO for a file that ends early (cut, or without its end section). */
OVRIX_C_API long ovrix_read_batch(ovrix_capture *c, const struct ovrix_event **events, size_t max);
/* Parameter `index` of the event: 0, or -ENOENT past its last parameter,
 * -EINVAL for a bad argument. */
OVRIX_C_API int ovrix_decode_param(ovrix_capture *c, const struct ovrix_event *ev, uint32_t index,
				   struct ovrix_param *out);
/* The parameter of the event named `name` ("fd"): decoded into *out as
 * ovrix_decode_param does, and its index returned; -ENOENT without one. */
OVRIX_C_API int ovrix_find_param(ovrix_capture *c, const struct ovrix_event *ev, const char *name,
				 struct ovrix_param *out);
/* Parameter `index`'s text into the caller's `buf` of `size` bytes, cut to
 * fit and always NUL-terminated (size > 0): the text's whole length, as
 * snprintf counts it, or a negative errno as ovrix_decode_param gives. */
OVRIX_C_API long ovrix_param_text(ovrix_capture *c, const struct ovrix_event *ev, uint32_t index, char *buf,
				  size_t size);
/* The schema's name of an event type ("openat"); "" for none. */
OVRIX_C_API const char *ovrix_event_name(uint16_t type);

/* Whether an event type is a call's enter or its exit. */
enum ovrix_direction {
	OVRIX_DIRECTION_ENTER = 0,
	OVRIX_DIRECTION_EXIT = 1,
};
/* enum ovrix_direction of the type, or -EINVAL past the event table. */
OVRIX_C_API int ovrix_event_direction(uint16_t type);
/* The schema's category of the type: a source bit (CAT_SYSCALL, ...) and a
 * class (CAT_FILE, ...); 0 past the event table. */
OVRIX_C_API uint32_t ovrix_event_category(uint16_t type);
/* "file", "net", "io_read", ... for a category's class; "" for none. */
OVRIX_C_API const char *ovrix_category_class_name(uint32_t category);
/* "syscall", "tracepoint", ... for a category's source; "" for none. */
OVRIX_C_API const char *ovrix_category_source_name(uint32_t category);

/* The machine whose native system call numbers the capture's events carry
 * (the generic events' nativeID), as its ELF machine number: 183 AArch64,
 * 62 x86-64. A file's is its header's (files before format 1.2: AArch64);
 * the devices' is the machine the library was built for. 0 for NULL. */
OVRIX_C_API uint32_t ovrix_capture_machine(const ovrix_capture *c);
/* The name of native system call `nr` of the ELF machine `machine`
 * ("set_tid_address" for 218 on 62); "" for a number or machine without one. */
OVRIX_C_API const char *ovrix_syscall_name(uint32_t machine, uint32_t nr);

/* --- counters and errors --------------------------------------------------- */

/* The number of rings (CPUs) of the capture. */
OVRIX_C_API size_t ovrix_ring_count(const ovrix_capture *c);
/* Ring `index` (< ovrix_ring_count): 0, or -EINVAL. */
OVRIX_C_API int ovrix_get_ring_status(ovrix_capture *c, size_t index, struct ovrix_ring_status *out);
/* What went wrong last on the capture, in words ("" if nothing). */
OVRIX_C_API const char *ovrix_error(const ovrix_capture *c);
/* "EINVAL (Invalid argument)" for -22. */
OVRIX_C_API const char *ovrix_strerror(int err);

#ifdef __cplusplus
}
#endif

#endif /* OVRIX_CONSUMER_H */
