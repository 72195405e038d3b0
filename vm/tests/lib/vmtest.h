/*
 * Helpers shared by the C tests of vm/tests/: PASS/FAIL lines, a consumer of
 * every CPU's ring (open, map, read back through the ring protocol), event
 * frames and their parameters, the kernel log from /dev/kmsg, sysfs values,
 * child processes and CPU pinning.
 *
 * Compiled once (vmtest.c, the library vmtest of vm/CMakeLists.txt) and
 * linked into each test; the first header a test includes, for it defines
 * _GNU_SOURCE and includes the C library's headers the tests use.
 */
#ifndef OVRIX_VM_VMTEST_H
#define OVRIX_VM_VMTEST_H

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "ovrix/event_ids.h"
#include "ovrix/ovrix.h"

#define VT_MAX_CPUS 64
#define VT_PARAMS "/sys/module/ovrix/parameters/"

/* --- the module file, for the tests that unload and load it --------------- */

/* Where /init found the module and the parameters it loaded it with
 * (/etc/ovrix-vm.conf, OVRIX_MODULE_PARAMS), after vt_read_module_conf. */
extern char vt_module_path[256];

extern char vt_module_params[1024];

void vt_read_module_conf(void);

/* The module is in /proc/modules. */
int vt_module_listed(void);

/* Loads the module with `params`: 0 or a negative errno. */
int vt_load_module(const char *params);

/* --- results ------------------------------------------------------------- */

int check(int ok, const char *fmt, ...);

void note(const char *fmt, ...);

int vt_exit_code(void);

/* --- time, CPUs, processes ----------------------------------------------- */

uint64_t realtime_ns(void);

uint64_t monotonic_ns(void);

void sleep_ms(int ms);

pid_t gettid_(void);

/* Pins the calling thread to one CPU; 0 on success. */
int pin_to_cpu(int cpu);

int possible_cpus(void);

/* Forks and execs argv (argv[0] a path); returns the child's pid or -1. */
pid_t spawn(char *const argv[]);

/* Waits for pid; returns its wait status or -1. */
int wait_status(pid_t pid);

/* Runs busybox sh -c TEXT to its end; returns the wait status, the pid in *pid. */
int run_sh(const char *text, pid_t *pid_out);

/* --- sysfs ---------------------------------------------------------------- */

int read_text(const char *path, char *buf, size_t n);

unsigned long read_ulong(const char *path);

/* Writes text to a sysfs file as one write; 0 or -errno. */
int write_text(const char *path, const char *text);

/* --- the kernel log ------------------------------------------------------- */

/* A reader of /dev/kmsg positioned after the last record so far. */
int kmsg_mark(void);

/* Calls fn for each record after the mark (consuming them); returns the
 * number of times records were lost (overwritten before they were read). */
int kmsg_each(int fd, void (*fn)(const char *msg, void *arg), void *arg);

/*
 * Reads the records after the mark (consuming them) and counts those whose
 * text contains `text`; the first such line goes to `line` if given.
 * Unrelated records are skipped. With fd < 0, opens the log from its start.
 */
int kmsg_count(int fd, const char *text, char *line, size_t n);

/* True when a log line looks like a kernel fault. */
int kmsg_is_fault(const char *msg);

/* Lines of the whole log that look like a kernel fault; prints the first. */
int kmsg_faults(void);

/* --- the consumer: every CPU's ring --------------------------------------- */

struct vt_ring {
	int fd;
	struct ring_info *info;
	const uint8_t *data;
};

struct vt_consumer {
	int ncpus;
	unsigned long dim;
	struct vt_ring ring[VT_MAX_CPUS];
};

/*
 * Opens /dev/ovrix0..n-1 (all devices first: every open resets the capture
 * settings) and maps each ring: the ring_info page read-write and the data
 * buffer, 2 x dim, read-only. CPUs whose open fails with `skip_errno` are
 * left out (fd -1). Returns 0, or -errno of the first failure, which is
 * printed as FAIL when `loud`.
 */
int vt_open(struct vt_consumer *c, int skip_errno, int loud);

int vt_fd(const struct vt_consumer *c);

/* One control command on the consumer; the ioctl's result. */
int vt_cmd(const struct vt_consumer *c, unsigned long cmd, unsigned long arg);

void vt_close(struct vt_consumer *c);

/* Disables every tracepoint of the consumer and lets running probes finish. */
void vt_stop(const struct vt_consumer *c);

/* --- events ---------------------------------------------------------------- */

/* A copy of one event read from a ring, with its parameters located. */
struct vt_event {
	int cpu;
	uint32_t offset; /* where it started in the ring */
	struct event_header h;
	uint16_t len[PPM_MAX_EVENT_PARAMS];
	const uint8_t *param[PPM_MAX_EVENT_PARAMS];
	uint8_t *bytes; /* the whole event, h.len bytes */
};

struct vt_events {
	struct vt_event *ev;
	int n, cap;
	int bad_frames;
	char first_bad[200];
	int no_copy; /* only check the frames and count them */
};

void vt_events_free(struct vt_events *es);

/* Bytes from tail to head of a ring of dim bytes. */
uint32_t vt_used(uint32_t tail, uint32_t head, unsigned long dim);

/*
 * Reads every committed event of one ring (head first, then the bytes; the
 * consumer's side of the ring protocol), appends copies to `es` and stores
 * the new tail. Returns the number of events read; a bad frame stops the
 * ring (counted in es->bad_frames) and the tail is moved to head.
 */
int vt_read_ring(struct vt_consumer *c, int cpu, struct vt_events *es);

int vt_read_all(struct vt_consumer *c, struct vt_events *es);

/* Parameter values (little-endian, by their length). */
uint64_t vt_u(const struct vt_event *e, unsigned i);

int64_t vt_s(const struct vt_event *e, unsigned i);

/* Compares an event's parameter lengths with the expected ones. */
int vt_lens_are(const struct vt_event *e, int n, ...);

/* Formats an event's header and parameter lengths for a PASS/FAIL line. */
const char *vt_describe(const struct vt_event *e, char *buf, size_t n);

#endif /* OVRIX_VM_VMTEST_H */
