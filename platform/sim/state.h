// State shared by the model's sources.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "port/kernel.h"
#include "platform/sim/sim_kernel.h"

namespace sim::detail {

constexpr unsigned kMaxCpus = 64;

struct CpuState {
	unsigned possible = 4;
	std::atomic<bool> online[kMaxCpus] = {};
};

CpuState& cpus();

// The module image: a reference count that open device files hold (through
// their file operations' owner), and a going bit set while it unloads, which
// makes every further reference fail.
constexpr int kModuleGoing = 1 << 30;
bool try_module_get(module* mod, unsigned* image);
void module_put(module* mod, unsigned image);
// The module that owns the module's devices' file operations (device.cpp).
extern ::module g_ovrix_module;

// True when this request of `kind` is one a test asked to fail.
bool allocation_fails(Alloc kind);

// The kernel's context rules (context.cpp). Atomic context: preemption
// disabled or an RCU read-side section.
bool in_atomic_context();
// A call that breaks a context rule: `call` and how it broke it are
// reported on stderr, and the program ends unless a test holds a
// sim::LogOnlyContextViolations.
void context_violation(const char* call, const char* rule);
// The kernel's might_sleep check: a sleeping service called in atomic
// context logs a BUG line, as a kernel with atomic-sleep debugging does,
// and is a context violation.
void might_sleep(const char* where);
int rcu_depth();
// Frees `p` (allocated with malloc) once every RCU reader that might still
// see it has finished: after the next complete grace period.
void free_after_grace_period(void* p);

// The port's references not dropped yet (sim::references_held), counted
// where the port takes and drops them.
struct HeldReferenceCounts {
	std::atomic<long> files{0};
	std::atomic<long> sockets{0};
	std::atomic<long> tasks{0};
};
inline HeldReferenceCounts g_held_references;

// Drops one reference on an open file, ending the program when none is left
// (a use after free in the kernel). fput is this and its count.
void drop_file_reference(file* f, const char* who);

// Resets of each part of the model, in the order boot runs them.
void reset_module();
void reset_tracepoints();
void reset_devices();
void reset_allocation_failures();
void reset_user_copy_interrupt();
void reset_tasks();
// The process facts' part of the tasks' reset (reset_tasks calls it).
void reset_process_facts();
void reset_event_log_ratelimit();

} // namespace sim::detail

// A file and its inode, as the open of a device node creates them. The
// file holds a reference on the character device and on the owner module
// of its operations until its last reference is dropped.
struct inode {
	devnum_t i_rdev = 0;
	struct cdev* i_cdev = nullptr;
};

struct file {
	const file_operations* f_op = nullptr;
	inode f_inode;
	void* private_data = nullptr;
	std::atomic<long> f_count{1};
	unsigned module_image = 0; // of the owner module's reference
	sim_file_node node;        // a task's open file (install_open_file)
};
