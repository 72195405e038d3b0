// Tasks, pid namespaces and system call registers of the kernel model.
//
// The task list holds every task a test made, in creation order, after the
// init process (pid 1) that each boot creates; the idle task (pid 0) is the
// parent of init and of kernel threads and is never on the list. Processes
// are the thread-group leaders on the list, their threads the leader's
// `threads` in order. A task removed from the list keeps its record while
// references are held on it (get_task_struct); then the record is free, and
// the next new task gets its address, as the kernel's task allocator hands
// out a freed task_struct again. Records stay valid memory for the life of
// the program: only their meaning changes.
#include "port/kernel.h"
#include "platform/sim/sim.h"
#include "platform/sim/state.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

std::mutex g_tasks_mutex;

// What the model keeps of a task besides its record, under g_tasks_mutex.
struct TaskState {
	bool on_list = false;
	int usage = 0; // references held through get_task_struct
	// The pid of a task in the initial namespace only (no pid_link), made
	// the first time a lookup needs one.
	struct pid* level0_pid = nullptr;
};

struct Tasks {
	std::deque<task_struct> records;     // every task ever made
	std::vector<task_struct*> free_records; // of removed tasks nobody holds, the latest last
	std::deque<struct pid> level0_pids;  // pids made for lookups
	std::deque<pid_namespace> namespaces;
	std::vector<task_struct*> list;      // the task list, in creation order
	std::unordered_map<const task_struct*, TaskState> state;
	task_struct* init = nullptr;
};

Tasks& tasks()
{
	static auto* t = new Tasks; // lives for the whole process
	return *t;
}

// The boot the per-thread current and default tasks belong to: a boot
// starts a new generation, which drops every thread's current task. Its
// word is the one the inline get_current compares (port_inline.h).
std::atomic_ref<unsigned> g_generation{ovrix_sim_task_generation};

constinit pid_namespace g_init_pid_ns{};

task_struct& idle_task()
{
	static task_struct* idle = [] {
		auto* t = new task_struct;
		t->comm = "swapper/0";
		t->kthread = true;
		t->real_parent = t;
		t->threads = {t};
		return t;
	}();
	return *idle;
}

void erase_one(std::vector<task_struct*>& v, const task_struct* t)
{
	auto it = std::find(v.begin(), v.end(), t);
	if (it != v.end())
		v.erase(it);
}

// Sets the parent of `task`'s whole thread group; the leader (or the task
// itself) goes on the parent's list of children.
void reparent_locked(task_struct* task, task_struct* parent)
{
	if (task->real_parent)
		erase_one(task->real_parent->children, task);
	task->real_parent = parent;
	parent->children.push_back(task);
	for (task_struct* t : task->group_leader->threads)
		if (t != task)
			t->real_parent = parent;
}

task_struct* make_task_locked(int32_t pid, int32_t tgid, const std::string& comm, bool kthread)
{
	Tasks& ts = tasks();
	task_struct* record = nullptr;
	if (ts.free_records.empty()) {
		record = &ts.records.emplace_back();
	} else {
		record = ts.free_records.back();
		ts.free_records.pop_back();
		*record = task_struct{};
	}
	ts.state[record] = TaskState{};
	task_struct& t = *record;
	t.pid = pid;
	t.tgid = tgid;
	t.comm = comm;
	t.kthread = kthread;
	if (!kthread)
		t.mm = std::make_shared<mm_struct>();
	t.group_leader = &t;
	t.threads = {&t};
	task_struct* parent = kthread || !ts.init ? &idle_task() : ts.init;
	reparent_locked(&t, parent);
	ts.list.push_back(&t);
	ts.state[&t].on_list = true;
	return &t;
}

// A task off the list that nobody holds gives its record back: the address
// goes to the next new task. A leader whose threads live on keeps it.
void free_if_unused_locked(task_struct* task)
{
	Tasks& ts = tasks();
	const TaskState& st = ts.state[task];
	if (st.on_list || st.usage != 0 || task == ts.init)
		return;
	if (task->group_leader == task && task->threads.size() > 1)
		return;
	ts.free_records.push_back(task);
}

void boot_tasks_locked()
{
	Tasks& ts = tasks();
	for (task_struct* t : ts.list)
		ts.state[t].on_list = false;
	ts.list.clear();
	idle_task().children.clear();
	ts.init = nullptr;
	g_init_pid_ns = pid_namespace{};
	ts.init = make_task_locked(1, 1, "init", false);
	g_init_pid_ns.child_reaper = ts.init;
}

