// Process facts of the kernel model as the process-start fillers read them:
// command name, limits, credentials, start times, file tables, pid
// namespace ids, memory ranges, the executable file, the exec request, the
// controlling terminal and control-group paths. Every read is made as a
// probe makes it, with preemption off inside an RCU read-side section: a
// call that would sleep there ends the test (the model's context rules).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "port/kernel.h"

namespace {

// The context every probe runs in.
struct InProbe {
	InProbe()
	{
		preempt_disable();
		rcu_read_lock();
	}
	~InProbe()
	{
		rcu_read_unlock();
		preempt_enable();
	}
	InProbe(const InProbe&) = delete;
	InProbe& operator=(const InProbe&) = delete;
};

class ProcessFacts : public ::testing::Test {
protected:
	void SetUp() override { sim::boot(); }
	void TearDown() override
	{
		EXPECT_EQ(sim::rcu_read_depth(), 0) << "a call left its RCU section open";
		EXPECT_EQ(sim::preempt_count(), 0);
	}
};

// --- command name -------------------------------------------------------------

TEST_F(ProcessFacts, CommandNameIsABoundedTerminatedCopy)
{
	struct Case {
		std::string comm;
		u32 size;
		std::string want;
	};
	const Case cases[] = {
		{"bash", 16, "bash"},
		{"fifteen-chars-x", 16, "fifteen-chars-x"},
		// A name set longer than the kernel's array keeps its first 15.
		{"a-name-of-twenty-ch", 16, "a-name-of-twent"},
		{"a-name-of-twenty-ch", 64, "a-name-of-twent"},
		{"sixteen-chars-xy", 64, "sixteen-chars-x"},
		// A buffer shorter than the name gets what fits and its NUL.
		{"systemd", 4, "sys"},
		{"systemd", 1, ""},
		{"", 16, ""},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.comm + " into " + std::to_string(c.size));
		task_struct* t = sim::new_task(100, 100, c.comm);
		char buf[80];
		std::memset(buf, 'X', sizeof(buf));
		u32 n;
		{
			InProbe probe;
			n = task_comm(t, buf, c.size);
		}
		EXPECT_EQ(n, c.want.size());
		EXPECT_EQ(std::string(buf), c.want);
		EXPECT_EQ(buf[c.size], 'X') << "nothing written past the buffer";
	}
	char untouched = 'X';
	EXPECT_EQ(task_comm(sim::new_task(101, 101, "x"), &untouched, 0), 0u);
	EXPECT_EQ(untouched, 'X') << "a zero-sized buffer is not written";
}

// --- limits ---------------------------------------------------------------------

TEST_F(ProcessFacts, LimitsComeFromTheThreadGroupsSignalRecord)
{
	task_struct* leader = sim::new_task(200, 200);
	task_struct* thread = sim::new_task(201, 201);
	sim::add_thread(leader, thread);
	leader->signal->rlim_cur[RLIMIT_NOFILE_] = 65536;
	leader->signal->rlim_cur[3] = 8 << 20; // RLIMIT_STACK

	task_struct* exiting = sim::new_task(300, 300);
	exiting->signal = nullptr;

	struct Case {
		const char* what;
		task_struct* task;
		u32 resource;
		u64 want;
	};
	const Case cases[] = {
		{"the leader's open files", leader, RLIMIT_NOFILE_, 65536},
		{"a thread reads its group's", thread, RLIMIT_NOFILE_, 65536},
		{"another resource", thread, 3, 8 << 20},
		{"unlimited", leader, 0, RLIM_INFINITY_},
		{"a new task's default", sim::new_task(400, 400), RLIMIT_NOFILE_, 1024},
		{"past the last resource", leader, RLIM_NLIMITS_, 0},
		{"no signal record", exiting, RLIMIT_NOFILE_, 0},
	};
	for (const Case& c : cases) {
		InProbe probe;
		EXPECT_EQ(task_rlimit_cur(c.task, c.resource), c.want) << c.what;
	}
}

