/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/*
 * The port as the C glue implements it: one C prototype for every port
 * function of the headers in port/ (the C++ side names it without
 * the "ovrix_" prefix and binds it to this symbol with OVRIX_PORT) and the
 * constants both sides must agree on. The core's entry points that the
 * module frame calls or installs are the core's own header's
 * (control/host.h).
 *
 * Included by every glue file (C, after the kernel headers it needs) and by
 * port_check.cpp (C++, after port/kernel.h), which checks at compile time
 * that each prototype here has exactly the type of its port declaration. In
 * C the fixed-width types are the kernel's; in C++ they are the port's.
 */
#ifndef OVRIX_PLATFORM_LINUX_GLUE_H
#define OVRIX_PLATFORM_LINUX_GLUE_H

#ifdef __cplusplus
extern "C" {
#else
#include <linux/types.h>
#include <linux/ktime.h> /* enum tk_offsets */
#include <linux/pid.h> /* enum pid_type */

/*
 * Glue functions that a probe hit calls go into the core's event-path
 * section (OVRIX_EVENT_PATH of port/types.h), next to their
 * callers, and are not patched for function tracing, like the core.
 */
#define OVRIX_EVENT_PATH notrace __section(".text.ovrix_event")
#endif

/* Constants of the port, checked against the kernel's in the C glue and
 * against the port's in port_check.cpp. */
#define OVRIX_ABI_PAGE_SIZE 4096
#define OVRIX_ABI_PAGE_SHIFT 12
#define OVRIX_ABI_MINORBITS 20
#define OVRIX_ABI_NR_CPUS 512 /* the core's bound on CPU numbers */
#define OVRIX_ABI_GFP_KERNEL 0x1 /* the port's own allocation flag codes */
#define OVRIX_ABI_GFP_USER 0x2
#define OVRIX_ABI_TK_OFFS_REAL 0
#define OVRIX_ABI_TK_OFFS_BOOT 1
#define OVRIX_ABI_TK_OFFS_TAI 2
#define OVRIX_ABI_PIDTYPE_PID 0
#define OVRIX_ABI_PIDTYPE_TGID 1
#define OVRIX_ABI_MM_FILEPAGES 0
#define OVRIX_ABI_MM_ANONPAGES 1
#define OVRIX_ABI_MM_SWAPENTS 2
#define OVRIX_ABI_MM_SHMEMPAGES 3
#define OVRIX_ABI_AF_UNIX 1
#define OVRIX_ABI_AF_INET 2
#define OVRIX_ABI_AF_INET6 10

struct task_struct;
struct pt_regs;
struct mm_struct;
struct pid;
struct pid_namespace;
struct linux_binprm;
struct vm_area_struct;
struct file;
struct inode;
struct cdev;
struct class_; /* the port's name of the kernel's struct class */
struct device;
struct file_operations;
struct tracepoint;
struct socket;
struct mutex;
struct kernel_param;

/* --- cpu.h: CPUs and preemption (glue_cpu.c) --- */
unsigned int ovrix_nr_cpu_ids(void);
bool ovrix_cpu_possible(unsigned int cpu);
bool ovrix_cpu_online(unsigned int cpu);
unsigned int ovrix_num_possible_cpus(void);
unsigned int ovrix_smp_processor_id(void);
void ovrix_preempt_disable(void);
void ovrix_preempt_enable(void);

/* --- memory.h: allocators and mappings (glue_memory.c) --- */
void *ovrix_vmalloc(unsigned long size);
void ovrix_vfree(const void *addr);
unsigned long ovrix_vmalloc_to_pfn(const void *addr);
unsigned long ovrix___get_free_pages(unsigned int gfp, unsigned int order);
void ovrix_free_pages(unsigned long addr, unsigned int order);
void *ovrix_kmalloc(size_t size, unsigned int gfp);
void ovrix_kfree(const void *p);
void *ovrix_alloc_percpu_bytes(size_t size, size_t align);
void ovrix_free_percpu(void *area);
void *ovrix_per_cpu_ptr_bytes(void *area, unsigned int cpu);
unsigned long ovrix_vma_start(const struct vm_area_struct *vma);
unsigned long ovrix_vma_end(const struct vm_area_struct *vma);
unsigned long ovrix_vma_pgoff(const struct vm_area_struct *vma);
bool ovrix_vma_is_writable(const struct vm_area_struct *vma);
unsigned long ovrix_vma_flags(const struct vm_area_struct *vma);
void ovrix_vma_forbid_write(struct vm_area_struct *vma);
int ovrix_remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
			  unsigned long size);

/* --- string.h (glue_string.c) --- */
long ovrix_sized_strscpy(char *dst, const char *src, size_t size);

/* --- uaccess.h: user memory (glue_uaccess.c) --- */
void ovrix_pagefault_disable(void);
void ovrix_pagefault_enable(void);
bool ovrix_access_ok(u64 addr, u64 n);
void ovrix___check_object_size(const void *ptr, unsigned long n, bool to_user);
unsigned long ovrix___arch_copy_from_user(void *dst, u64 src, unsigned long n);
unsigned long ovrix_copy_to_user(u64 dst, const void *src, unsigned long n);
unsigned long ovrix_copy_from_user(void *dst, u64 src, unsigned long n);
int ovrix_put_user_u64(u64 value, u64 dst);

/* --- time.h (glue_time.c) --- */
u64 ovrix_ktime_get_with_offset(enum tk_offsets offs);