void ensure_booted_locked()
{
	if (!tasks().init)
		boot_tasks_locked();
}

thread_local task_struct* t_current = nullptr;
thread_local unsigned t_current_generation = 0;

// The task a thread runs when no test made one current: one per thread and
// boot, made on first use and taken off the task list when the thread exits.
thread_local task_struct* t_default = nullptr;
thread_local unsigned t_default_generation = 0;

struct DefaultTaskExit {
	task_struct* task = nullptr;
	unsigned generation = 0;
	~DefaultTaskExit()
	{
		if (task && generation == g_generation.load())
			sim::remove_task(task);
	}
};
thread_local DefaultTaskExit t_default_exit;

__attribute__((noinline)) task_struct* default_task(unsigned generation)
{
	if (t_default && t_default_generation == generation)
		return t_default;
	auto tid = int32_t(::syscall(SYS_gettid));
	t_default = sim::new_task(tid, int32_t(getpid()), "sim-thread");
	t_default_generation = generation;
	t_default_exit.task = t_default;
	t_default_exit.generation = generation;
	return t_default;
}

// The task's number in `ns` for the given pid type: at level 0 the task's
// own pid or tgid, deeper down the numbers of its pid (of its leader's pid
// for the thread-group id).
s32 number_in_ns(const task_struct* task, pid_type type, const pid_namespace* ns)
{
	if (ns == &g_init_pid_ns)
		return type == PIDTYPE_TGID ? task->tgid : task->pid;
	const task_struct* owner = type == PIDTYPE_TGID ? task->group_leader : task;
	const struct pid* p = owner->pid_link.get();
	if (!p || ns->level >= p->numbers.size())
		return 0;
	const auto& upid = p->numbers[ns->level];
	return upid.ns == ns ? upid.nr : 0;
}

struct pid* pid_of_locked(task_struct* task)
{
	if (task->pid_link)
		return task->pid_link.get();
	TaskState& st = tasks().state[task];
	if (!st.level0_pid) {
		st.level0_pid = &tasks().level0_pids.emplace_back();
		st.level0_pid->task = task;
		st.level0_pid->numbers = {{task->pid, &g_init_pid_ns}};
	}
	return st.level0_pid;
}

bool on_list_locked(const task_struct* task)
{
	auto it = tasks().state.find(task);
	return it != tasks().state.end() && it->second.on_list;
}

// The namespace of a pid's deepest level, and a task's own (its pid's).
pid_namespace* deepest_ns(const struct pid* p) { return p->numbers.empty() ? &g_init_pid_ns : p->numbers.back().ns; }

pid_namespace* active_pid_ns(const task_struct* task)
{
	const struct pid* p = task->pid_link.get();
	return p ? deepest_ns(p) : &g_init_pid_ns;
}

// Nesting level of the task's pid (0: the initial namespace).
unsigned pid_level(const task_struct* task)
{
	const struct pid* p = task->pid_link.get();
	return p && !p->numbers.empty() ? unsigned(p->numbers.size() - 1) : 0;
}

// The first thread of the task's group that is not exiting, in thread order.
const task_struct* first_live_thread(const task_struct* task)
{
	for (const task_struct* t : task->group_leader->threads)
		if (!t->exiting)
			return t;
	return nullptr;
}

// The model has its init process from the start, before any boot.
__attribute__((constructor)) void boot_initial_tasks()
{
	std::lock_guard<std::mutex> lock(g_tasks_mutex);
	ensure_booted_locked();
}

} // namespace

namespace sim::detail {

void reset_tasks()
{
	{
		std::lock_guard<std::mutex> lock(g_tasks_mutex);
		boot_tasks_locked();
	}
	reset_process_facts();
	g_generation.fetch_add(1);
}

} // namespace sim::detail

