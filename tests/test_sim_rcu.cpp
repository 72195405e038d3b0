// RCU and the mutex of the kernel model: grace periods wait for the readers
// in progress, threads come and go as readers, and sleeping where the
// kernel forbids it, or using a mutex outside mutex_init and mutex_destroy,
// is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "port/kernel.h"
#include "platform/sim/sim.h"

namespace {

using namespace std::chrono_literals;

struct GracePeriod {
	const char* name;
	void (*wait)();
};

TEST(SimRcu, GracePeriodsWaitForTheReaderInProgress)
{
	const GracePeriod flavours[] = {
		{"synchronize_rcu", synchronize_rcu},
		{"synchronize_rcu_tasks_trace", synchronize_rcu_tasks_trace},
	};
	for (const GracePeriod& gp : flavours) {
		std::atomic<bool> reading{false};
		std::atomic<bool> leave{false};
		std::atomic<bool> waited{false};
		std::thread reader([&] {
			rcu_read_lock();
			reading = true;
			while (!leave)
				std::this_thread::sleep_for(1ms);
			rcu_read_unlock();
		});
		while (!reading)
			std::this_thread::yield();

		std::thread writer([&] {
			gp.wait();
			waited = true;
		});
		std::this_thread::sleep_for(100ms);
		EXPECT_FALSE(waited) << gp.name << " returned while a reader was inside its section";

		leave = true;
		reader.join();
		writer.join();
		EXPECT_TRUE(waited) << gp.name;
	}
}

TEST(SimRcu, ThreadsThatExitLeaveNoReaderBehind)
{
	std::vector<std::thread> threads;
	for (int i = 0; i < 16; ++i)
		threads.emplace_back([] {
			for (int n = 0; n < 100; ++n) {
				rcu_read_lock();
				rcu_read_lock(); // nested sections
				rcu_read_unlock();
				rcu_read_unlock();
			}
		});
	for (auto& t : threads)
		t.join();

	auto done = std::async(std::launch::async, [] { synchronize_rcu(); });
	EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

TEST(SimRcu, SleepingInsideAReadSectionIsReportedAsABug)
{
	sim::boot();
	mutex m = {};
	mutex_init(&m);
	mutex_lock(&m);
	mutex_unlock(&m);
	EXPECT_TRUE(sim::log_matching("BUG:").empty());

	{
		// The model would end the test; the kernel logs and goes on.
		sim::LogOnlyContextViolations log_only;
		rcu_read_lock();
		EXPECT_EQ(sim::rcu_read_depth(), 1);
		mutex_lock(&m);
		mutex_unlock(&m);
		rcu_read_unlock();
	}

	auto bug = sim::log_matching("BUG: sleeping function called from invalid context at mutex_lock");
	ASSERT_EQ(bug.size(), 1u);
	EXPECT_EQ(bug[0].level, sim::LogLevel::error);
	mutex_destroy(&m);
}

// A mutex lives in its owner's memory and serves between mutex_init and
// mutex_destroy; a use outside that span is reported, as the kernel's mutex
// debugging reports it.
TEST(SimMutex, UseOutsideInitAndDestroyIsReported)
{
	sim::boot();
	static_assert(sizeof(mutex) == MUTEX_BYTES && alignof(mutex) == MUTEX_ALIGN);
	mutex m = {};
	auto reported = [] { return sim::log_matching("DEBUG_LOCKS_WARN_ON(lock->magic != lock)").size(); };

	mutex_lock(&m);
	mutex_unlock(&m);
	EXPECT_EQ(reported(), 2u) << "before mutex_init";

	mutex_init(&m);
	mutex_lock(&m);
	mutex_unlock(&m);
	mutex_destroy(&m);
	EXPECT_EQ(reported(), 2u) << "between mutex_init and mutex_destroy";

	mutex_lock(&m);
	mutex_unlock(&m);
	EXPECT_EQ(reported(), 4u) << "after mutex_destroy";

	mutex_init(&m); // again, on a mutex nobody holds
	mutex_lock(&m);
	mutex_unlock(&m);
	EXPECT_EQ(reported(), 4u) << "after a second mutex_init";
	mutex_destroy(&m);
}

} // namespace
