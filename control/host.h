/*
 * Everything a host of the core calls: the module frame of ovrix.ko
 * (platform/linux/module_main.c, and glue_tracepoint.c, which checks the
 * probes against the kernel's tracepoints) and the kernel model
 * (platform/sim). Load and unload, the device files' operations, the
 * module's parameters and the setter of the buffer size, and through
 * capture/ the tracepoint probes and the verbose setting.
 *
 * Plain C and C++ alike. The C glue includes it after the kernel headers;
 * the fixed-width types and bool are then the kernel's (<linux/types.h>).
 * The core and the model see it in C++ over the port. Every definition of
 * the core is compiled with these declarations in view and written as a C
 * function (extern "C"), so one that differs from its declaration here is
 * a conflicting declaration and stops the build, the model's and the
 * module's.
 */
#ifndef OVRIX_CONTROL_HOST_H
#define OVRIX_CONTROL_HOST_H

#ifdef __cplusplus
#include "port/kernel.h"
#else
#include <linux/types.h>
#endif

#include "capture/probes.h"
#include "capture/settings.h"

#ifdef __cplusplus
extern "C" {
#endif

struct inode;
struct file;
struct vm_area_struct;
struct device;
struct kernel_param;

/*
 * Load and unload (control/module.cpp). The load returns 0 or a negative
 * error number and leaves nothing behind when it fails. The kernel names
 * the module frame's own functions init_module and cleanup_module, hence
 * the prefix.
 */
int ovrix_init_module(void);
void ovrix_cleanup_module(void);

/* The file operations of the per-CPU devices /dev/ovrixN
 * (control/registry.cpp, mmap.cpp, ioctl.cpp). */
int ppm_open(struct inode *inode, struct file *filp);
int ppm_release(struct inode *inode, struct file *filp);
int ppm_mmap(struct file *filp, struct vm_area_struct *vma);
long ppm_ioctl(struct file *filp, unsigned int cmd, unsigned long arg);

/* The device class's node callback, installed by the load: the nodes' mode. */
char *ppm_devnode(const struct device *dev, u16 *mode);

/*
 * The module's parameters besides verbose (capture/settings.h), and the
 * setter of the buffer size (control/params.cpp).
 */
/* Cap on registered consumers. */
extern unsigned int max_consumers;
/* Size of each per-CPU data buffer of consumers created from now on. */
extern unsigned long g_buffer_bytes_dim;
/* Setter of g_buffer_bytes_dim: powers of two from 16384 up to 2^31. */
int set_g_buffer_bytes_dim(const char *val, const struct kernel_param *kp);
/*
 * compat_syscalls, read-only: the system calls of 32-bit programs (and on
 * x86-64 the ia32 and x32 calls) seen since the load, which produce no
 * event. The getter prints the sum of the CPUs' counts ("%llu\n") into
 * the kernel's page-sized buffer; the setter refuses every value (a load
 * that names the parameter fails with -EPERM and a message).
 */
int get_compat_syscalls(char *buffer, const struct kernel_param *kp);
int set_compat_syscalls(const char *val, const struct kernel_param *kp);

#ifdef __cplusplus
}

// The parameters' values in a freshly loaded image (verbose: off).
constexpr unsigned long BUFFER_BYTES_DIM_DEFAULT = 8388608;
constexpr unsigned int MAX_CONSUMERS_DEFAULT = 5;
#endif

#endif /* OVRIX_CONTROL_HOST_H */