namespace sim {

task_struct* new_task(int32_t pid, int32_t tgid, const std::string& comm)
{
	std::lock_guard<std::mutex> lock(g_tasks_mutex);
	ensure_booted_locked();
	return make_task_locked(pid, tgid, comm, false);
}

task_struct* new_kthread(int32_t pid, const std::string& comm)
{
	std::lock_guard<std::mutex> lock(g_tasks_mutex);
	ensure_booted_locked();
	return make_task_locked(pid, pid, comm, true);
}

void add_thread(task_struct* leader, task_struct* thread)
{
	std::lock_guard<std::mutex> lock(g_tasks_mutex);
	assert(leader->group_leader == leader && "add_thread: not a thread-group leader");
	if (thread->group_leader == leader)
		return;
	erase_one(thread->group_leader->threads, thread);
	if (thread->real_parent)
		erase_one(thread->real_parent->children, thread);
	thread->group_leader = leader;
	thread->threads.clear();
	leader->threads.push_back(thread);
	thread->tgid = leader->tgid;
	thread->mm = leader->mm;
	thread->signal = leader->signal;
	thread->real_parent = leader->real_parent;
}

void add_child(task_struct* parent, task_struct* child)
{
	std::lock_guard<std::mutex> lock(g_tasks_mutex);
	reparent_locked(child, parent);
}

void remove_task(task_struct* task)
{
	std::lock_guard<std::mutex> lock(g_tasks_mutex);
	Tasks& ts = tasks();
	auto it = ts.state.find(task);
	if (it == ts.state.end() || !it->second.on_list)
		return;
	it->second.on_list = false;
	erase_one(ts.list, task);
	if (task->group_leader != task)
		erase_one(task->group_leader->threads, task);
	else if (task->real_parent)
		erase_one(task->real_parent->children, task);
	// Its children go to init, as at an exit.
	const std::vector<task_struct*> children = task->children;
	for (task_struct* child : children)
		reparent_locked(child, ts.init);
	free_if_unused_locked(task);
}

int task_references(const task_struct* task)
{
	std::lock_guard<std::mutex> lock(g_tasks_mutex);
	auto it = tasks().state.find(task);
	return it == tasks().state.end() ? 0 : it->second.usage;
}

pid_namespace* init_pid_ns() { return &g_init_pid_ns; }

task_struct* init_process()
{
	std::lock_guard<std::mutex> lock(g_tasks_mutex);
	ensure_booted_locked();
	return tasks().init;
}

pid_namespace* new_pid_ns(pid_namespace* parent)
{
	std::lock_guard<std::mutex> lock(g_tasks_mutex);
	pid_namespace& ns = tasks().namespaces.emplace_back();
	ns.level = parent->level + 1;
	ns.parent = parent;
	return &ns;
}

void set_pid_numbers(task_struct* task, pid_namespace* ns, const std::vector<int32_t>& nrs)
{
	assert(nrs.size() == ns->level + 1 && "one number per level, from the initial namespace down");
	auto p = std::make_shared<struct pid>();
	p->numbers.resize(nrs.size());
	pid_namespace* at = ns;
	for (size_t level = nrs.size(); level-- > 0; at = at->parent) {
		assert(at && at->level == level);
		p->numbers[level] = {nrs[level], at};
	}
	assert(p->numbers[0].ns == &g_init_pid_ns && "the namespace does not descend from the initial one");
	p->task = task;
	std::lock_guard<std::mutex> lock(g_tasks_mutex);
	if (task->group_leader == task && task->tgid == task->pid) {
		task->tgid = nrs[0];
		for (task_struct* t : task->threads)
			t->tgid = nrs[0];
	}
	task->pid = nrs[0];
	task->pid_link = std::move(p);
	if (nrs.back() == 1 && !ns->child_reaper)
		ns->child_reaper = task;
}

void set_current(task_struct* task)
{
	t_current = task;
	t_current_generation = g_generation.load(std::memory_order_relaxed);
	ovrix_sim_current_generation = 0;
}

task_struct* current_task() { return get_current(); }

pt_regs syscall_regs(int32_t nr, const uint64_t (&args)[6])
{
	pt_regs r;
	r.orig_x0 = args[0];
	for (int i = 0; i < 6; ++i)
		r.regs[i] = args[i];
	r.regs[8] = uint64_t(nr);
	r.syscallno = nr;
	return r;
}

pt_regs syscall_exit_regs(int32_t nr, const uint64_t (&args)[6], int64_t ret)
{
	pt_regs r = syscall_regs(nr, args);
	r.regs[0] = uint64_t(ret);
	return r;
}

} // namespace sim

