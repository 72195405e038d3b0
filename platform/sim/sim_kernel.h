// The parts of the kernel model that drive the module as a whole: loading
// it, the tracepoints it attaches to, its devices and the files a consumer
// opens on them, allocation failures, and the events a workload makes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/sim_task.h"

struct file;
struct inode;
struct vm_area_struct;
struct linux_binprm;
struct module;

// File operations of a character device, as the kernel's: the owner module
// (held loaded while a file opened through them is open; null: none) and
// the four handlers the module uses. A null handler behaves as in the
// kernel: open and release succeed, mmap fails with -ENODEV, ioctl with
// -ENOTTY.
struct file_operations {
	module* owner = nullptr;
	int (*open)(inode* inode, file* filp) = nullptr;
	int (*release)(inode* inode, file* filp) = nullptr;
	int (*mmap)(file* filp, vm_area_struct* vma) = nullptr;
	long (*unlocked_ioctl)(file* filp, unsigned int cmd, unsigned long arg) = nullptr;
};

// A module parameter as its setter sees it: `arg` points at the variable.
struct kernel_param {
	void* arg = nullptr;
	const char* name = nullptr;
};

namespace sim {

// --- the module --------------------------------------------------------------

// Module parameters as given on the command line of a load; an empty value
// keeps the default. g_buffer_bytes_dim goes through the module's setter.
struct ModuleParams {
	std::string verbose;            // "1", "0", "y", "n"
	std::string max_consumers;      // decimal
	std::string g_buffer_bytes_dim; // decimal
};

// Loads the module: resets the parameters to the values a fresh module
// image has, sets the given ones in the order verbose, max_consumers,
// g_buffer_bytes_dim with the kernel's parsers (bool: y/n/1/0/on/off...;
// uint: kstrtouint base 0; g_buffer_bytes_dim: the module's setter), then
// runs its init function. A refused parameter fails the load with the
// setter's error before init runs, after the kernel's own log line
// "ovrix: `<value>' invalid for parameter `<name>'". Returns 0, -EEXIST when
// already loaded, or the negative error of the failing step.
int load_module(const ModuleParams& params = {});
// Unloads: -ENOENT when not loaded, -EBUSY while a device file (or a
// mapping of one) is open, else runs the module's exit function and
// returns 0.
int unload_module();
bool module_loaded();
// An unload by force (rmmod -f): runs the module's exit function even while
// device files or mappings are open; those files stay open and belong to
// the unloaded image. -ENOENT when not loaded.
int force_unload_module();
// Writes a parameter while the module is loaded, as through sysfs: only
// g_buffer_bytes_dim is writable (0644; verbose, max_consumers and
// compat_syscalls are 0444); returns the setter's result,
// -EACCES for the read-only ones, -ENOENT for an unknown name or when the
// module is not loaded.
int write_param(const std::string& name, const std::string& value);
// Reads a parameter back as the kernel's formatter prints it, without the
// trailing newline: "Y"/"N", "%u", "%lu", compat_syscalls through the
// module's getter ("%llu"); "" when not loaded or unknown.
std::string read_param(const std::string& name);

// --- tracepoints ---------------------------------------------------------------

// The kernel's tracepoints are those of a real kernel by default
// (sys_enter, sys_exit, sched_process_exit, sched_switch, signal_deliver,
// sched_process_fork, sched_process_exec, and irq_handler_entry,
// sched_wakeup, signal_generate, module_load, which the module does not
// use), listed in that kernel's order. A test can build a kernel without
// one (before loading; boot brings it back). A name the model does not
// have aborts the program.
void remove_tracepoint(const std::string& name);
// Number of probes registered on a tracepoint.
int probes_on(const std::string& name);
// The next registration of a probe on this tracepoint fails with -ENOMEM.
void fail_next_probe_registration(const std::string& name);
// Nesting depth of the calling thread's RCU read-side sections (probes run
// at depth 1 or more).
int rcu_read_depth();
// Grace-period waits (synchronize_rcu, synchronize_rcu_tasks_trace,
// tracepoint_synchronize_unregister) made so far by any thread.
uint64_t grace_period_waits();

// --- devices and files ---------------------------------------------------------

// The file operations that cdev_alloc_init gives every character device
// it makes, as the module's glue does: the module's own (its open, release,
// mmap and ioctl handlers, the module as owner). A test of the model's
// devices installs those of a driver of its own instead; boot puts the
// module's back.
void install_file_operations(const file_operations* fops);

struct DeviceNode {
	std::string name; // "ovrix0"
	unsigned major = 0;
	unsigned minor = 0;
	uint16_t mode = 0; // as set by the class's devnode callback
};
std::vector<DeviceNode> device_nodes();
// Runs `fn` on the creating thread each time a device node appears (as
// udev would learn of it), right after device_create_named made it; null
// removes it. Boot removes it.
void on_device_node(std::function<void(const DeviceNode&)> fn);
// Device numbers currently reserved by alloc_chrdev_region.
unsigned reserved_device_numbers();
bool device_class_exists(const std::string& name);

// Opens /dev/<name> ("ovrix0" or "/dev/ovrix0") as the current task:
// finds the character device behind the node's number, takes a reference
// on the owner module, makes a file whose inode carries the node's device
// number and calls the open handler on this thread. Returns 0 and the file,
// or the open handler's negative error (the file is then freed), -ENOENT
// when there is no such node, -ENXIO when its character device is gone or
// its module is unloading.
int open_device(const std::string& name, file** out);
// Another reference to an open file (a descriptor inherited or passed to
// another task); the release handler runs when the last one is closed.
file* get_file(file* f);
// Drops one reference; returns the release handler's result when it ran
// (on this thread, as its current task), else 0.
int close_file(file* f);
// The minor number of an inode's device number (the kernel's iminor): what
// an open handler sees of the node it was called for.
unsigned inode_minor(const inode* ino);
// The file's unlocked_ioctl handler; -ENOTTY without one.
long ioctl(file* f, unsigned int cmd, unsigned long arg);
// Maps `length` bytes (rounded up to pages) of the file at page offset
// `pgoff`, shared (MAP_PRIVATE when not `shared`), readable and (if
// `writable`) writable, as mmap(2) would:
// reserves the address space, calls the mmap handler with a vm area over
// it, and undoes the mapping when the handler fails. Returns 0 and the
// address, or the mmap handler's negative error (-EINVAL for length 0,
// -ENODEV without a handler). The mapping holds a file reference until
// munmap_file, so the release handler may run there.
int mmap_file(file* f, size_t length, bool writable, unsigned long pgoff, void** addr, bool shared = true);
// Unmaps a whole mapping by its start address; -EINVAL when none starts there.
int munmap_file(void* addr);
// mprotect(2) of a whole mapping: -EACCES when it may not become writable
// (the driver called vma_forbid_write), -ENOMEM when no mapping starts at
// `addr`.
int mprotect_mapping(void* addr, bool writable);

// --- allocation failures -------------------------------------------------------

// Requests that can be made to fail, and how they fail: vmalloc, vmalloc_user
// and vmalloc_user_mayfail, counted as one kind (null),
// __get_free_pages (0), kmalloc (null), alloc_percpu_bytes (null),
// alloc_chrdev_region (-ENOMEM), class_create (null), cdev_add (-ENOMEM;
// cdev_alloc_init itself never fails), device_create_named (null),
// vmap_twice (null).
enum class Alloc { vmalloc, pages, kmalloc, percpu, chrdev_region, device_class, cdev, device, vmap };
// The nth next request of that kind fails (1: the very next one). Each call
// arms one more failure, counted from that call on.
void fail_allocation(Alloc kind, int nth = 1);
void clear_allocation_failures();

// --- what a workload does ------------------------------------------------------

// A system call of the current task on the calling thread's CPU: sys_enter
// with the registers and the number, then sys_exit with the return value in
// regs[0]. Returns `ret`.
int64_t syscall(int32_t nr, const uint64_t (&args)[6], int64_t ret);
void sys_enter(pt_regs* regs, long id);
void sys_exit(pt_regs* regs, long ret);
// A context switch on the calling thread's CPU: fires sched_switch(preempt,
// prev, next) while `prev` is still current, then `next` becomes current.
void context_switch(task_struct* prev, task_struct* next, bool preempt = false);
// Delivery of signal `sig` to the current task; `info` may be a real
// siginfo or one of the kernel's special values (0, 1: no siginfo).
void signal_deliver(int sig, const siginfo* info);
void signal_deliver_special(int sig, uintptr_t special);
// The current task exits with `exit_code` (the wait status word): sets its
// exit_code and PF_EXITING, then fires sched_process_exit(task).
void process_exit(int32_t exit_code);
// The current task forks `child`; sched_process_fork(current, child) fires
// in the parent. The family links are the test's (add_child, add_thread).
void process_fork(task_struct* child);
// The current task executes a program: sched_process_exec(current, its
// pid, bprm).
void process_exec(linux_binprm* bprm);

// Runs `fn` once, from inside the next __arch_copy_from_user (the event
// path's user copy) on any thread, before it copies: an interrupt that
// arrives while an event is being written. Arming again replaces `fn`.
void interrupt_next_user_copy(std::function<void()> fn);
// The event path's user copies (__arch_copy_from_user) the calling thread
// has made since it started: what a bounded walk of user memory is
// measured by.
uint64_t user_copies_made();

} // namespace sim
