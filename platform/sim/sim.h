// The user-space kernel model: what tests, tools and benchmarks use to build
// a kernel for the module's core and drive it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/sim_task.h"
#include "platform/sim/sim_kernel.h"

namespace sim {

struct KernelConfig {
	unsigned possible_cpus = 4;
	unsigned online_cpus = 4; // CPUs 0 .. online_cpus - 1 start online
};

// Builds a fresh kernel: CPUs, an empty log, the real clock, the default
// tracepoints without probes, no devices, no allocation failure or
// interrupt armed, and a task list holding only the init process (every
// thread's current task is dropped; each thread gets a fresh default task
// on first use). A module a test left loaded is unloaded first (by force,
// with a warning on stderr, if files are still open: those files are not
// closed). Memory handed out earlier stays valid.
void boot(const KernelConfig& config = {});

// CPUs. Each real thread runs on one simulated CPU (0 until it says
// otherwise), so a test can run several CPUs on several threads.
unsigned possible_cpus();
void set_cpu_online(unsigned cpu, bool online);
void run_on_cpu(unsigned cpu);
unsigned running_cpu();
int preempt_count(); // of the calling thread

// The kernel's context rules: a service that may sleep (a mutex, a
// sleeping allocation, a grace period, a user copy with page faults
// enabled) called with preemption disabled or inside an RCU read-side
// section (where every probe runs), and a raw user copy
// (__arch_copy_from_user) made without pagefault_disable, end the program
// with a message that names the call, after the kernel's BUG lines where it
// has them. While a LogOnlyContextViolations exists they are only logged,
// as a kernel with atomic-sleep debugging does, for a test that provokes
// one to read what the kernel would print.
class LogOnlyContextViolations {
public:
	LogOnlyContextViolations();
	~LogOnlyContextViolations();
	LogOnlyContextViolations(const LogOnlyContextViolations&) = delete;
	LogOnlyContextViolations& operator=(const LogOnlyContextViolations&) = delete;
};

// Time: the real wall clock, or a clock the test sets and advances.
void set_clock(uint64_t wall_ns);
void advance_clock(uint64_t ns);
void use_real_clock();

// The kernel log.
enum class LogLevel { error = 3, info = 6, other = -1 };
struct LogLine {
	LogLevel level;
	std::string text; // without the level prefix and the newline
};
std::vector<LogLine> log();
void clear_log();
// Lines whose text contains `needle`.
std::vector<LogLine> log_matching(const std::string& needle);

// Memory the model hands out: live vmalloc bytes and areas, views of
// vmap_twice (for leak checks).
struct MemoryStats {
	uint64_t vmalloc_bytes = 0;
	uint64_t vmalloc_areas = 0;
	uint64_t vmap_views = 0;
	uint64_t pages = 0;
	uint64_t percpu_areas = 0;
	uint64_t kmalloc_blocks = 0;
};
MemoryStats memory_stats();

// A range of the model's user address space mapped from vmalloc pages, as a
// driver's mmap would map it (vm_insert_page fills it).
struct UserMapping {
	void* addr = nullptr;
	size_t length = 0;
};
// Reserves `length` bytes of address space and returns a vm area over it
// for a driver's mmap handler; `writable` is the mapping's requested write
// access, `shared` whether it was asked for with MAP_SHARED (else
// MAP_PRIVATE). unmap releases the range.
vm_area_struct* new_vma(size_t length, bool writable, unsigned long pgoff, bool shared = true);
void* vma_address(const vm_area_struct* vma);
void unmap(vm_area_struct* vma);
// Changes a mapping's protection the way mprotect would; returns 0 or -errno
// (-EACCES when the mapping may not become writable).
int mprotect_vma(vm_area_struct* vma, bool writable);

} // namespace sim
