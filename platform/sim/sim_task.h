// Tasks, memory descriptors, pid namespaces, signals and saved registers of
// the kernel model: plain records a test fills in.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A socket of the model: the facts the module reads of one.
struct socket {
	int family = 2;      // AF_INET
	bool has_sk = true;  // has kernel state
	uint16_t local_port = 0;
	uint16_t remote_port = 0;
	int references = 0;  // held by the module (a port call leaves none)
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
	std::map<int, sim_file> files; // the descriptor table
	bool has_files = true;         // false: no file table (late in exit)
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
// takes the leader's tgid, memory descriptor and parent, and leaves its own
// parent's children.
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
// Installs an open file with the facts `node` at descriptor `fd` of `task`
// (replacing what was there) and returns it; the table holds one reference.
struct file* install_open_file(task_struct* task, int fd, const sim_file_node& node);
// Closes descriptor `fd` of `task`: the table's reference is dropped.
void close_fd(task_struct* task, int fd);
// References held on an open file made by install_open_file (0 once all
// are dropped; the record stays valid memory).
long file_references(const struct file* file);

// Registers of a system call `nr` with arguments args, before it runs.
pt_regs syscall_regs(int32_t nr, const uint64_t (&args)[6]);
// The same registers at exit, with the return value in regs[0].
pt_regs syscall_exit_regs(int32_t nr, const uint64_t (&args)[6], int64_t ret);

} // namespace sim
