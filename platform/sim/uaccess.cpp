// User memory of the kernel model: the test's own memory, read and written
// through a copy that turns a fault into a short count, as the kernel does.
#include "port/kernel.h"
#include "platform/sim/sim.h"
#include "platform/sim/state.h"

#include <signal.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cstring>
#include <functional>
#include <mutex>

namespace {

// Highest user address of the model's processes (x86-64 47-bit user space).
constexpr u64 kTaskSize = (1ULL << 47) - PAGE_SIZE;

thread_local int t_pagefault_disabled = 0;

// An interrupt a test has armed: it runs once, inside the next user copy
// of the event path, on whichever thread makes that copy.
std::atomic<bool> g_interrupt_armed{false};
thread_local uint64_t t_user_copies = 0;
std::mutex g_interrupt_mutex;
std::function<void()> g_interrupt;

__attribute__((noinline)) void take_interrupt()
{
	std::function<void()> fn;
	{
		std::lock_guard<std::mutex> lock(g_interrupt_mutex);
		if (!g_interrupt_armed.load(std::memory_order_relaxed))
			return;
		g_interrupt_armed.store(false, std::memory_order_relaxed);
		fn.swap(g_interrupt);
	}
	if (fn)
		fn();
}

} // namespace

namespace sim {

uint64_t user_copies_made() { return t_user_copies; }

void interrupt_next_user_copy(std::function<void()> fn)
{
	std::lock_guard<std::mutex> lock(g_interrupt_mutex);
	g_interrupt = std::move(fn);
	g_interrupt_armed.store(true, std::memory_order_release);
}

} // namespace sim

namespace sim::detail {

void reset_user_copy_interrupt()
{
	std::lock_guard<std::mutex> lock(g_interrupt_mutex);
	g_interrupt_armed.store(false, std::memory_order_relaxed);
	g_interrupt = nullptr;
}

} // namespace sim::detail

#if defined(__x86_64__)
extern "C" unsigned long ovrix_sim_fault_copy(void* dst, const void* src, unsigned long n);
extern "C" char ovrix_sim_fault_copy_insn[];
extern "C" char ovrix_sim_fault_copy_fixup[];

namespace {

struct sigaction g_previous_segv;
struct sigaction g_previous_bus;

void on_fault(int sig, siginfo_t* info, void* uctx)
{
	auto* uc = static_cast<ucontext_t*>(uctx);
	greg_t& rip = uc->uc_mcontext.gregs[REG_RIP];
	if (rip == greg_t(reinterpret_cast<uintptr_t>(ovrix_sim_fault_copy_insn))) {
		rip = greg_t(reinterpret_cast<uintptr_t>(ovrix_sim_fault_copy_fixup));
		return;
	}
	// Not ours: hand the fault to whoever handled it before, or die of it.
	const struct sigaction& prev = sig == SIGSEGV ? g_previous_segv : g_previous_bus;
	if (prev.sa_flags & SA_SIGINFO) {
		if (prev.sa_sigaction) {
			prev.sa_sigaction(sig, info, uctx);
			return;
		}
	} else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
		prev.sa_handler(sig);
		return;
	}
	signal(sig, SIG_DFL);
}

__attribute__((constructor)) void install_fault_handler()
{
	struct sigaction sa {};
	sa.sa_sigaction = on_fault;
	sa.sa_flags = SA_SIGINFO | SA_NODEFER;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGSEGV, &sa, &g_previous_segv);
	sigaction(SIGBUS, &sa, &g_previous_bus);
}

unsigned long fault_safe_copy(void* dst, const void* src, unsigned long n)
{
	return ovrix_sim_fault_copy(dst, src, n);
}

} // namespace
#else
namespace {
// Other hosts: the kernel's own checked read of the process's memory.
unsigned long fault_safe_copy(void* dst, const void* src, unsigned long n)
{
	iovec local{dst, n};
	iovec remote{const_cast<void*>(src), n};
	ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
	return got < 0 ? n : n - static_cast<unsigned long>(got);
}
} // namespace
#endif

extern "C" {

void pagefault_disable() { ++t_pagefault_disabled; }
void pagefault_enable()
{
	assert(t_pagefault_disabled > 0);
	--t_pagefault_disabled;
}

bool access_ok(u64 addr, u64 n)
{
	return addr <= kTaskSize && n <= kTaskSize - addr;
}

void __check_object_size(const void* ptr, unsigned long n, bool)
{
	assert(ptr || n == 0);
	(void)ptr;
	(void)n;
}

} // extern "C"

namespace {

// The checked copies may fault a page in, and so sleep, unless page faults
// are disabled (the kernel's might_fault).
void might_fault(const char* where)
{
	if (t_pagefault_disabled == 0)
		sim::detail::might_sleep(where);
}

// The raw copy is made only inside the event path's user-access window,
// page faults disabled: a missing page must make it fail, never sleep.
void check_pagefaults_disabled(const char* where)
{
	if (t_pagefault_disabled == 0)
		sim::detail::context_violation(where, "was called with page faults enabled");
}

} // namespace

extern "C" {

unsigned long __arch_copy_from_user(void* dst, u64 src, unsigned long n)
{
	check_pagefaults_disabled("__arch_copy_from_user");
	++t_user_copies;
	if (__builtin_expect(g_interrupt_armed.load(std::memory_order_relaxed), 0))
		take_interrupt();
	return fault_safe_copy(dst, reinterpret_cast<const void*>(src), n);
}

unsigned long copy_from_user(void* dst, u64 src, unsigned long n)
{
	might_fault("copy_from_user");
	if (!access_ok(src, n))
		return n;
	return fault_safe_copy(dst, reinterpret_cast<const void*>(src), n);
}

unsigned long copy_to_user(u64 dst, const void* src, unsigned long n)
{
	might_fault("copy_to_user");
	if (!access_ok(dst, n))
		return n;
	return fault_safe_copy(reinterpret_cast<void*>(dst), src, n);
}

int put_user_u64(u64 value, u64 dst)
{
	might_fault("put_user_u64");
	if (!access_ok(dst, sizeof(value)))
		return -EFAULT;
	return fault_safe_copy(reinterpret_cast<void*>(dst), &value, sizeof(value)) ? -EFAULT : 0;
}

} // extern "C"
