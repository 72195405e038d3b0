// Tasks of the kernel model as the module reads them: the task list walk,
// thread groups, parents, and pid numbers in nested namespaces.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "port/kernel.h"
#include "platform/sim/sim.h"

namespace {

std::vector<int32_t> walk()
{
	std::vector<int32_t> pids;
	rcu_read_lock();
	for_each_process_thread([](task_struct* t, void* d) { static_cast<std::vector<int32_t>*>(d)->push_back(task_pid_nr(t)); },
				&pids);
	rcu_read_unlock();
	return pids;
}

TEST(SimTasks, TheWalkVisitsProcessesInCreationOrderAndThreadsInThreadOrder)
{
	sim::boot();
	task_struct* a = sim::new_task(100, 100, "a");
	task_struct* b = sim::new_task(200, 200, "b");
	task_struct* a2 = sim::new_task(102, 100, "a-thread");
	task_struct* gone = sim::new_task(300, 300, "gone");
	task_struct* a1 = sim::new_task(101, 100, "a-thread");
	sim::new_kthread(2, "kthreadd");
	sim::add_thread(a, a2);
	sim::add_thread(a, a1);
	sim::remove_task(gone);
	(void)b;

	EXPECT_EQ(walk(), (std::vector<int32_t>{1, 100, 102, 101, 200, 2})) << "init first, the idle task never";

	// A thread that appears in a test's own thread is on the list as well,
	// and leaves it when its thread exits.
	int32_t seen_tid = 0;
	std::thread worker([&] {
		seen_tid = task_pid_nr(get_current());
		EXPECT_EQ(walk().back(), seen_tid);
	});
	worker.join();
	EXPECT_EQ(walk().back(), 2);
}

TEST(SimTasks, ThreadsShareTheirLeadersProcessFacts)
{
	sim::boot();
	task_struct* parent = sim::new_task(10, 10, "parent");
	task_struct* leader = sim::new_task(20, 20, "leader");
	task_struct* thread = sim::new_task(21, 99, "thread");
	sim::add_child(parent, leader);
	sim::add_thread(leader, thread);
	leader->has_child_subreaper = true;

	EXPECT_EQ(task_tgid_nr(thread), 20);
	EXPECT_EQ(task_mm(thread), task_mm(leader));
	EXPECT_EQ(task_real_parent(thread), parent);
	EXPECT_TRUE(task_signal_has_child_subreaper(thread));
	EXPECT_FALSE(task_signal_is_child_subreaper(thread));
	EXPECT_TRUE(task_has_children(parent));
	EXPECT_FALSE(task_has_children(leader));

	std::vector<task_struct*> threads;
	for (task_struct* t = task_next_thread(thread, nullptr); t; t = task_next_thread(thread, t))
		threads.push_back(t);
	EXPECT_EQ(threads, (std::vector<task_struct*>{leader, thread}));

	// Every task has a parent chain that ends at the idle task.
	task_struct* init = sim::init_process();
	EXPECT_EQ(task_real_parent(parent), init);
	EXPECT_EQ(task_real_parent(init), init_task_ptr());
	EXPECT_EQ(task_pid_nr(init_task_ptr()), 0);
	EXPECT_TRUE(task_is_kthread(init_task_ptr()));
	EXPECT_EQ(task_mm(sim::new_kthread(3)), nullptr);
}

TEST(SimTasks, PidNumbersDependOnTheNamespaceTheyAreReadIn)
{
	sim::boot();
	pid_namespace* init_ns = init_pid_ns_ptr();
	pid_namespace* outer = sim::new_pid_ns(init_ns);
	pid_namespace* inner = sim::new_pid_ns(outer);
	task_struct* reaper = sim::new_task(500, 500, "outer-init");
	task_struct* task = sim::new_task(501, 501, "deep");
	sim::set_pid_numbers(reaper, outer, {500, 1});
	sim::set_pid_numbers(task, inner, {501, 7, 3});

	EXPECT_EQ(pid_ns_child_reaper(init_ns), sim::init_process());
	EXPECT_EQ(pid_ns_child_reaper(outer), reaper);
	EXPECT_EQ(task_active_pid_ns(task), inner);
	EXPECT_EQ(task_active_pid_ns(sim::init_process()), init_ns);
	EXPECT_EQ(task_pid_level(task), 2u);
	EXPECT_EQ(task_pid_level(reaper), 1u);

	struct Case {
		task_struct* task;
		pid_namespace* ns;
		s32 nr;
	} const cases[] = {
		{task, init_ns, 501}, {task, outer, 7}, {task, inner, 3}, {reaper, outer, 1}, {reaper, inner, 0},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(__task_pid_nr_ns(c.task, PIDTYPE_PID, c.ns), c.nr) << c.task->comm << " at level " << c.ns->level;
		EXPECT_EQ(__task_pid_nr_ns(c.task, PIDTYPE_TGID, c.ns), c.nr) << c.task->comm << " at level " << c.ns->level;
	}

	pid* p = find_pid_ns(7, outer);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(pid_task(p, PIDTYPE_PID), task);
	EXPECT_EQ(pid_deepest_ns(p), inner);
	EXPECT_EQ(pid_task(find_pid_ns(501, init_ns), PIDTYPE_PID), task);
	EXPECT_EQ(pid_task(find_pid_ns(1, init_ns), PIDTYPE_PID), sim::init_process());
	EXPECT_EQ(find_pid_ns(7, init_ns), nullptr);

	// A thread's pid names no thread group; a task off the list, nothing.
	task_struct* thread = sim::new_task(502, 501, "deep-thread");
	sim::add_thread(task, thread);
	pid* tp = find_pid_ns(502, init_ns);
	EXPECT_EQ(pid_task(tp, PIDTYPE_PID), thread);
	EXPECT_EQ(pid_task(tp, PIDTYPE_TGID), nullptr);
	sim::remove_task(thread);
	EXPECT_EQ(pid_task(tp, PIDTYPE_PID), nullptr);
}

} // namespace