// --- credentials ------------------------------------------------------------------

TEST_F(ProcessFacts, CredentialsSubjectiveOrObjectiveWithTheLoginUidAndAllCapabilityBits)
{
	task_struct* t = sim::new_task(500, 500);
	t->cred = {.uid = 1000, .gid = 1001, .euid = 0, .egid = 5,
		   .cap_inheritable = 1ull << 40, // above the first 32-bit word
		   .cap_permitted = 0x1ffffffffffull,
		   .cap_effective = (1ull << 21) | 1};
	t->loginuid = 1000;
	task_struct* overridden = sim::new_task(501, 501);
	overridden->cred = {.uid = 0, .gid = 0, .euid = 0, .egid = 0, .cap_effective = ~0ull};
	overridden->real_cred = std::make_shared<struct cred>(
		cred{.uid = 33, .gid = 34, .euid = 35, .egid = 36});

	task_creds got{};
	{
		InProbe probe;
		task_read_creds(t, false, &got);
	}
	EXPECT_EQ(got.uid, 1000u);
	EXPECT_EQ(got.gid, 1001u);
	EXPECT_EQ(got.euid, 0u);
	EXPECT_EQ(got.egid, 5u);
	EXPECT_EQ(got.loginuid, 1000u);
	EXPECT_EQ(got.cap_inheritable, 1ull << 40);
	EXPECT_EQ(got.cap_permitted, 0x1ffffffffffull);
	EXPECT_EQ(got.cap_effective, (1ull << 21) | 1);

	// Without overridden credentials both views are the same.
	task_creds objective{};
	task_read_creds(t, true, &objective);
	EXPECT_EQ(std::memcmp(&objective, &got, sizeof(got)), 0);

	// Under override_creds the subjective ones are what the task acts with,
	// the objective ones what others see of it.
	task_read_creds(overridden, false, &got);
	EXPECT_EQ(got.euid, 0u);
	EXPECT_EQ(got.cap_effective, ~0ull);
	task_read_creds(overridden, true, &got);
	EXPECT_EQ(got.uid, 33u);
	EXPECT_EQ(got.gid, 34u);
	EXPECT_EQ(got.euid, 35u);
	EXPECT_EQ(got.egid, 36u);
	EXPECT_EQ(got.cap_effective, 0u);
	EXPECT_EQ(got.loginuid, 0xffffffffu) << "never logged in: -1, as the kernel maps an unset login uid";
	EXPECT_EQ(sim::task_references(overridden), 0);
}

// --- pid namespaces, start times -----------------------------------------------------

// A container: a namespace below the initial one whose init is pid 4000
// outside and 1 inside, with a shell (4001 / 2) and its thread (4002 / 3) in
// the shell's own process group, started at known times.
struct Container {
	pid_namespace* ns;
	task_struct* init;
	task_struct* shell;
	task_struct* thread;
};

Container make_container()
{
	Container c;
	c.ns = sim::new_pid_ns(sim::init_pid_ns());
	c.init = sim::new_task(4000, 4000, "container-init");
	sim::set_pid_numbers(c.init, c.ns, {4000, 1});
	c.init->start_time = 7'000'000'000;
	c.shell = sim::new_task(4001, 4001, "sh");
	sim::set_pid_numbers(c.shell, c.ns, {4001, 2});
	c.shell->start_time = 8'000'000'000;
	c.thread = sim::new_task(4002, 4002, "sh");
	sim::set_pid_numbers(c.thread, c.ns, {4002, 3});
	sim::add_thread(c.shell, c.thread);
	return c;
}

