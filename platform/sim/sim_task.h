// Tasks, memory descriptors, pid namespaces, signals and saved registers of
// the kernel model: plain records a test fills in.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A socket of the model: the facts the module reads of one. A copy shares
// the original's state lock.
struct socket {
	int family = 2;      // AF_INET
	bool has_sk = true;  // has kernel state
	uint16_t local_port = 0;  // the bound port (inet_sport), host order
	uint16_t remote_port = 0; // the connected port (inet_dport), host order
	// Inet addresses as the kernel holds them, network order; an IPv4
	// address fills the first 4 bytes.
	std::array<uint8_t, 16> rcv_saddr{}; // the bound (receive) address
	std::array<uint8_t, 16> saddr{};     // the source address
	std::array<uint8_t, 16> daddr{};     // the connected address
	bool has_ipv6_state = true;          // AF_INET6: inet6_sk is there
	uint32_t ack_backlog = 0;            // connections waiting in the accept queue
	uint32_t max_ack_backlog = 0;        // its limit (listen's backlog)
	// AF_UNIX: the bound address as the kernel stores it (the 2-byte family,
	// then the path; sim::unix_path_address, sim::unix_abstract_address);
	// empty when not bound.
	std::vector<uint8_t> unix_address;
	// AF_UNIX: the socket it is connected to, changed only under state_lock
	// (sim::unix_connect). The link does not keep the peer alive: whoever
	// made the peer does, and a reader that follows the link holds it.
	std::weak_ptr<struct socket> unix_peer;
	std::shared_ptr<std::mutex> state_lock = std::make_shared<std::mutex>();
	// References the module holds: on the socket's file (sockfd_lookup) and
	// on the socket as a peer being read. A port call leaves none.
	std::atomic<int> references{0};

	socket() = default;
	socket(const socket& o)
		: family(o.family), has_sk(o.has_sk), local_port(o.local_port), remote_port(o.remote_port),
		  rcv_saddr(o.rcv_saddr), saddr(o.saddr), daddr(o.daddr), has_ipv6_state(o.has_ipv6_state),
		  ack_backlog(o.ack_backlog), max_ack_backlog(o.max_ack_backlog), unix_address(o.unix_address),
		  unix_peer(o.unix_peer), state_lock(o.state_lock), references(o.references.load())
	{
	}
	socket& operator=(const socket&) = delete;
};

// What the file-system fillers read of an open file of a task: its inode,
// super block, dentry and path, as the kernel keeps them.
struct sim_file_node {
	bool has_inode = true;        // f_inode (and the dentry's d_inode)
	uint64_t ino = 0;             // i_ino
	bool has_sb = true;           // i_sb (and the dentry's d_sb)
	uint32_t s_dev = 0;           // the super block's device, kernel form: major << 20 | minor
	uint64_t s_magic = 0xef53;    // the file system's magic (overlayfs: 0x794c7630)
	// On an overlay file system: the upper layer's dentry that the overlay
	// inode keeps, and that dentry's inode.
	bool has_upper_dentry = false;
	bool upper_has_inode = true;
	uint64_t upper_ino = 0;
	bool created = false;         // FMODE_CREATED: the open created the file
	// The dentry: its name, and whether it is its own parent (a file of an
	// internal mount, as memfd_create's are).
	std::string dentry_name = "file";
	bool dentry_is_root = false;
	int64_t mtime_sec = 0, ctime_sec = 0;
	uint32_t mtime_nsec = 0, ctime_nsec = 0;
	bool writable_by_current = false; // the kernel's answer to the permission check
	std::string path = "/file";   // what d_path renders
	int path_error = 0;           // nonzero: d_path fails with this errno (negative)
};

// What a descriptor of a task refers to.
struct sim_file {
	std::shared_ptr<struct socket> sock; // null: not a socket
	struct file* file = nullptr;         // the open file; the table holds one reference
};

// The memory descriptor's counters, in the kernel's order.
enum mm_counter_index : int { MM_FILEPAGES, MM_ANONPAGES, MM_SWAPENTS, MM_SHMEMPAGES, NR_MM_COUNTERS };

struct mm_struct {
	long total_vm = 0;                // pages
	long counters[NR_MM_COUNTERS] = {}; // pages (entries for MM_SWAPENTS)
	// The argument and environment areas in the task's user memory.
	uint64_t arg_start = 0, arg_end = 0;
	uint64_t env_start = 0, env_end = 0;
	// The executable file (set_exe_file): the descriptor holds one
	// reference on it; null: none.
	struct file* exe_file = nullptr;
};

// Credentials of a task, with its ids as the initial user namespace maps
// them (the model has no other user namespace) and its capability sets as
// masks of capability bit numbers.
struct cred {
	uint32_t uid = 0, gid = 0;   // real
	uint32_t euid = 0, egid = 0; // effective
	uint64_t cap_inheritable = 0;
	uint64_t cap_permitted = 0;
	uint64_t cap_effective = 0;
};

