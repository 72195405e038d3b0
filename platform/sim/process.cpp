// Process facts of the kernel model: what the process-start fillers read of
// a task (port/process.def), from the fields a test fills in (sim_task.h).
//
// None of these calls sleeps, so each may run in atomic context, as in the
// kernel; those that follow RCU-protected links (credentials, the
// executable file, control groups) take the RCU read lock inside, as the
// glue does, so a caller sees the same nesting.
#include "port/kernel.h"
#include "platform/sim/sim.h"
#include "platform/sim/state.h"

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

namespace {

// The target build's control-group subsystems, by index.
const std::vector<std::string> kTargetSubsystems = {
	"cpuset", "cpu",        "cpuacct",  "io",   "memory", "devices", "freezer",
	"net_cls", "perf_event", "net_prio", "pids", "rdma",   "misc",    "dmem",
};

std::mutex g_process_mutex;
std::vector<std::string> g_subsystems = kTargetSubsystems; // under g_process_mutex
std::deque<std::unique_ptr<file>> g_exe_files;             // every record ever made

// A task's number in `ns` of the pid `p`, or `level0_nr` for a task known
// only in the initial namespace (no pid record), as task.cpp numbers them.
s32 nr_in_ns(const struct pid* p, s32 level0_nr, const pid_namespace* ns)
{
	if (ns == sim::init_pid_ns())
		return level0_nr;
	if (!p || ns->level >= p->numbers.size())
		return 0;
	const auto& upid = p->numbers[ns->level];
	return upid.ns == ns ? upid.nr : 0;
}

// The namespace of the task's pid's deepest level; null without a pid.
const pid_namespace* active_pid_ns(const task_struct* task)
{
	if (!task->has_pid)
		return nullptr;
	const struct pid* p = task->pid_link.get();
	return p && !p->numbers.empty() ? p->numbers.back().ns : sim::init_pid_ns();
}

} // namespace

namespace sim::detail {

void reset_process_facts()
{
	std::lock_guard<std::mutex> lock(g_process_mutex);
	g_subsystems = kTargetSubsystems;
}

} // namespace sim::detail

namespace sim {

void set_process_group(task_struct* task, const task_struct* leader)
{
	std::shared_ptr<struct pid> p = leader->pid_link;
	if (!p) {
		p = std::make_shared<struct pid>();
		p->numbers = {{leader->pid, init_pid_ns()}};
		p->task = const_cast<task_struct*>(leader);
	}
	if (task->signal)
		task->signal->pgrp = std::move(p);
}

file* set_exe_file(task_struct* task, const sim_file_node& node)
{
	auto record = std::make_unique<file>();
	record->node = node;
	file* f = record.get();
	{
		std::lock_guard<std::mutex> lock(g_process_mutex);
		g_exe_files.push_back(std::move(record));
	}
	if (task->mm->exe_file)
		detail::drop_file_reference(task->mm->exe_file, "set_exe_file");
	task->mm->exe_file = f;
	return f;
}

const std::vector<std::string>& cgroup_subsystems()
{
	std::lock_guard<std::mutex> lock(g_process_mutex);
	return g_subsystems;
}

void set_cgroup_subsystems(const std::vector<std::string>& names)
{
	std::lock_guard<std::mutex> lock(g_process_mutex);
	g_subsystems = names;
}

} // namespace sim

