// The kernel's context rules in the model: each service that may sleep,
// called with preemption off, inside an RCU read-side section or from a
// probe, ends the test with a message naming it; the raw user copy needs
// page faults disabled wherever it runs. The same calls in process context,
// and the checked copies with page faults disabled, are allowed.
#include <gtest/gtest.h>

#include <string>

#include "platform/sim/sim.h"
#include "port/kernel.h"

namespace {

// Plays the user side of the copies: the calls take its address as an integer.
u64 g_user_word;
mutex g_mutex;

// Initializes the mutex on every call, so the function can be run repeatedly and in any context
// without depending on an earlier one.
void lock_a_mutex()
{
	mutex_init(&g_mutex);
	mutex_lock(&g_mutex);
	mutex_unlock(&g_mutex);
}
// GFP_KERNEL is what lets this allocation sleep. Like the helpers below, it frees at once, so the
// allowed case leaves nothing behind.
void sleeping_kmalloc() { kfree(kmalloc(64, GFP_KERNEL)); }
void sleeping_vmalloc() { vfree(vmalloc(PAGE_SIZE)); }
void sleeping_page() { free_pages(__get_free_pages(GFP_USER, 0), 0); }
void sleeping_percpu() { free_percpu(alloc_percpu_bytes(8, 8)); }
void wait_for_rcu() { synchronize_rcu(); }
void wait_for_rcu_tasks_trace() { synchronize_rcu_tasks_trace(); }
// The result is discarded, here and in the helpers below, because the subject is whether the call
// may be made, not what it copies.
void copy_a_word_to_user()
{
	const u64 value = 1;
	(void)copy_to_user(reinterpret_cast<u64>(&g_user_word), &value, sizeof(value));
}
void copy_a_word_from_user()
{
	u64 value;
	(void)copy_from_user(&value, reinterpret_cast<u64>(&g_user_word), sizeof(value));
}
void store_a_word_to_user() { (void)put_user_u64(1, reinterpret_cast<u64>(&g_user_word)); }
void raw_copy_from_user()
{
	u64 value;
	(void)__arch_copy_from_user(&value, reinterpret_cast<u64>(&g_user_word), sizeof(value));
}

using Call = void (*)();

// The contexts a call is made in.
void with_preemption_off(Call call)
{
	preempt_disable();
	// When the rule holds, the call ends the death test's child process here, and the line that
	// would restore the context is not reached.
	call();
	preempt_enable();
}

void in_rcu_reader(Call call)
{
	rcu_read_lock();
	call();
	rcu_read_unlock();
}

// Returns null if no tracepoint has the name. The walk offers only a callback with an untyped
// pointer, so the name and the result travel together in one structure.
tracepoint* find_tracepoint(const char* name)
{
	struct Search {
		const char* name;
		tracepoint* found;
	} search{name, nullptr};
	for_each_kernel_tracepoint(
		[](tracepoint* tp, void* priv) {
			auto* s = static_cast<Search*>(priv);
			if (std::string(s->name) == tracepoint_name(tp))
				s->found = tp;
		},
		&search);
	return search.found;
}

// The call under test arrives as the registration's data pointer. The parameters after it must
// match what sched_switch passes, since the probe is registered through an untyped pointer.
void probe_making_the_call(void* data, bool, task_struct*, task_struct*) { reinterpret_cast<Call>(data)(); }

// From a probe of sched_switch, as a filler would make it.
void in_probe(Call call)
{
	tracepoint* tp = find_tracepoint("sched_switch");
	// A failed assertion only returns from this function. Inside a death test the process then
	// survives, so the test fails rather than passing for the wrong reason.
	ASSERT_NE(tp, nullptr);
	void* probe = reinterpret_cast<void*>(probe_making_the_call);
	void* data = reinterpret_cast<void*>(call);
	ASSERT_EQ(tracepoint_probe_register(tp, probe, data), 0);
	task_struct* t = sim::new_task(700, 700, "switched");
	// Switching from the task to itself is enough to fire the tracepoint, which runs the probe and
	// with it the call.
	sim::context_switch(t, t);
	tracepoint_probe_unregister(tp, probe, data);
}

struct Context {
	const char* what;
	void (*run)(Call);
};
constexpr Context ATOMIC_CONTEXTS[] = {
	{"preemption off", with_preemption_off},
	{"RCU read side", in_rcu_reader},
	{"probe", in_probe},
};

struct SleepingCall {
	// It also forms the test's name, so it must be unique among the values and usable as an
	// identifier.
	const char* name; // as the violation names it
	Call call;
};

class SimContextRules : public ::testing::TestWithParam<SleepingCall> {
protected:
	void SetUp() override
	{
		// In this style the child starts the test binary afresh and runs the test up to the death
		// statement, instead of continuing from a fork of the running process.
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		sim::boot();
	}
};

TEST_P(SimContextRules, SleepingCallInAtomicContextEndsTheTest)
{
	const SleepingCall& k = GetParam();
	for (const Context& ctx : ATOMIC_CONTEXTS) {
		SCOPED_TRACE(ctx.what);
		// Each context runs in its own child process, so the parent's state stays untouched and
		// the loop can go on to the next context.
		EXPECT_DEATH(ctx.run(k.call), std::string("context violation: ") + k.name +
						      " may sleep and was called from atomic context");
	}
}

TEST_P(SimContextRules, SleepingCallInProcessContextIsAllowed)
{
	GetParam().call();
	// A violation would end the process. This also catches a complaint that was merely logged.
	EXPECT_TRUE(sim::log_matching("BUG:").empty());
}

INSTANTIATE_TEST_SUITE_P(, SimContextRules,
			 ::testing::Values(SleepingCall{"mutex_lock", lock_a_mutex}, SleepingCall{"kmalloc", sleeping_kmalloc},
					   SleepingCall{"vmalloc", sleeping_vmalloc},
					   SleepingCall{"__get_free_pages", sleeping_page},
					   SleepingCall{"alloc_percpu_bytes", sleeping_percpu},
					   SleepingCall{"synchronize_rcu", wait_for_rcu},
					   SleepingCall{"synchronize_rcu_tasks_trace", wait_for_rcu_tasks_trace},
					   SleepingCall{"copy_to_user", copy_a_word_to_user},
					   SleepingCall{"copy_from_user", copy_a_word_from_user},
					   SleepingCall{"put_user_u64", store_a_word_to_user}),
			 [](const ::testing::TestParamInfo<SleepingCall>& info) { return std::string(info.param.name); });

class SimUserCopyRules : public ::testing::Test {
protected:
	void SetUp() override
	{
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		sim::boot();
	}
};

// The raw copy differs from the checked ones: it is refused even in process context, where
// sleeping would be allowed.
TEST_F(SimUserCopyRules, RawCopyNeedsPageFaultsDisabledInAnyContext)
{
	EXPECT_DEATH(raw_copy_from_user(),
		     "context violation: __arch_copy_from_user was called with page faults enabled");
	EXPECT_DEATH(with_preemption_off(raw_copy_from_user),
		     "context violation: __arch_copy_from_user was called with page faults enabled");

	// The event path's form: page faults off inside the atomic section.
	g_user_word = 0x1234;
	u64 value = 0;
	preempt_disable();
	// Disabling page faults is what permits the copy; the surrounding preemption section alone was
	// refused above.
	pagefault_disable();
	EXPECT_EQ(__arch_copy_from_user(&value, reinterpret_cast<u64>(&g_user_word), sizeof(value)), 0u);
	pagefault_enable();
	preempt_enable();
	EXPECT_EQ(value, 0x1234u);
}

// With page faults disabled a checked copy cannot wait for a page, so it is allowed even inside an
// RCU read-side section, where the same call otherwise ends the test.
TEST_F(SimUserCopyRules, CheckedCopiesWithPageFaultsDisabledDoNotSleep)
{
	g_user_word = 0x5678;
	u64 value = 0;
	rcu_read_lock();
	pagefault_disable();
	EXPECT_EQ(copy_from_user(&value, reinterpret_cast<u64>(&g_user_word), sizeof(value)), 0u);
	// The store follows the read, so value must still be 0x5678 while the word itself ends up as
	// 7.
	EXPECT_EQ(put_user_u64(7, reinterpret_cast<u64>(&g_user_word)), 0);
	pagefault_enable();
	rcu_read_unlock();
	EXPECT_EQ(value, 0x5678u);
	EXPECT_EQ(g_user_word, 7u);
	EXPECT_TRUE(sim::log_matching("BUG:").empty());
}

} // namespace