// A terminal and its driver, as a task's signal record points at them.
struct tty_driver {
	uint32_t major = 0;
	uint32_t minor_start = 0;
};
struct tty_struct {
	int32_t index = 0;
	std::shared_ptr<tty_driver> driver; // null: none
	// The terminal's memory cannot be read (it was freed meanwhile): every
	// fault-tolerant read of it fails.
	bool unreadable = false;
};

// The number of resource limits and the open-files one (RLIMIT_NOFILE).
constexpr unsigned kRlimits = 16;
constexpr unsigned kRlimitNofile = 7;
constexpr uint64_t kRlimInfinity = ~uint64_t(0);

// A thread group's signal record: its limits and controlling terminal.
struct signal_struct {
	uint64_t rlim_cur[kRlimits] = {kRlimInfinity, kRlimInfinity, kRlimInfinity, kRlimInfinity,
				       kRlimInfinity, kRlimInfinity, kRlimInfinity, 1024,
				       kRlimInfinity, kRlimInfinity, kRlimInfinity, kRlimInfinity,
				       kRlimInfinity, kRlimInfinity, kRlimInfinity, kRlimInfinity};
	std::shared_ptr<tty_struct> tty; // null: no controlling terminal
	// The process group's pid (set_process_group); null: the group is the
	// thread-group leader's own.
	std::shared_ptr<struct pid> pgrp;
};

// The task's control group in one subsystem, as its css_set holds it.
struct sim_cgroup {
	bool has_cgroup = true;  // the subsystem state points at a control group
	std::string path = "/";  // from the root of its hierarchy
	int path_error = 0;      // nonzero: the kernel cannot render it (negative errno)
	// Nonzero: the control group, shared by every subsystem whose state
	// has the same value (the unified hierarchy; their paths must then be
	// the same); 0: a group of its own.
	int group = 0;
};

// An exec request (the kernel's linux_binprm): the path the exec was asked for.
struct linux_binprm {
	std::string filename;
};

struct task_struct;

struct pid_namespace {
	unsigned level = 0;                  // 0: the initial namespace
	pid_namespace* parent = nullptr;
	task_struct* child_reaper = nullptr; // init of the namespace
};

// A pid: its number at each level, from the initial namespace (level 0)
// down to the task's own namespace.
struct pid {
	struct upid {
		int32_t nr;
		pid_namespace* ns;
	};
	std::vector<upid> numbers;
	task_struct* task = nullptr;
};

// The fields of a siginfo the module reads. (Named without the C library's
// si_ prefix, which <signal.h> defines as macros.)
struct siginfo {
	int signo = 0;
	int code = 0; // <= 0: sent by a process (SI_USER 0, SI_QUEUE -1, SI_TKILL -6)
	int32_t pid = 0;
};

struct task_struct {
	int32_t pid = 0;  // thread id in the initial namespace
	int32_t tgid = 0; // thread-group id in the initial namespace
	std::string comm;
	bool compat = false;   // a 32-bit program (TIF_32BIT)
	bool kthread = false;  // PF_KTHREAD
	bool exiting = false;  // PF_EXITING
	int32_t exit_code = 0;
	uint64_t maj_flt = 0;
	uint64_t min_flt = 0;
	uint64_t utime_ns = 0;
	uint64_t stime_ns = 0;
	task_struct* real_parent = nullptr;
	std::vector<task_struct*> children;
	// Thread group: every member points at the leader; the leader lists
	// the threads in order, itself first.
	task_struct* group_leader = this;
	std::vector<task_struct*> threads;
	// Signal record flags shared by the thread group.
	bool has_child_subreaper = false;
	bool is_child_subreaper = false;
	std::shared_ptr<mm_struct> mm; // null: a kernel thread
	// The task's pid and namespaces; null: the initial namespace only.
	std::shared_ptr<struct pid> pid_link;
	// False once its pids are detached (the task was released after its
	// exit): the process facts then find no pid namespace.
	bool has_pid = true;
	std::map<int, sim_file> files; // the descriptor table
	bool has_files = true;         // false: no file table (late in exit)
	// CLONE_FILES: the task whose file table this one uses (null: its own).
	const task_struct* shares_files_of = nullptr;

	// Process facts.
	uint64_t start_time = 0;       // ns since boot
	struct cred cred;              // subjective (task->cred)
	// Objective credentials (task->real_cred) when they differ from the
	// subjective ones (under override_creds); null: the same.
	std::shared_ptr<struct cred> real_cred;
	uint32_t loginuid = 0xffffffff; // audit login uid; -1: unset
	// The signal record, shared by the thread group (add_thread); null:
	// none (late in exit).
	std::shared_ptr<signal_struct> signal = std::make_shared<signal_struct>();
	// The namespace proxy: false for none (late in exit); the namespace
	// its children get (null: its active one).
	bool has_nsproxy = true;
	pid_namespace* pid_ns_for_children = nullptr;
	// Control groups by subsystem index (sim::cgroup_subsystems); a
	// subsystem absent here: no state in it.
	std::map<int, sim_cgroup> cgroups;
};

// Saved user registers of a system call, laid out as on AArch64.
struct pt_regs {
	uint64_t regs[31] = {};
	uint64_t sp = 0;
	uint64_t pc = 0;
	uint64_t pstate = 0;
	uint64_t orig_x0 = 0;
	int32_t syscallno = -1;
};