extern "C" {

// The inline get_current's cache: the task the last full lookup found, valid
// while its generation is the boot's (0: never).
constinit unsigned ovrix_sim_task_generation = 1;
constinit __thread task_struct* ovrix_sim_current = nullptr;
constinit __thread unsigned ovrix_sim_current_generation = 0;

task_struct* ovrix_get_current()
{
	unsigned generation = g_generation.load(std::memory_order_relaxed);
	task_struct* task;
	if (t_current && t_current_generation == generation)
		task = t_current;
	else if (t_default && t_default_generation == generation)
		task = t_default;
	else
		task = default_task(generation);
	ovrix_sim_current = task;
	ovrix_sim_current_generation = generation;
	return task;
}

void get_task_struct(task_struct* task)
{
	std::lock_guard<std::mutex> lock(g_tasks_mutex);
	++tasks().state[task].usage;
	sim::detail::g_held_references.tasks += 1;
}

void put_task_struct(task_struct* task)
{
	std::lock_guard<std::mutex> lock(g_tasks_mutex);
	TaskState& st = tasks().state[task];
	assert(st.usage > 0 && "put_task_struct without get_task_struct");
	sim::detail::g_held_references.tasks -= 1;
	if (--st.usage == 0)
		free_if_unused_locked(task);
}

s32 ovrix_task_pid_nr(const task_struct* task) { return task->pid; }
bool ovrix_is_compat_syscall(const pt_regs*) { return get_current()->compat; }

void ovrix_syscall_get_arguments(const pt_regs* regs, u64 args[6]) { syscall_get_arguments(regs, args); }
s64 ovrix_regs_return_value(const pt_regs* regs) { return regs_return_value(regs); }
static_assert(offsetof(pt_regs, regs) == 0 && offsetof(pt_regs, orig_x0) == OVRIX_PT_REGS_ORIG_X0,
	      "port/aarch64_regs.h reads the arguments and the return value here");
s32 ovrix_syscall_get_nr(const pt_regs* regs) { return syscall_get_nr(regs); }
static_assert(offsetof(pt_regs, syscallno) == OVRIX_PT_REGS_SYSCALLNO, "port/aarch64_regs.h reads the call number here");

s32 task_tgid_nr(const task_struct* task) { return task->tgid; }
bool task_is_kthread(const task_struct* task) { return task->kthread; }
s32 task_exit_code(const task_struct* task) { return task->exit_code; }
u64 task_maj_flt(const task_struct* task) { return task->maj_flt; }
u64 task_min_flt(const task_struct* task) { return task->min_flt; }

void task_mm_counters(const task_struct* task, mm_counters* counters)
{
	*counters = {};
	if (const mm_struct* mm = task->mm.get()) {
		counters->total_vm = mm->total_vm;
		counters->file_pages = mm->counters[MM_FILEPAGES];
		counters->anon_pages = mm->counters[MM_ANONPAGES];
		counters->swap_entries = mm->counters[MM_SWAPENTS];
		counters->shmem_pages = mm->counters[MM_SHMEMPAGES];
	}
}

s32 task_reaper_tid(const task_struct* task)
{
	if (task->children.empty())
		return 0;
	if (const task_struct* t = first_live_thread(task); t && t->pid != 0)
		return t->pid;
	const task_struct* reaper = active_pid_ns(task)->child_reaper;
	if (task == reaper)
		return 0;
	if (task->group_leader->has_child_subreaper) {
		unsigned level = pid_level(task);
		for (const task_struct* a = task->real_parent; a && a != &idle_task() && pid_level(a) == level;
		     a = a->real_parent) {
			if (!a->group_leader->is_child_subreaper)
				continue;
			const task_struct* t = first_live_thread(a);
			if (t && t->pid != 0)
				return t->pid;
		}
	}
	return reaper ? reaper->pid : 0;
}

s32 pid_inner_nr(s32 nr, pid_type type)
{
	if (nr <= 0)
		return -ESRCH;
	std::lock_guard<std::mutex> lock(g_tasks_mutex);
	ensure_booted_locked();
	for (task_struct* t : tasks().list) {
		if (number_in_ns(t, PIDTYPE_PID, &g_init_pid_ns) != nr)
			continue;
		const struct pid* p = pid_of_locked(t);
		if (!p->task || !on_list_locked(p->task))
			return -ESRCH;
		return number_in_ns(p->task, type, deepest_ns(p));
	}
	return -ESRCH;
}

void for_each_thread_times(void (*visit)(const thread_times* times, void* data), void* data)
{
	std::vector<task_struct*> threads;
	{
		std::lock_guard<std::mutex> lock(g_tasks_mutex);
		ensure_booted_locked();
		for (task_struct* t : tasks().list) {
			if (t->group_leader != t)
				continue;
			if (t->threads.empty())
				threads.push_back(t);
			else
				threads.insert(threads.end(), t->threads.begin(), t->threads.end());
		}
	}
	rcu_read_lock();
	for (const task_struct* t : threads) {
		const thread_times times{t->pid, t->utime_ns, t->stime_ns};
		visit(&times, data);
	}
	rcu_read_unlock();
}

s32 siginfo_pid(const void* info) { return static_cast<const siginfo*>(info)->pid; }
s32 siginfo_code(const void* info) { return static_cast<const siginfo*>(info)->code; }

} // extern "C"