TEST_F(ProcessFacts, PidIdsAreTakenInTheTasksOwnNamespaceWhoeverIsCurrent)
{
	Container c = make_container();
	task_struct* parent = sim::new_task(600, 600, "runtime");
	parent->pid_ns_for_children = c.ns; // it has unshared CLONE_NEWPID
	task_struct* plain = sim::new_task(700, 700, "plain");
	task_struct* group_leader = sim::new_task(690, 690, "leader");
	sim::set_process_group(plain, group_leader);
	// A shell of the container in a process group named from outside it
	// (its leader has no number inside): the group has no id there.
	task_struct* outsider_group = sim::new_task(4003, 4003, "sh2");
	sim::set_pid_numbers(outsider_group, c.ns, {4003, 4});
	sim::set_process_group(outsider_group, parent);
	task_struct* no_nsproxy = sim::new_task(800, 800, "exiting");
	no_nsproxy->has_nsproxy = false;
	no_nsproxy->pid_ns_for_children = c.ns;
	task_struct* released = sim::new_task(900, 900, "released");
	released->has_pid = false;
	task_struct* own_group = sim::new_task(650, 650, "own");

	struct Case {
		const char* what;
		task_struct* task;
		struct task_pid_facts want;
	};
	const Case cases[] = {
		{"a task of the initial namespace, its own group", own_group,
		 {650, 650, 650, 650, true, true, false, {}}},
		{"another process group", plain, {700, 700, 690, 690, true, true, false, {}}},
		{"children go to another namespace", parent, {600, 600, 600, 600, true, true, true, {}}},
		{"no nsproxy: children stay", no_nsproxy, {800, 800, 800, 800, true, true, false, {}}},
		{"the container's init", c.init, {1, 1, 1, 4000, true, false, false, {}}},
		{"a container's thread: its group's ids there", c.thread, {3, 2, 2, 4001, true, false, false, {}}},
		{"a group without a number inside", outsider_group, {4, 4, 0, 600, true, false, false, {}}},
		{"pids detached", released, {0, 0, 0, 0, false, false, false, {}}},
	};
	// The current task is the runtime in the initial namespace, as in the
	// fork tracepoint of a container's child: the child's ids stay its own.
	sim::set_current(parent);
	for (const Case& c2 : cases) {
		SCOPED_TRACE(c2.what);
		struct task_pid_facts got;
		std::memset(&got, 0xa5, sizeof(got));
		{
			InProbe probe;
			task_read_pid_facts(c2.task, &got);
		}
		EXPECT_EQ(got.vtid, c2.want.vtid);
		EXPECT_EQ(got.vpid, c2.want.vpid);
		EXPECT_EQ(got.vpgid, c2.want.vpgid);
		EXPECT_EQ(got.pgid, c2.want.pgid);
		EXPECT_EQ(got.has_pid_ns, c2.want.has_pid_ns);
		EXPECT_EQ(got.in_init_pid_ns, c2.want.in_init_pid_ns);
		EXPECT_EQ(got.children_in_other_ns, c2.want.children_in_other_ns);
		EXPECT_EQ(std::memcmp(got.reserved, c2.want.reserved, sizeof(got.reserved)), 0) << "reserved bytes cleared";
	}
}