struct vm_area_struct;

namespace sim {

// A new task with a memory descriptor, on the task list, as the only thread
// of its own thread group unless added to another with add_thread; it
// becomes current only through set_current.
task_struct* new_task(int32_t pid, int32_t tgid, const std::string& comm = "task");
// A kernel thread (no memory descriptor, PF_KTHREAD).
task_struct* new_kthread(int32_t pid, const std::string& comm = "kthread");
// Makes `thread` a member of `leader`'s thread group, after the others: it
// takes the leader's tgid, memory descriptor, signal record and parent, and
// leaves its own parent's children.
void add_thread(task_struct* leader, task_struct* thread);
// Makes `child` a child of `parent` (until then it is a child of init, or
// of the idle task for a kernel thread); its threads get the same parent.
void add_child(task_struct* parent, task_struct* child);
// Removes a task from the task list, its thread group and its parent's
// children: the task has exited and been reaped, its pid names no task and
// its children go to init. Once no reference is held on it
// (get_task_struct), its record is free: the next new task may get the same address,
// as in the kernel. The memory itself stays valid.
void remove_task(task_struct* task);
// References held on a task through get_task_struct.
int task_references(const task_struct* task);
// The initial namespace and its init task (pid 1, the child reaper).
pid_namespace* init_pid_ns();
task_struct* init_process();
// A namespace below `parent`. Its child reaper is the first task given
// number 1 in it by set_pid_numbers (or whatever a test stores there).
pid_namespace* new_pid_ns(pid_namespace* parent);
// Gives `task` the numbers `nrs` in `ns` and each of its ancestors (nrs[0]
// in the initial namespace ... nrs.back() in `ns`); nrs[0] becomes its pid
// (and the tgid of a leader whose tgid was its pid). The thread-group id in
// a namespace is read from the leader's numbers.
void set_pid_numbers(task_struct* task, pid_namespace* ns, const std::vector<int32_t>& nrs);

// The task the calling thread runs (each thread has a default one, pid =
// its Linux thread id, made on first use after each boot). set_current
// holds until the next boot.
void set_current(task_struct* task);
task_struct* current_task();

// Installs a socket at descriptor `fd` of `task`.
std::shared_ptr<struct socket> install_socket(task_struct* task, int fd, const struct socket& facts);
// Installs a descriptor that is not a socket.
void install_file(task_struct* task, int fd);
// A Unix socket's bound address as the kernel stores it: the family, then
// the path and its NUL (a file-system path), or a NUL and the name as given
// (an abstract name, no terminator).
std::vector<uint8_t> unix_path_address(const std::string& path);
std::vector<uint8_t> unix_abstract_address(const std::string& name);
// Connects Unix socket `sock` to `peer` (null: disconnects), under sock's
// state lock, as connect and a datagram socket's reconnect do. A pair is
// two calls.
void unix_connect(const std::shared_ptr<struct socket>& sock, const std::shared_ptr<struct socket>& peer);
// The kernel address the module reports for the socket's kernel state.
uint64_t socket_kernel_address(const struct socket* sock);
// Installs an open file with the facts `node` at descriptor `fd` of `task`
// (replacing what was there) and returns it; the table holds one reference.
struct file* install_open_file(task_struct* task, int fd, const sim_file_node& node);
// Closes descriptor `fd` of `task`: the table's reference is dropped.
void close_fd(task_struct* task, int fd);
// References held on an open file made by install_open_file (0 once all
// are dropped; the record stays valid memory).
long file_references(const struct file* file);

// The references taken through the port and not dropped yet, by kind: on
// files (fget, task_get_exe_file; fput), on sockets (sockfd_lookup;
// sockfd_put; a Unix peer held while its address is copied) and on tasks
// (get_task_struct; put_task_struct). Credentials are copied, never held.
// A probe hit leaves each count as it found it.
struct held_references {
	long files = 0;
	long sockets = 0;
	long tasks = 0;
	bool operator==(const held_references&) const = default;
};
held_references references_held();

// Puts the thread group of `task` into the process group named by the pid
// of `leader` (its numbers in every namespace).
void set_process_group(task_struct* task, const task_struct* leader);

// Gives the memory descriptor of `task` an executable file with the facts
// `node` (replacing one it had, whose reference it drops) and returns it;
// the descriptor holds one reference.
struct file* set_exe_file(task_struct* task, const sim_file_node& node);

// The control-group subsystems of the model's kernel build, by index: the
// target build's 14 by default ("cpuset" 0 ... "dmem" 13); a test may give
// another build's (for instance with "hugetlb" at 10), kept until the next
// boot.
const std::vector<std::string>& cgroup_subsystems();
void set_cgroup_subsystems(const std::vector<std::string>& names);

// Registers of a system call `nr` with arguments args, before it runs.
pt_regs syscall_regs(int32_t nr, const uint64_t (&args)[6]);
// The same registers at exit, with the return value in regs[0].
pt_regs syscall_exit_regs(int32_t nr, const uint64_t (&args)[6], int64_t ret);

} // namespace sim