/* --- task.h: tasks, registers, pid namespaces, signals (glue_task.c) --- */
struct task_struct *ovrix_get_current(void);
s32 ovrix_task_pid_nr(const struct task_struct *task);
bool ovrix_is_compat_task(void);
void ovrix_syscall_get_arguments(const struct pt_regs *regs, u64 args[6]);
s64 ovrix_regs_return_value(const struct pt_regs *regs);
s32 ovrix_syscall_get_nr(const struct pt_regs *regs);
s32 ovrix_task_tgid_nr(const struct task_struct *task);
bool ovrix_task_is_kthread(const struct task_struct *task);
bool ovrix_task_is_exiting(const struct task_struct *task);
s32 ovrix_task_exit_code(const struct task_struct *task);
u64 ovrix_task_maj_flt(const struct task_struct *task);
u64 ovrix_task_min_flt(const struct task_struct *task);
struct task_struct *ovrix_task_real_parent(const struct task_struct *task);
bool ovrix_task_has_children(const struct task_struct *task);
struct task_struct *ovrix_task_next_thread(const struct task_struct *task, const struct task_struct *pos);
bool ovrix_task_signal_has_child_subreaper(const struct task_struct *task);
bool ovrix_task_signal_is_child_subreaper(const struct task_struct *task);
const struct task_struct *ovrix_init_task_ptr(void);
void ovrix_task_cputime_adjusted(const struct task_struct *task, u64 *utime, u64 *stime);
void ovrix_for_each_process_thread(void (*visit)(struct task_struct *task, void *data), void *data);
struct mm_struct *ovrix_task_mm(const struct task_struct *task);
long ovrix_mm_total_vm(const struct mm_struct *mm);
long ovrix_get_mm_counter(const struct mm_struct *mm, int member);
struct pid_namespace *ovrix_task_active_pid_ns(const struct task_struct *task);
struct task_struct *ovrix_pid_ns_child_reaper(const struct pid_namespace *ns);
unsigned int ovrix_task_pid_level(const struct task_struct *task);
struct pid_namespace *ovrix_init_pid_ns_ptr(void);
struct pid *ovrix_find_pid_ns(int nr, struct pid_namespace *ns);
struct task_struct *ovrix_pid_task(struct pid *p, enum pid_type type);
struct pid_namespace *ovrix_pid_deepest_ns(const struct pid *p);
s32 ovrix___task_pid_nr_ns(const struct task_struct *task, enum pid_type type, struct pid_namespace *ns);
s32 ovrix_siginfo_pid(const void *info);
s32 ovrix_siginfo_code(const void *info);

/* --- log.h (glue_log.c) --- */
#ifdef __cplusplus
int ovrix__printk(const char *fmt, ...); /* attributes are no part of the type */
#else
__printf(1, 2) int ovrix__printk(const char *fmt, ...);
#endif

/* --- net.h: sockets (glue_net.c) --- */
struct socket *ovrix_sockfd_lookup(int fd, int *err);
void ovrix_sockfd_put(struct socket *sock);
bool ovrix_sock_has_sk(const struct socket *sock);
int ovrix_sock_family(const struct socket *sock);
u16 ovrix_sock_local_port(const struct socket *sock);
u16 ovrix_sock_remote_port(const struct socket *sock);

/* --- sync.h: RCU and the mutex (glue_sync.c) --- */
void ovrix_rcu_read_lock(void);
void ovrix_rcu_read_unlock(void);
void ovrix_synchronize_rcu(void);
void ovrix_synchronize_rcu_tasks_trace(void);
void ovrix_mutex_lock(struct mutex *m);
void ovrix_mutex_unlock(struct mutex *m);
extern struct mutex g_consumer_mutex;

/* --- device.h: character devices, nodes, files (glue_device.c) --- */
int ovrix_alloc_chrdev_region(u32 *dev, unsigned int baseminor, unsigned int count, const char *name);
void ovrix_unregister_chrdev_region(u32 from, unsigned int count);
struct class_ *ovrix_class_create(const char *name);
void ovrix_class_destroy(struct class_ *cls);
void ovrix_class_set_devnode(struct class_ *cls, char *(*devnode)(const struct device *dev, u16 *mode));
struct cdev *ovrix_cdev_alloc_init(const struct file_operations *fops);
int ovrix_cdev_add(struct cdev *c, u32 dev, unsigned int count);
void ovrix_cdev_del(struct cdev *c);
struct device *ovrix_device_create_named(struct class_ *cls, u32 devt, const char *name);
void ovrix_device_destroy(struct class_ *cls, u32 devt);
void *ovrix_file_private_data(const struct file *f);
void ovrix_file_set_private_data(struct file *f, void *data);
unsigned int ovrix_file_minor(const struct file *f);
unsigned int ovrix_inode_minor(const struct inode *i);
extern const struct file_operations g_ppm_fops; /* module_main.c */

/* --- tracepoint.h (glue_tracepoint.c) --- */
const char *ovrix_tracepoint_name(const struct tracepoint *tp);
void ovrix_for_each_kernel_tracepoint(void (*fct)(struct tracepoint *tp, void *priv), void *priv);
int ovrix_tracepoint_probe_register(struct tracepoint *tp, void *probe, void *data);
int ovrix_tracepoint_probe_unregister(struct tracepoint *tp, void *probe, void *data);

/* --- param.h (glue_param.c) --- */
int ovrix_kstrtoull(const char *s, unsigned int base, u64 *res);
int ovrix_param_set_ulong(const char *val, const struct kernel_param *kp);

#ifdef __cplusplus
}
#endif

#endif /* OVRIX_PLATFORM_LINUX_GLUE_H */