TEST_F(ProcessFacts, StartTimesOfTheTaskAndOfItsNamespacesInit)
{
	Container c = make_container();
	sim::init_process()->start_time = 10'000'000;
	task_struct* host_task = sim::new_task(1000, 1000);
	host_task->start_time = 55'000'000'000;
	pid_namespace* orphaned = sim::new_pid_ns(sim::init_pid_ns());
	task_struct* in_reaperless = sim::new_task(1100, 1100);
	sim::set_pid_numbers(in_reaperless, orphaned, {1100, 2}); // number 1 was never given
	task_struct* released = sim::new_task(1200, 1200);
	released->has_pid = false;

	struct Case {
		const char* what;
		task_struct* task;
		u64 start, reaper_start;
	};
	const Case cases[] = {
		{"a host task: the initial init's", host_task, 55'000'000'000, 10'000'000},
		{"a container's task: the container init's", c.shell, 8'000'000'000, 7'000'000'000},
		{"a container's init: its own", c.init, 7'000'000'000, 7'000'000'000},
		{"a namespace without init", in_reaperless, 0, 0},
		{"no pid namespace", released, 0, 0},
	};
	for (const Case& k : cases) {
		InProbe probe;
		EXPECT_EQ(task_start_time(k.task), k.start) << k.what;
		EXPECT_EQ(task_pidns_reaper_start_time(k.task), k.reaper_start) << k.what;
	}
}

// --- file table identity ------------------------------------------------------------------

TEST_F(ProcessFacts, TasksSharingAFileTableHaveOneIdentity)
{
	task_struct* parent = sim::new_task(1300, 1300);
	task_struct* forked = sim::new_task(1301, 1301);
	task_struct* shares = sim::new_task(1302, 1302);
	shares->shares_files_of = parent;
	task_struct* thread_of_sharer = sim::new_task(1303, 1303);
	thread_of_sharer->shares_files_of = shares;
	task_struct* closed = sim::new_task(1304, 1304);
	closed->has_files = false;

	InProbe probe;
	const u64 parent_id = task_files_id(parent);
	EXPECT_NE(parent_id, 0u);
	EXPECT_NE(task_files_id(forked), parent_id) << "a fork copies the table";
	EXPECT_EQ(task_files_id(shares), parent_id) << "CLONE_FILES";
	EXPECT_EQ(task_files_id(thread_of_sharer), parent_id) << "shared again";
	EXPECT_EQ(task_files_id(closed), 0u) << "no file table";
}

// --- memory descriptor, executable file -----------------------------------------------------------

TEST_F(ProcessFacts, MemoryRangesOfTheDescriptorAndNoneWithoutOne)
{
	task_struct* t = sim::new_task(1400, 1400);
	t->mm->arg_start = 0xffffd000;
	t->mm->arg_end = 0xffffd020;
	t->mm->env_start = 0xffffd020;
	t->mm->env_end = 0xffffd400;
	task_struct* kthread = sim::new_kthread(2, "kthreadd");

	mm_ranges got;
	{
		InProbe probe;
		task_mm_ranges(t, &got);
	}
	EXPECT_EQ(got.arg_start, 0xffffd000u);
	EXPECT_EQ(got.arg_end, 0xffffd020u);
	EXPECT_EQ(got.env_start, 0xffffd020u);
	EXPECT_EQ(got.env_end, 0xffffd400u);

	std::memset(&got, 0xa5, sizeof(got));
	task_mm_ranges(kthread, &got);
	EXPECT_EQ(got.arg_start | got.arg_end | got.env_start | got.env_end, 0u);
}

TEST_F(ProcessFacts, TheExecutableFileIsACountedReferenceWithTheFilePortsFacts)
{
	task_struct* t = sim::new_task(1500, 1500);
	sim_file_node node;
	node.ino = 4242;
	node.mtime_sec = 1700000000;
	node.mtime_nsec = 5;
	node.path = "/usr/bin/bash";
	file* exe = sim::set_exe_file(t, node);
	ASSERT_EQ(sim::file_references(exe), 1) << "the memory descriptor's";

	file* got;
	file_facts facts{};
	char path[64];
	s32 at;
	{
		InProbe probe;
		got = task_get_exe_file(t);
		ASSERT_EQ(got, exe);
		EXPECT_EQ(sim::file_references(exe), 2);
		file_read_facts(got, &facts);
		at = file_d_path(got, path, sizeof(path));
		fput(got);
	}
	EXPECT_EQ(sim::file_references(exe), 1) << "no reference left held";
	EXPECT_TRUE(facts.has_inode);
	EXPECT_EQ(facts.ino, 4242u);
	EXPECT_EQ(facts.mtime_sec, 1700000000);
	ASSERT_GE(at, 0);
	EXPECT_STREQ(path + at, "/usr/bin/bash");

	// A new image: the old file's reference goes with the descriptor.
	node.path = "/usr/bin/ls";
	file* next = sim::set_exe_file(t, node);
	EXPECT_EQ(sim::file_references(exe), 0);
	EXPECT_EQ(task_get_exe_file(t), next);
	fput(next);

	// None: no memory descriptor, no executable file, or one whose last
	// reference is already gone (being released).
	task_struct* without_exe = sim::new_task(1501, 1501);
	task_struct* releasing = sim::new_task(1502, 1502);
	file* dying = sim::set_exe_file(releasing, node);
	fput(dying);
	InProbe probe;
	EXPECT_EQ(task_get_exe_file(sim::new_kthread(3, "kworker/0:0")), nullptr);
	EXPECT_EQ(task_get_exe_file(without_exe), nullptr);
	EXPECT_EQ(task_get_exe_file(releasing), nullptr);
	EXPECT_EQ(sim::file_references(dying), 0) << "not revived";
}

TEST_F(ProcessFacts, TheExecRequestsFileName)
{
	linux_binprm bprm{"/proc/self/fd/3"};
	InProbe probe;
	EXPECT_STREQ(bprm_filename(&bprm), "/proc/self/fd/3");
	EXPECT_EQ(bprm_filename(nullptr), nullptr);
}

// --- controlling terminal ---------------------------------------------------------------------

TEST_F(ProcessFacts, TerminalDeviceNumberOrZeroOnAnyMissingOrUnreadableStep)
{
	auto terminal = [](u32 major, u32 minor_start, s32 index) {
		auto tty = std::make_shared<tty_struct>();
		tty->index = index;
		tty->driver = std::make_shared<tty_driver>(tty_driver{major, minor_start});
		return tty;
	};
	struct Case {
		const char* what;
		bool has_signal;
		std::shared_ptr<tty_struct> tty;
		devnum_t want;
	};
	auto unreadable = terminal(136, 0, 1);
	unreadable->unreadable = true;
	auto driverless = terminal(4, 0, 1);
	driverless->driver = nullptr;
	const Case cases[] = {
		{"a pseudo terminal", true, terminal(136, 0, 3), (136u << 20) | 3},
		// The index counts from the driver's first minor.
		{"a virtual console", true, terminal(4, 1, 6), (4u << 20) | 7},
		{"a serial line", true, terminal(204, 64, 0), (204u << 20) | 64},
		{"no terminal", true, nullptr, 0},
		{"no driver", true, driverless, 0},
		{"a terminal freed meanwhile", true, unreadable, 0},
		{"no signal record", false, terminal(136, 0, 3), 0},
	};
	for (const Case& c : cases) {
		task_struct* t = sim::new_task(1600, 1600);
		t->signal->tty = c.tty;
		if (!c.has_signal)
			t->signal = nullptr;
		InProbe probe;
		EXPECT_EQ(task_tty_devnum(t), c.want) << c.what;
	}
}

// --- control groups ------------------------------------------------------------------------------

TEST_F(ProcessFacts, SubsystemIdsAreThisBuildsAndABootRestoresTheTargets)
{
	const std::vector<std::pair<const char*, s32>> target = {
		{"cpuset", 0}, {"cpu", 1}, {"memory", 4}, {"perf_event", 8}, {"pids", 10}, {"dmem", 13},
		{"hugetlb", -ENOENT}, {"cpu ", -ENOENT}, {"", -ENOENT},
	};
	for (const auto& [name, id] : target)
		EXPECT_EQ(cgroup_subsys_id(name), id) << name;

	// A 6.1 build: hugetlb between net_prio and pids, no dmem, debug last.
	sim::set_cgroup_subsystems({"cpuset", "cpu", "cpuacct", "io", "memory", "devices", "freezer", "net_cls",
				    "perf_event", "net_prio", "hugetlb", "pids", "rdma", "misc", "debug"});
	const std::vector<std::pair<const char*, s32>> other = {
		{"hugetlb", 10}, {"pids", 11}, {"misc", 13}, {"debug", 14}, {"dmem", -ENOENT},
	};
	for (const auto& [name, id] : other)
		EXPECT_EQ(cgroup_subsys_id(name), id) << name;

	sim::boot();
	EXPECT_EQ(cgroup_subsys_id("pids"), 10);
	EXPECT_EQ(cgroup_subsys_id("hugetlb"), -ENOENT);
}

TEST_F(ProcessFacts, ControlGroupPathFitsOrFailsWithoutAPartialString)
{
	const s32 memory = cgroup_subsys_id("memory");
	const s32 cpu = cgroup_subsys_id("cpu");
	const s32 pids = cgroup_subsys_id("pids");
	const s32 io = cgroup_subsys_id("io");
	const s32 rdma = cgroup_subsys_id("rdma");
	task_struct* t = sim::new_task(1700, 1700);
	const std::string service = "/system.slice/ssh.service";
	t->cgroups[memory].path = service;
	t->cgroups[cpu].path = "/";
	t->cgroups[pids].has_cgroup = false;
	t->cgroups[io].path = service;
	t->cgroups[io].path_error = -ENOMEM;
	// And no state at all in rdma.

	struct Case {
		const char* what;
		s32 id;
		u32 size;
		s32 want;
		std::string path;
	};
	// The path and its NUL must leave a byte spare: the kernel's renderer
	// cuts a path silently to the buffer, so one that fills it exactly may
	// be cut.
	const u32 spare = u32(service.size() + 2);
	const Case cases[] = {
		{"fits", memory, 64, s32(service.size()), service},
		{"fits with one byte spare", memory, spare, s32(service.size()), service},
		{"fills the buffer exactly", memory, spare - 1, -ENAMETOOLONG, ""},
		{"one byte short", memory, spare - 2, -ENAMETOOLONG, ""},
		{"the root", cpu, 3, 1, "/"},
		{"the root filling the buffer", cpu, 2, -ENAMETOOLONG, ""},
		{"the root without room for its NUL", cpu, 1, -ENAMETOOLONG, ""},
		{"a state without a group", pids, 64, -ENOENT, ""},
		{"no state", rdma, 64, -ENOENT, ""},
		{"cannot be rendered", io, 64, -ENOMEM, ""},
		{"not a subsystem", 14, 64, -EINVAL, ""},
		{"negative", -1, 64, -EINVAL, ""},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		char buf[80];
		std::memset(buf, 'X', sizeof(buf));
		s32 got;
		{
			InProbe probe;
			got = task_cgroup_subsys_path(t, c.id, buf, c.size);
		}
		EXPECT_EQ(got, c.want);
		EXPECT_EQ(std::string(buf, strnlen(buf, c.size)), c.path);
		EXPECT_EQ(buf[c.size], 'X') << "nothing written past the buffer";
	}
	char untouched = 'X';
	EXPECT_EQ(task_cgroup_subsys_path(t, memory, &untouched, 0), -ENAMETOOLONG);
	EXPECT_EQ(untouched, 'X');
}

TEST_F(ProcessFacts, AForkChildsControlGroupsAreItsOwn)
{
	// Under CLONE_INTO_CGROUP the child starts in another group than its
	// parent, the current task of the fork tracepoint.
	const s32 memory = cgroup_subsys_id("memory");
	task_struct* parent = sim::new_task(1800, 1800);
	task_struct* child = sim::new_task(1801, 1801);
	parent->cgroups[memory].path = "/user.slice";
	child->cgroups[memory].path = "/sandbox";
	sim::set_current(parent);
	char buf[32];
	InProbe probe;
	ASSERT_EQ(task_cgroup_subsys_path(child, memory, buf, sizeof(buf)), 8);
	EXPECT_STREQ(buf, "/sandbox");
}

} // namespace
