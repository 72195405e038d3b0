// Tasks of the kernel model as the module reads them: the task list walk,
// thread groups, parents, the reaper of an exiting task and pid numbers in
// nested namespaces.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "port/kernel.h"
#include "platform/sim/sim.h"

namespace {

// Each test boots the kernel model afresh, builds a small family of tasks and then reads it back
// through the functions the module calls. new_task gives a bare record, and add_child and
// add_thread link it into a family, so the order of these calls decides what the walk and the
// reaper search see. Tests write straight into the records (exiting, mm, the CPU times) to set up
// a state. Pointers to removed tasks need care, because the model hands a free record to the next
// new task. Index i means the same visit in all three vectors here.
struct Walked {
	std::vector<int32_t> pids;
	std::vector<int> rcu_depths;
	std::vector<thread_times> times;
};

// The lambda captures nothing, so that it converts to the plain function pointer the walk takes;
// the result travels through the void pointer instead.
Walked walk()
{
	Walked w;
	for_each_thread_times(
		[](const thread_times* t, void* d) {
			auto* w = static_cast<Walked*>(d);
			w->pids.push_back(t->pid);
			// Sampled during the visit, because the depth is back at 0 once the walk returns.
			w->rcu_depths.push_back(sim::rcu_read_depth());
			// Copies the record, so the test can read the times after the walk has left its read
			// section.
			w->times.push_back(*t);
		},
		&w);
	return w;
}

TEST(SimTasks, TheWalkVisitsProcessesInCreationOrderAndThreadsInThreadOrder)
{
	sim::boot();
	task_struct* a = sim::new_task(100, 100, "a");
	task_struct* b = sim::new_task(200, 200, "b");
	// Thread 102 is made and added before 101, so the expected 102, 101 shows that threads are not
	// sorted by number. Process 200 was created before 101 but follows it, since a group is
	// finished before the next process starts.
	task_struct* a2 = sim::new_task(102, 100, "a-thread");
	task_struct* gone = sim::new_task(300, 300, "gone");
	task_struct* a1 = sim::new_task(101, 100, "a-thread");
	sim::new_kthread(2, "kthreadd");
	sim::add_thread(a, a2);
	sim::add_thread(a, a1);
	sim::remove_task(gone);
	b->utime_ns = 7000;
	b->stime_ns = 9000;

	Walked w = walk();
	EXPECT_EQ(w.pids, (std::vector<int32_t>{1, 100, 102, 101, 200, 2})) << "init first, the idle task never";
	EXPECT_EQ(w.rcu_depths, std::vector<int>(w.pids.size(), 1)) << "every visit inside the walk's RCU section";
	EXPECT_EQ(sim::rcu_read_depth(), 0);
	// Index 4 is pid 200 in the expected order 1, 100, 102, 101, 200, 2.
	EXPECT_EQ(w.times[4].utime_ns, 7000u);
	EXPECT_EQ(w.times[4].stime_ns, 9000u);

	// A thread that appears in a test's own thread is on the list as well,
	// and leaves it when its thread exits.
	int32_t seen_tid = 0;
	// The worker takes its number first and then expects it at the end of the walk, behind kthread
	// 2.
	std::thread worker([&] {
		seen_tid = task_pid_nr(get_current());
		EXPECT_EQ(walk().pids.back(), seen_tid);
	});
	// The join must come before the next walk, or the worker's task could still be on the list.
	worker.join();
	EXPECT_EQ(walk().pids.back(), 2);
}

TEST(SimTasks, ThreadsShareTheirLeadersProcessFacts)
{
	sim::boot();
	task_struct* parent = sim::new_task(10, 10, "parent");
	task_struct* leader = sim::new_task(20, 20, "leader");
	// Created with group 99 on purpose: add_thread has to replace it with the leader's 20.
	task_struct* thread = sim::new_task(21, 99, "thread");
	sim::add_child(parent, leader);
	sim::add_thread(leader, thread);
	// The counters are set on the leader and read through the thread. The two left unset must come
	// out as 0.
	leader->mm->total_vm = 300;
	leader->mm->counters[MM_ANONPAGES] = 12;
	leader->mm->counters[MM_SWAPENTS] = 2;

	EXPECT_EQ(task_tgid_nr(thread), 20);
	mm_counters mm;
	task_mm_counters(thread, &mm);
	EXPECT_EQ(mm.total_vm, 300);
	EXPECT_EQ(mm.anon_pages, 12);
	EXPECT_EQ(mm.swap_entries, 2);
	EXPECT_EQ(mm.file_pages, 0);
	EXPECT_EQ(mm.shmem_pages, 0);
	EXPECT_EQ(thread->real_parent, parent);
	EXPECT_EQ(leader->threads, (std::vector<task_struct*>{leader, thread}));

	// Every task has a parent chain that ends at the idle task, which has
	// no memory descriptor, like every kernel thread.
	task_struct* init = sim::init_process();
	EXPECT_EQ(parent->real_parent, init);
	const task_struct* idle = init->real_parent;
	EXPECT_EQ(task_pid_nr(idle), 0);
	EXPECT_TRUE(task_is_kthread(idle));
	EXPECT_EQ(idle->real_parent, idle);
	// The cast gives both list elements one type, as the deduced list needs. mm still holds 300,
	// 12 and 2 from the check above, so the zeros for the idle task show that the call writes the
	// fields even without a memory descriptor.
	for (const task_struct* k : {idle, static_cast<const task_struct*>(sim::new_kthread(3))}) {
		task_mm_counters(k, &mm);
		EXPECT_EQ(mm.total_vm, 0);
		EXPECT_EQ(mm.anon_pages, 0);
		EXPECT_EQ(mm.swap_entries, 0);
	}
}

// The thread that adopts an exiting task's children. Each case builds a
// family and names the exiting task; init (pid 1) is the initial
// namespace's child reaper.
// As the kernel's task allocator does, a reaped task's address goes to the
// next new task, unless a reference still holds it.
TEST(SimTasks, AReapedTaskGivesItsAddressToTheNextTaskOnceNobodyHoldsIt)
{
	sim::boot();
	task_struct* parent = sim::new_task(100, 100, "parent");
	task_struct* child = sim::new_task(101, 101, "child");
	sim::add_child(parent, child);
	// Taken before the removal, so that the record is still held when the task leaves the list.
	get_task_struct(parent);
	sim::remove_task(parent);
	EXPECT_EQ(child->real_parent, sim::init_process()) << "the children of an exited task go to init";

	task_struct* other = sim::new_task(200, 200, "other");
	EXPECT_NE(other, parent) << "a held task keeps its address";
	// Only the reference taken above is counted; a task nobody holds has 0, as the check on the
	// reused task shows.
	EXPECT_EQ(sim::task_references(parent), 1);
	// Drops the last reference, which frees the address for the next new_task.
	put_task_struct(parent);

	task_struct* reused = sim::new_task(300, 300, "reused");
	EXPECT_EQ(reused, parent);
	EXPECT_EQ(reused->pid, 300);
	EXPECT_EQ(reused->comm, "reused");
	EXPECT_TRUE(reused->children.empty());
	EXPECT_EQ(sim::task_references(reused), 0);
	EXPECT_NE(sim::new_task(400, 400, "fresh"), parent) << "a free record goes to one task";
}

// family runs on a freshly booted model and returns the exiting task; reaper is the expected
// thread id, with 0 for none.
struct ReaperCase {
	const char* what;
	std::function<task_struct*()> family;
	int32_t reaper;
};

// Uses two ids, pid and pid + 1: parent_of_one(220, mid) makes 220 and its child 221, so a case
// must pick other ids for what it adds. The child matters, since a task without children gets no
// reaper at all.
task_struct* parent_of_one(int32_t pid, task_struct* parent)
{
	task_struct* t = sim::new_task(pid, pid, "parent");
	sim::add_child(parent, t);
	sim::add_child(t, sim::new_task(pid + 1, pid + 1, "child"));
	t->exiting = true;
	return t;
}

// init > subreaper 200 > 210 > the exiting 220 (of a group marked as having
// a subreaper above it) > a child.
task_struct* below_a_subreaper(bool marked)
{
	task_struct* sub = sim::new_task(200, 200, "subreaper");
	sub->is_child_subreaper = true;
	sim::add_child(sim::init_process(), sub);
	// Cases reach the subreaper as p->real_parent->real_parent, so exactly one task has to stand
	// between it and the exiting one.
	task_struct* mid = sim::new_task(210, 210, "mid");
	sim::add_child(sub, mid);
	task_struct* p = parent_of_one(220, mid);
	// Task 200 is a subreaper either way; only the mark on the exiting task differs.
	p->has_child_subreaper = marked;
	return p;
}

TEST(SimTasks, TheReaperIsPickedAsTheKernelPicksIt)
{
	const ReaperCase cases[] = {
		{"no children: none",
		 [] {
			 task_struct* t = sim::new_task(100, 100, "childless");
			 t->exiting = true;
			 return t;
		 },
		 0},
		{"a live thread of the group first",
		 [] {
			 task_struct* p = parent_of_one(100, sim::init_process());
			 sim::add_thread(p, sim::new_task(105, 100, "other"));
			 return p;
		 },
		 105},
		{"threads that exit are skipped",
		 [] {
			 task_struct* p = parent_of_one(100, sim::init_process());
			 task_struct* other = sim::new_task(105, 100, "other");
			 sim::add_thread(p, other);
			 other->exiting = true;
			 return p;
		 },
		 1},
		{"the namespace's child reaper without a subreaper", [] { return parent_of_one(100, sim::init_process()); }, 1},
		{"the child reaper itself has none",
		 [] {
			 // Init has a child to give away, but the fallback reaper would be init itself, so the
			 // answer is 0 and not 1.
			 task_struct* init = sim::init_process();
			 sim::add_child(init, sim::new_task(100, 100, "orphan"));
			 init->exiting = true;
			 return init;
		 },
		 0},
		{"the nearest subreaper ancestor", [] { return below_a_subreaper(true); }, 200},
		{"a thread's group mark counts",
		 [] {
			 // The test sets the mark on leader 220 only, while the exiting task is its thread
			 // 225. Both are exiting, so the group offers no live thread and the search climbs to
			 // 200.
			 task_struct* p = below_a_subreaper(true);
			 task_struct* thread = sim::new_task(225, 220, "thread");
			 sim::add_thread(p, thread);
			 thread->exiting = true;
			 sim::add_child(thread, sim::new_task(226, 226, "its child"));
			 return thread;
		 },
		 200},
		{"a subreaper is looked for only when the group is marked", [] { return below_a_subreaper(false); }, 1},
		{"a subreaper without a live thread is passed over",
		 [] {
			 task_struct* p = below_a_subreaper(true);
			 p->real_parent->real_parent->exiting = true;
			 return p;
		 },
		 1},
		{"the live thread of a subreaper",
		 [] {
			 task_struct* p = below_a_subreaper(true);
			 task_struct* sub = p->real_parent->real_parent;
			 sim::add_thread(sub, sim::new_task(201, 200, "subreaper-thread"));
			 sub->exiting = true;
			 return p;
		 },
		 201},
		{"a subreaper at another pid level is passed over",
		 [] {
			 // Numbers run from the initial namespace inwards: 220 is 5 and 210 is 1 in ns, while
			 // 200 has no number there. The search therefore does not take 200 and falls back to
			 // the child reaper of ns, which is 210 as its number 1.
			 task_struct* p = below_a_subreaper(true);
			 pid_namespace* ns = sim::new_pid_ns(sim::init_pid_ns());
			 sim::set_pid_numbers(p, ns, {220, 5});
			 sim::set_pid_numbers(p->real_parent, ns, {210, 1});
			 return p;
		 },
		 210},
		{"the child reaper of the task's own namespace",
		 [] {
			 pid_namespace* ns = sim::new_pid_ns(sim::init_pid_ns());
			 task_struct* reaper = sim::new_task(500, 500, "ns-init");
			 sim::set_pid_numbers(reaper, ns, {500, 1});
			 task_struct* p = parent_of_one(510, reaper);
			 sim::set_pid_numbers(p, ns, {510, 2});
			 return p;
		 },
		 500},
	};
	for (const auto& c : cases) {
		// Cases reuse ids such as 100 and 220, and one marks init as exiting, so none may see the
		// tasks of the case before it.
		sim::boot();
		task_struct* exiting = c.family();
		EXPECT_EQ(task_reaper_tid(exiting), c.reaper) << c.what;
	}
	// Clears the last family and its namespace away.
	sim::boot();
}

TEST(SimTasks, InnerNumbersAreThoseOfThePidsDeepestNamespace)
{
	sim::boot();
	pid_namespace* outer = sim::new_pid_ns(sim::init_pid_ns());
	pid_namespace* inner = sim::new_pid_ns(outer);
	task_struct* reaper = sim::new_task(500, 500, "outer-init");
	task_struct* task = sim::new_task(501, 501, "deep");
	sim::set_pid_numbers(reaper, outer, {500, 1});
	// From the outside in: 501 in the initial namespace, 7 in outer and 3 in inner. Looking up 501
	// gives 3, while looking up 7 fails, because the lookup goes by the initial namespace's
	// number.
	sim::set_pid_numbers(task, inner, {501, 7, 3});
	// A thread with no numbers of its own below the initial namespace.
	task_struct* thread = sim::new_task(502, 501, "deep-thread");
	sim::add_thread(task, thread);

	// inner holds either a number or a negative error, as the call returns both in one value. The
	// level is that of the id looked up: 502 exists only in the initial namespace, so its group is
	// reported as 501 there, although 501 itself reports 3.
	struct Case {
		int32_t nr;
		pid_type type;
		int32_t inner;
	} const cases[] = {
		{501, PIDTYPE_PID, 3},   {501, PIDTYPE_TGID, 3}, {500, PIDTYPE_PID, 1}, {500, PIDTYPE_TGID, 1},
		{1, PIDTYPE_PID, 1},     {502, PIDTYPE_PID, 502}, {502, PIDTYPE_TGID, 501},
		{7, PIDTYPE_PID, -ESRCH}, {0, PIDTYPE_PID, -ESRCH}, {-1, PIDTYPE_TGID, -ESRCH},
	};
	for (const auto& c : cases)
		EXPECT_EQ(pid_inner_nr(c.nr, c.type), c.inner) << "kernel id " << c.nr << ", type " << int(c.type);

	// A task off the list has no number.
	sim::remove_task(thread);
	// Removing the thread takes only its own number away; the leader still answers.
	EXPECT_EQ(pid_inner_nr(502, PIDTYPE_PID), -ESRCH);
	EXPECT_EQ(pid_inner_nr(501, PIDTYPE_PID), 3);
}

} // namespace
