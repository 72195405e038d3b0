/*
 * The types the port's tables name: the kernel objects, opaque on both sides
 * of the port, and the plain records that a port call fills in.
 *
 * Read by the core (C++, after port/types.h) and by the Linux glue (C, after
 * <linux/types.h>), so everything here is valid in both languages and made
 * of the types both have: u8..u64, s8..s64, bool, size_t. In C the objects
 * are the kernel's own structures; in C++ they stay incomplete (the model
 * defines its own).
 */
#ifndef OVRIX_PORT_RECORDS_H
#define OVRIX_PORT_RECORDS_H

struct task_struct;
struct pt_regs;
struct linux_binprm;
struct mm_struct;
struct pid;
struct pid_namespace;
struct file;
struct inode;
struct cdev;
struct class_; /* the kernel's struct class, under a name C++ can spell */
struct device;
struct file_operations;
struct vm_area_struct;
struct socket;
struct tracepoint;
struct mutex;
struct kernel_param;

/* A device number: major << MINORBITS | minor (the kernel's dev_t). */
typedef u32 devnum_t;

#endif /* OVRIX_PORT_RECORDS_H */