extern "C" {

u32 task_comm(const task_struct* task, char* buf, u32 size)
{
	if (size == 0)
		return 0;
	// The kernel's comm is a TASK_COMM_LEN array: at most 15 characters.
	size_t n = task->comm.size();
	if (n > TASK_COMM_LEN - 1)
		n = TASK_COMM_LEN - 1;
	if (n > size - 1)
		n = size - 1;
	std::memcpy(buf, task->comm.data(), n);
	buf[n] = '\0';
	return u32(n);
}

u64 task_rlimit_cur(const task_struct* task, u32 resource)
{
	if (!task->signal || resource >= RLIM_NLIMITS_)
		return 0;
	return task->signal->rlim_cur[resource];
}

void task_read_creds(const task_struct* task, bool objective, task_creds* creds)
{
	rcu_read_lock();
	const struct cred& c = objective && task->real_cred ? *task->real_cred : task->cred;
	*creds = {};
	creds->uid = c.uid;
	creds->gid = c.gid;
	creds->euid = c.euid;
	creds->egid = c.egid;
	creds->loginuid = task->loginuid;
	creds->cap_inheritable = c.cap_inheritable;
	creds->cap_permitted = c.cap_permitted;
	creds->cap_effective = c.cap_effective;
	rcu_read_unlock();
}

u64 task_start_time(const task_struct* task) { return task->start_time; }

u64 task_pidns_reaper_start_time(const task_struct* task)
{
	const pid_namespace* ns = active_pid_ns(task);
	if (!ns || !ns->child_reaper)
		return 0;
	return ns->child_reaper->start_time;
}

u64 task_files_id(const task_struct* task)
{
	if (!task->has_files)
		return 0;
	const task_struct* owner = task;
	while (owner->shares_files_of)
		owner = owner->shares_files_of;
	return u64(uintptr_t(&owner->files));
}

void task_read_pid_facts(const task_struct* task, struct task_pid_facts* facts)
{
	*facts = {};
	const pid_namespace* ns = active_pid_ns(task);
	if (!ns)
		return;
	const task_struct* leader = task->group_leader;
	facts->has_pid_ns = true;
	facts->in_init_pid_ns = ns == sim::init_pid_ns();
	facts->vtid = nr_in_ns(task->pid_link.get(), task->pid, ns);
	facts->vpid = nr_in_ns(leader->pid_link.get(), task->tgid, ns);
	if (task->signal) {
		if (const struct pid* pg = task->signal->pgrp.get()) {
			facts->vpgid = nr_in_ns(pg, pg->numbers.empty() ? 0 : pg->numbers[0].nr, ns);
			facts->pgid = pg->numbers.empty() ? 0 : pg->numbers[0].nr;
		} else {
			facts->vpgid = nr_in_ns(leader->pid_link.get(), leader->pid, ns);
			facts->pgid = leader->pid;
		}
	}
	facts->children_in_other_ns = task->has_nsproxy && task->pid_ns_for_children && task->pid_ns_for_children != ns;
}

void task_mm_ranges(const task_struct* task, mm_ranges* ranges)
{
	*ranges = {};
	if (const mm_struct* mm = task->mm.get()) {
		ranges->arg_start = mm->arg_start;
		ranges->arg_end = mm->arg_end;
		ranges->env_start = mm->env_start;
		ranges->env_end = mm->env_end;
	}
}

// As get_file_rcu: a file whose count already reached 0 is being released
// and gives no reference.
file* task_get_exe_file(const task_struct* task)
{
	file* got = nullptr;
	rcu_read_lock();
	if (const mm_struct* mm = task->mm.get()) {
		file* f = mm->exe_file;
		long count = f ? f->f_count.load() : 0;
		while (count > 0 && !f->f_count.compare_exchange_weak(count, count + 1)) {
		}
		if (count > 0) {
			got = f;
			sim::detail::g_held_references.files += 1;
		}
	}
	rcu_read_unlock();
	return got;
}

const char* bprm_filename(const linux_binprm* bprm) { return bprm ? bprm->filename.c_str() : nullptr; }

devnum_t task_tty_devnum(const task_struct* task)
{
	const signal_struct* sig = task->signal.get();
	const tty_struct* tty = sig ? sig->tty.get() : nullptr;
	if (!tty || tty->unreadable || !tty->driver)
		return 0;
	return devnum_t(((tty->driver->major << MINORBITS) | tty->driver->minor_start) + u32(tty->index));
}

s32 cgroup_subsys_id(const char* name)
{
	std::lock_guard<std::mutex> lock(g_process_mutex);
	for (size_t i = 0; i < g_subsystems.size(); ++i)
		if (g_subsystems[i] == name)
			return s32(i);
	return -ENOENT;
}

s32 task_cgroup_subsys_path(const task_struct* task, s32 subsys_id, char* buf, u32 size)
{
	s32 ret;
	if (size > 0)
		buf[0] = '\0';
	size_t subsystems;
	{
		std::lock_guard<std::mutex> lock(g_process_mutex);
		subsystems = g_subsystems.size();
	}
	if (subsys_id < 0 || size_t(subsys_id) >= subsystems)
		return -EINVAL;
	rcu_read_lock();
	auto it = task->cgroups.find(subsys_id);
	if (it == task->cgroups.end() || !it->second.has_cgroup) {
		ret = -ENOENT;
	} else if (it->second.path_error) {
		ret = it->second.path_error;
	} else if (it->second.path.size() + 2 > size) { // a spare byte, as the port asks
		ret = -ENAMETOOLONG;
	} else {
		std::memcpy(buf, it->second.path.c_str(), it->second.path.size() + 1);
		ret = s32(it->second.path.size());
	}
	rcu_read_unlock();
	return ret;
}

s32 task_cgroup_subsys_path_unless(const task_struct* task, s32 subsys_id, const void** group, char* buf, u32 size)
{
	const void* now = nullptr;
	auto it = task->cgroups.find(subsys_id);
	if (it != task->cgroups.end() && it->second.has_cgroup)
		now = it->second.group ? reinterpret_cast<const void*>(uintptr_t(it->second.group)) : &it->second;
	if (now && now == *group)
		return 0;
	*group = now;
	return task_cgroup_subsys_path(task, subsys_id, buf, size);
}

} // extern "C"
