// Process-start fillers, through the engine and the reader: the clone and
// exec exit events from the system call (f_proc_startupdate), a new task
// from sched_process_fork (f_sched_prog_fork) and a successful exec from
// sched_process_exec (f_sched_prog_exec).
//
// Every row is a model task (the calling shell, changed as the row says:
// its threads, namespaces, control groups, limits, terminal, executable,
// memory) and a call, and what the consumer must read: the expected event
// starts as the shell's facts, which the fixture types once, and the row
// changes the values its change of the model changes. Every parameter of
// every event is compared.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/engine.h"
#include "capture/probes.h"
#include "filler_check.h"
#include "encoding/filler_table.h"
#include "fillers/fillers.h"
#include "fillers/proc_helpers.h"
#include "schema/syscall_table.h"
#include "event_bytes.h"
#include "ovrix/event_ids.h"
#include "schema/vocabularies.h"
#include "user_memory.h"
#include "vocabulary_values.h"

namespace {

using ovrix_test::Blob;
using ovrix_test::Call;
using ovrix_test::Drop;
using ovrix_test::kEmpty;
using ovrix_test::cat;
using ovrix_test::cstr;
using ovrix_test::le;
using ovrix_test::text;

// Expected flags are looked up by name in the event vocabulary while the rows pass raw kernel bits
// as call arguments, so a row checks the translation from one to the other instead of comparing a
// number with itself.
uint32_t clone_flag(const char* name) { return value_of(clone_flags, name); }
uint32_t exe_flag(const char* name) { return value_of(execve_flags, name); }
// The event's own bit for a task whose children are numbered in a pid namespace other than the
// initial one. In a raw clone argument the same number is CLONE_NEWPID, so this constant belongs
// in a Want and not in a call's arguments.
constexpr uint32_t kChildInPidns = 0x20000000;

// Strings one after another, each with its NUL: a command line, an
// environment.
Blob strings(std::initializer_list<std::string> list)
{
	// The result keeps every terminator, so {"-c", "true"} becomes 3 + 5 = 8 bytes. An empty list
	// gives an empty blob, which differs from a list with one empty string (a single NUL).
	Blob out;
	for (const std::string& s : list)
		out = cat({out, cstr(s)});
	return out;
}

// The control-group list: name=path entries, each with its NUL.
Blob cgroup_list(const std::vector<std::pair<std::string, std::string>>& entries)
{
	// Entries follow one another with nothing but the NUL between them: cpuset and cpu at the root
	// give "cpuset=/" and "cpu=/" with their NULs, 9 + 6 = 15 bytes. The order of the entries is
	// part of the comparison.
	Blob out;
	for (const auto& [name, path] : entries)
		out = cat({out, cstr(name + "=" + path)});
	return out;
}

// A name's position here is also its key in the model task's cgroups map: 1 is cpu, 2 cpuacct, 3
// io, 4 memory, 10 pids. SetUp and several rows use these numbers directly, so inserting or moving
// a name means changing them too.
const std::vector<std::string> kSubsystems = {
	"cpuset", "cpu", "cpuacct", "io", "memory", "devices", "freezer",
	"net_cls", "perf_event", "net_prio", "pids", "rdma", "misc", "dmem",
};

// What an event of the family must hold, parameter by parameter.
struct Want {
	// ProcFillers::check fills this from the row's return value before the row's own changes run.
	// The scheduler's events have no call result, and there it stays 0.
	int64_t res = 0;
	// The first string of the command line; args holds the strings after it. An empty exe is still
	// written as one NUL, whereas empty args have length 0.
	std::string exe;
	Blob args;
	int64_t tid = 0, pid = 0, ptid = 0;
	uint64_t fdlimit = 0, pgft_maj = 0, pgft_min = 0;
	uint32_t vm_size = 0, vm_rss = 0, vm_swap = 0;
	std::string comm;
	Blob cgroups;
	// clone family
	uint32_t clone_flags = 0;
	// Effective ids. exec_params writes them as well, the uid after the executable's times and the
	// gid as the last parameter before the filename.
	uint32_t uid = 0, gid = 0;
	int64_t vtid = 0, vpid = 0;
	// Nonzero just on the child's side of a clone or fork; a parent's event and a failed call
	// carry 0, which is what shell() leaves here.
	uint64_t pidns_init_start_ts = 0;
	// exec family
	Blob env;
	uint32_t tty = 0;
	int64_t vpgid = 0;
	uint32_t loginuid = 0;
	uint32_t exe_flags = 0;
	uint64_t cap_inheritable = 0, cap_permitted = 0, cap_effective = 0;
	uint64_t exe_ino = 0, exe_ino_ctime = 0, exe_ino_mtime = 0;
	std::optional<std::string> trusted_exepath; // none: length 0
	int64_t pgid = 0;
	// Without a value the parameter itself is missing, so an execveat event has 30 parameters and
	// an execve event 31. That is not the same as a parameter of length 0, which
	// filename_unreadable asks for.
	std::optional<std::string> filename; // execve only
	bool filename_unreadable = false;     // then written empty

	std::vector<Blob> clone_params() const
	{
		// The order is the event's parameter order, 21 in all, and the first fifteen, up to the
		// control groups, are the same as in exec_params. The seventh is expected empty for every
		// event of both families.
		return {le(res), cstr(exe), args, le(tid), le(pid), le(ptid), Blob{}, le(fdlimit), le(pgft_maj),
			le(pgft_min), le(vm_size), le(vm_rss), le(vm_swap), cstr(comm), cgroups, le(clone_flags),
			le(uid), le(gid), le(vtid), le(vpid), le(pidns_init_start_ts)};
	}
	std::vector<Blob> exec_params() const
	{
		std::vector<Blob> p = {le(res), cstr(exe), args, le(tid), le(pid), le(ptid), Blob{}, le(fdlimit),
				       le(pgft_maj), le(pgft_min), le(vm_size), le(vm_rss), le(vm_swap), cstr(comm),
				       cgroups, env, le(tty), le(vpgid), le(loginuid), le(exe_flags),
				       le(cap_inheritable), le(cap_permitted), le(cap_effective), le(exe_ino),
				       le(exe_ino_ctime), le(exe_ino_mtime), le(uid),
				       trusted_exepath ? cstr(*trusted_exepath) : Blob{}, le(pgid), le(gid)};
		// Tested before filename, so a row that sets this flag gets the zero-length parameter
		// whether or not it also names a file.
		if (filename_unreadable)
			p.push_back(Blob{});
		else if (filename)
			p.push_back(cstr(*filename));
		return p;
	}
};

// The calling shell: pid 3000, a child of init, with its command line and
// environment in user memory, credentials, limits, counters, a terminal,
// control groups and an executable file.
class ProcFillers : public ::testing::Test, protected ovrix_test::FillerCheck {
public:
	static constexpr int32_t kPid = 3000;
	static constexpr uint64_t kExeIno = 77001;
	static constexpr uint64_t kInitStart = 5000000;

	// Runs once through the test framework and then again for each table row, so it has to rebuild
	// everything a row may have changed. Anything a test prepares before its rows, such as
	// argument arrays, must live outside what is reset here.
	void SetUp() override
	{
		tc.reset(); // a row's SetUp again: the last row's consumer goes before the model restarts
		sim::boot({1, 1});
		learn_cgroup_list_ids(); // as the module's load does
		// Differs from the shell's own start time set below, so an event that took the wrong
		// task's start would not match.
		sim::init_process()->start_time = kInitStart;
		sh = sim::new_task(kPid, kPid, "sh");
		sim::set_current(sh);
		set_area(argv_area, strings({"sh", "-c", "busybox true"}), &sh->mm->arg_start, &sh->mm->arg_end);
		set_area(env_area, strings({"HOME=/root", "TERM=vt100"}), &sh->mm->env_start, &sh->mm->env_end);
		sh->start_time = 9000000;
		// Real and effective ids start out equal; the row on effective ids moves them apart to
		// show which pair is read.
		sh->cred.uid = sh->cred.euid = 1000;
		sh->cred.gid = sh->cred.egid = 100;
		sh->cred.cap_inheritable = 0x1;
		sh->cred.cap_permitted = sh->cred.cap_effective = ~0ull; // bits above 40 are no capabilities
		sh->loginuid = 1000;
		sh->maj_flt = 3;
		sh->min_flt = 400;
		sh->mm->total_vm = 1000;
		sh->mm->counters[MM_FILEPAGES] = 100;
		sh->mm->counters[MM_ANONPAGES] = 20;
		sh->mm->counters[MM_SHMEMPAGES] = -5; // split counting lagging behind: 0
		sh->mm->counters[MM_SWAPENTS] = 7;
		sh->signal->rlim_cur[kRlimitNofile] = 4096;
		auto driver = std::make_shared<tty_driver>();
		driver->major = 136; // a pseudo terminal
		sh->signal->tty = std::make_shared<tty_struct>();
		sh->signal->tty->driver = driver;
		sh->signal->tty->index = 3;
		for (int i = 0; i < int(kSubsystems.size()); ++i)
			sh->cgroups[i].path = "/";
		sh->cgroups[4].path = "/user.slice/session-1.scope"; // memory
		sh->cgroups[10].path = "/user.slice/session-1.scope"; // pids
		sim_file_node exe;
		exe.ino = kExeIno;
		exe.path = "/bin/busybox";
		exe.mtime_sec = 1700000000;
		exe.mtime_nsec = 5;
		exe.ctime_sec = 1700000001;
		exe.ctime_nsec = 0x80000006; // bit 31 is no part of the time
		// A copy of the file's facts, kept so that a row can change one of them and install the
		// result as a new executable.
		exe_node = exe;
		exe_file = sim::set_exe_file(sh, exe);

		// Comes after the task is complete and before the log is cleared. With the log emptied
		// last, whatever a test finds in it was written by its own events.
		start_recording(65536);
		sim::clear_log(); // the consumer's creation logs its rings
	}

	// Puts `bytes` into `area` and points [*start, *end) at them.
	static void set_area(std::vector<uint8_t>& area, const Blob& bytes, uint64_t* start, uint64_t* end)
	{
		// The assignment may move the vector's storage, so the addresses are taken after it. The
		// end is exclusive and the vector must stay unchanged while a filler may read it.
		area = bytes;
		*start = user_address(area.data());
		*end = *start + area.size();
	}

	// The shell's facts as the events carry them.
	Want shell() const
	{
		// The values are written out by hand instead of being computed from the model, so a wrong
		// conversion in a filler cannot be repeated here. A new fact in SetUp needs its
		// counterpart in this function.
		Want w;
		w.exe = "sh";
		w.args = strings({"-c", "busybox true"});
		w.tid = w.pid = kPid;
		w.ptid = 1;
		w.fdlimit = 4096;
		w.pgft_maj = 3;
		w.pgft_min = 400;
		// Memory is reported in KiB and the model counts pages of 4 KiB: 1000 pages give 4000.
		// Resident memory is 100 file pages + 20 anonymous pages + 0 for the negative shared
		// count, so 120 * 4 = 480, and 7 swapped pages give 28.
		w.vm_size = 4000;
		w.vm_rss = 480;
		w.vm_swap = 28;
		w.comm = "sh";
		std::vector<std::pair<std::string, std::string>> groups;
		for (const std::string& name : kSubsystems)
			groups.emplace_back(name, name == "memory" || name == "pids" ? "/user.slice/session-1.scope" : "/");
		w.cgroups = cgroup_list(groups);
		w.uid = 1000;
		w.gid = 100;
		w.vtid = w.vpid = kPid;
		w.env = strings({"HOME=/root", "TERM=vt100"});
		// The driver's major number sits above the low byte and the terminal's index in it: 136 *
		// 256 + 3 = 34819.
		w.tty = (136 << 8) | 3;
		w.vpgid = w.pgid = kPid;
		w.loginuid = 1000;
		w.cap_inheritable = 0x1;
		// The model sets all 64 bits, and bits 0 to 40 survive.
		w.cap_permitted = w.cap_effective = 0x1ffffffffffull;
		w.exe_ino = kExeIno;
		// Seconds and nanoseconds are joined into one count of nanoseconds. The change time's
		// 0x80000006 loses bit 31 first and so adds 6.
		w.exe_ino_mtime = 1700000000ull * 1000000000ull + 5;
		w.exe_ino_ctime = 1700000001ull * 1000000000ull + 6;
		w.trusted_exepath = "/bin/busybox";
		return w;
	}

	// Records the exit event of a call and reads it back; nullopt when
	// nothing was committed.
	std::optional<ReadEvent> record_exit(u32 event, const std::array<uint64_t, 6>& args, int64_t ret)
	{
		// The engine is called directly with the event type, so neither a probe nor the lookup
		// from call number to event takes part. The new timestamp keeps successive records of one
		// test apart.
		uint64_t a[6];
		std::copy(args.begin(), args.end(), a);
		const pt_regs regs = sim::syscall_exit_regs(0, a, ret);
		probe_record rec = syscall_record(regs);
		record_event_consumer(tc->c, event, 0, ++ts, &rec, SYS_EXIT);
		return only_event();
	}

	// Reading takes the events out of CPU 0's ring, so a test can record and read in turn. More
	// than one event is reported as a failure, but the first is still returned for the caller to
	// compare.
	std::optional<ReadEvent> only_event()
	{
		auto events = tc->read(0);
		if (events.empty())
			return std::nullopt;
		EXPECT_EQ(events.size(), 1u);
		return events[0];
	}

	// The fillers' reference on the executable is dropped: the memory
	// descriptor's is the only one left.
	void expect_objects_unheld() override
	{
		// Goes through the task instead of the saved exe_file because some rows install another
		// executable. The guards are for rows that remove the memory descriptor or its executable,
		// where there is no reference to count.
		if (sh->mm && sh->mm->exe_file) {
			EXPECT_EQ(sim::file_references(sh->mm->exe_file), 1);
		}
	}

	// Events lost for want of room or through a failed read of user memory. A call that is skipped
	// on purpose must leave this at 0.
	uint64_t drops() { return tc->info(0).drops_buffer + tc->info(0).drops_page_fault; }

	// Each row from the shell of a fresh SetUp: the row changes the model,
	// then what the shell's event carries, and the call is checked.
	template <typename Row>
	void check(const std::vector<Row>& rows, std::vector<Blob> (Want::*params)() const)
	{
		// The order within a row matters: a fresh model, the row's change to it, the shell's
		// expected facts with the call's result, and then the row's corrections, which therefore
		// win. An absent step leaves the shell as it is.
		for (const Row& row : rows) {
			SetUp();
			if (row.model)
				row.model(*this, sh);
			Want w = shell();
			w.res = row.ret;
			if (row.want)
				row.want(w);
			// Built after the model step, so a row may compute its arguments from what that step
			// set up. A row without arguments passes six zeros.
			const std::array<uint64_t, 6> args = row.args ? row.args() : std::array<uint64_t, 6>{};
			// The member pointer chooses the family's parameter list, so the same loop serves
			// clone and exec events. The base class is named because this function hides the one
			// inherited from it.
			FillerCheck::check(Call{row.what, row.event, args, row.ret, (w.*params)()});
		}
	}

	task_struct* sh = nullptr;
	file* exe_file = nullptr;
	sim_file_node exe_node;
	// These buffers are the shell's user memory: mm's argument and environment ranges point into
	// them, so they must outlive the recording of the event.
	std::vector<uint8_t> argv_area, env_area;
};

// --- The clone family, from the system call ------------------------------------------

// A row of the clone and exec families: the model changed, the call, and
// the shell's event changed.
struct ProcRow {
	const char* what;
	u32 event;
	// Null for a call by the unchanged shell. The step gets the fixture too, because a new
	// argument area has to be stored in a buffer that the fixture keeps alive.
	std::function<void(ProcFillers&, task_struct* sh)> model;
	std::function<std::array<uint64_t, 6>()> args;
	// Used twice: as the result in the call's registers and as the event's expected first
	// parameter. For a clone, above 0 is the parent's side, 0 the child's and below 0 a failure.
	int64_t ret;
	std::function<void(Want&)> want;
};

class CloneFamily : public ProcFillers {
protected:
	// Names the base's two-argument check explicitly, as this overload hides it, and ties the
	// suite to the clone parameter list.
	void check(const std::vector<ProcRow>& rows) { ProcFillers::check(rows, &Want::clone_params); }
};

TEST_F(CloneFamily, FlagsIdsAndNamespaces)
{
	// The exit signal, which clone takes in the low byte of its flags word. It must not show up in
	// the event's clone_flags.
	static constexpr uint64_t kSigchld = 17;
	// The nine bits of the raw word 0x3d0f00: 0x100, 0x200, 0x400 and 0x800 for VM, FS, FILES and
	// SIGHAND, then 0x10000, 0x40000, 0x80000, 0x100000 and 0x200000 for THREAD, SYSVSEM, SETTLS,
	// PARENT_SETTID and CHILD_CLEARTID.
	const uint32_t thread_flags = clone_flag("CLONE_VM") | clone_flag("CLONE_FS") | clone_flag("CLONE_FILES") |
				      clone_flag("CLONE_SIGHAND") | clone_flag("CLONE_THREAD") |
				      clone_flag("CLONE_SYSVSEM") | clone_flag("CLONE_SETTLS") |
				      clone_flag("CLONE_PARENT_SETTID") | clone_flag("CLONE_CHILD_CLEARTID");
	const std::vector<ProcRow> rows = {
		{"fork of the shell: no flags in the initial namespace", PPME_FORK_3_X, nullptr, nullptr, 3001, nullptr},
		{"vfork", PPME_VFORK_3_X, nullptr, nullptr, 3001, nullptr},
		{"clone as fork calls it (CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID | SIGCHLD)", PPME_CLONE_4_X, nullptr,
		 [] { return std::array<uint64_t, 6>{0x01200000 | kSigchld}; }, 3001,
		 [](Want& w) { w.clone_flags = clone_flag("CLONE_CHILD_SETTID") | clone_flag("CLONE_CHILD_CLEARTID"); }},
		{"clone of a thread, as pthread_create calls it", PPME_CLONE_4_X, nullptr,
		 [] { return std::array<uint64_t, 6>{0x3d0f00}; }, 3002,
		 [&](Want& w) { w.clone_flags = thread_flags; }},
		{"clone with CLONE_IO (bit 31) and CLONE_PIDFD (dropped)", PPME_CLONE_4_X, nullptr,
		 [] { return std::array<uint64_t, 6>{0x80001000}; }, 3001,
		 [](Want& w) { w.clone_flags = clone_flag("CLONE_IO"); }},
		{"clone by a thread: its own ids, its process's limits", PPME_CLONE_4_X,
		 [](ProcFillers&, task_struct* sh) {
			 // Created with its own group id and then moved into the shell's group, so the
			 // expected pid and vpid stay 3000 while tid and vtid become 3005. The facts a thread
			 // would inherit are copied by hand, since new_task knows nothing of the shell.
			 task_struct* t = sim::new_task(3005, 3005, "worker");
			 sim::add_thread(sh, t);
			 t->maj_flt = 9;
			 t->cred = sh->cred;
			 t->loginuid = sh->loginuid;
			 t->cgroups = sh->cgroups;
			 // The system call fillers describe the current task, so the thread must be made
			 // current or the event would still be the shell's.
			 sim::set_current(t);
		 },
		 [] { return std::array<uint64_t, 6>{kSigchld}; }, 3010,
		 [](Want& w) {
			 w.tid = w.vtid = 3005;
			 w.pgft_maj = 9;
			 w.pgft_min = 0;
			 w.comm = "worker";
		 }},
		{"a task inside a new pid namespace: its ids there, CLONE_CHILD_IN_PIDNS", PPME_FORK_3_X,
		 [](ProcFillers&, task_struct* sh) {
			 // The shell is 3000 in the initial namespace and 4 in the new one. The namespace's
			 // init gets a start time of its own, yet this row expects none in the event, because
			 // a result of 3001 is the parent's side.
			 pid_namespace* ns = sim::new_pid_ns(sim::init_pid_ns());
			 task_struct* init = sim::new_task(2990, 2990, "ns-init");
			 init->start_time = 7000;
			 sim::set_pid_numbers(init, ns, {2990, 1});
			 sim::set_pid_numbers(sh, ns, {3000, 4});
		 },
		 nullptr, 3001,
		 [](Want& w) {
			 // The global tid and pid remain 3000; just the pair seen from inside the namespace
			 // changes.
			 w.vtid = w.vpid = 4;
			 w.clone_flags = kChildInPidns;
		 }},
		{"the child's side inside the namespace: its init's start", PPME_FORK_3_X,
		 [](ProcFillers&, task_struct* sh) {
			 pid_namespace* ns = sim::new_pid_ns(sim::init_pid_ns());
			 task_struct* init = sim::new_task(2990, 2990, "ns-init");
			 init->start_time = 7000;
			 sim::set_pid_numbers(init, ns, {2990, 1});
			 sim::set_pid_numbers(sh, ns, {3000, 4});
		 },
		 nullptr, 0,
		 [](Want& w) {
			 w.vtid = w.vpid = 4;
			 w.clone_flags = kChildInPidns;
			 // The start of the namespace's own init, 7000, and not that of the machine's init.
			 // With the same model, the result 0 is what makes the difference from the row before.
			 w.pidns_init_start_ts = 7000;
		 }},
		{"the child's side in the initial namespace: init's start", PPME_CLONE_4_X, nullptr,
		 [] { return std::array<uint64_t, 6>{kSigchld}; }, 0, [](Want& w) { w.pidns_init_start_ts = kInitStart; }},
		{"after unshare(CLONE_NEWPID): children go to another namespace", PPME_FORK_3_X,
		 [](ProcFillers&, task_struct* sh) { sh->pid_ns_for_children = sim::new_pid_ns(sim::init_pid_ns()); },
		 nullptr, 3001, [](Want& w) { w.clone_flags = kChildInPidns; }},
		{"effective ids, not the real ones", PPME_FORK_3_X,
		 [](ProcFillers&, task_struct* sh) {
			 sh->cred.euid = 0;
			 sh->cred.egid = 5;
		 },
		 nullptr, 3001,
		 [](Want& w) {
			 w.uid = 0;
			 w.gid = 5;
		 }},
		{"no open-files limit: RLIM_INFINITY", PPME_FORK_3_X,
		 [](ProcFillers&, task_struct* sh) { sh->signal->rlim_cur[kRlimitNofile] = kRlimInfinity; }, nullptr, 3001,
		 [](Want& w) { w.fdlimit = ~0ull; }},
		{"a reserve of 6 TiB: vm_size stays at 0xffffffff KiB", PPME_FORK_3_X,
		 [](ProcFillers&, task_struct* sh) {
			 // 6 * 2^28 pages of 4 KiB are 6442450944 KiB, more than 32 bits hold. Cutting the
			 // number off would report 2147483648 KiB, a plausible but wrong size, so the row
			 // demands the largest value instead.
			 sh->mm->total_vm = 6ll << 28; // pages of 4 KiB
			 // Together with the 100 file pages this makes 2^33 + 400 KiB; cut to 32 bits it would
			 // read as 400.
			 sh->mm->counters[MM_ANONPAGES] = 1ll << 31;
		 },
		 nullptr, 3001,
		 [](Want& w) {
			 w.vm_size = 0xffffffff;
			 w.vm_rss = 0xffffffff;
		 }},
		{"a parent that exited: reparented to init's reaper (0 when none)", PPME_FORK_3_X,
		 [](ProcFillers&, task_struct* sh) { sh->real_parent = nullptr; }, nullptr, 3001,
		 [](Want& w) { w.ptid = 0; }},
		{"a failed clone: no command line, everything else of the caller", PPME_CLONE_4_X, nullptr,
		 [] { return std::array<uint64_t, 6>{kSigchld}; }, -EAGAIN,
		 [](Want& w) {
			 // Still a string, so one NUL is expected, while args below has length 0.
			 w.exe = "";
			 w.args = {};
		 }},
		{"a failed fork of a task without a memory descriptor: memory 0, no message", PPME_FORK_3_X,
		 [](ProcFillers&, task_struct* sh) { sh->mm.reset(); }, nullptr, -ENOMEM,
		 [](Want& w) {
			 // A successful fork without a memory descriptor loses its event, as
			 // NoCommandLineDropsTheEventWithARateLimitedLine shows. A failed one is recorded,
			 // since it does not need the command line.
			 w.exe = "";
			 w.args = {};
			 w.vm_size = w.vm_rss = w.vm_swap = 0;
		 }},
	};
	check(rows);
	// Each row's SetUp empties the log, so this looks at the last row alone, the failed fork
	// without a memory descriptor. That row has to stay last for the check to mean anything.
	EXPECT_TRUE(sim::log_matching("drop").empty());
}

TEST_F(CloneFamily, Clone3ReadsOnlyTheFlagsWordOfItsRecord)
{
	static GuardedPage page;
	// A version-0 record (64 bytes) whose end is the end of readable memory.
	uint64_t record[8] = {0x10000 | 0x800 | 0x100, 0, 0, 0, 17};
	// The flags are the record's first word and the exit signal is a separate field, here the
	// fifth word, so no signal bits need to be removed. A read past the 64 bytes given by the
	// caller would fail and lose the flags.
	const uint64_t at_end = user_address(page.at_end(record, sizeof(record)));
	uint64_t only_flags = 0x20000000ull | (1ull << 32); // CLONE_NEWPID and CLONE_CLEAR_SIGHAND
	// Eight readable bytes and nothing after them: the row passes only if the filler copies the
	// flags word by itself.
	const uint64_t flags_word = user_address(page.at_end(&only_flags, sizeof(only_flags)));
	const uint32_t thread = clone_flag("CLONE_THREAD") | clone_flag("CLONE_SIGHAND") | clone_flag("CLONE_VM");
	const std::vector<ProcRow> rows = {
		{"a 64-byte record at a page's end", PPME_CLONE3_X, nullptr,
		 [&] { return std::array<uint64_t, 6>{at_end, 64}; }, 3002, [&](Want& w) { w.clone_flags = thread; }},
		{"flags above bit 31 never appear", PPME_CLONE3_X, nullptr,
		 [&] { return std::array<uint64_t, 6>{flags_word, 8}; }, 3001,
		 [&](Want& w) { w.clone_flags = clone_flag("CLONE_NEWPID"); }},
		{"an unreadable record: no kernel flags", PPME_CLONE3_X, nullptr,
		 [&] { return std::array<uint64_t, 6>{user_address(page.unreadable()), 88}; }, 3001, nullptr},
		{"an unreadable record inside a namespace keeps CLONE_CHILD_IN_PIDNS", PPME_CLONE3_X,
		 [](ProcFillers&, task_struct* sh) { sh->pid_ns_for_children = sim::new_pid_ns(sim::init_pid_ns()); },
		 [&] { return std::array<uint64_t, 6>{0, 88}; }, -EFAULT,
		 [](Want& w) {
			 // The call failed, so the command line is missing for that reason and not because of
			 // the bad pointer. The namespace bit comes from the task, so it survives although no
			 // flags could be read.
			 w.exe = "";
			 w.args = {};
			 w.clone_flags = kChildInPidns;
		 }},
	};
	check(rows);
}

TEST_F(CloneFamily, CommandLineFromTheArgumentArea)
{
	static GuardedPage page;
	const std::string long_arg(5000, 'x');
	const std::vector<ProcRow> rows = {
		{"one argument: args is empty", PPME_FORK_3_X,
		 [](ProcFillers& f, task_struct* sh) {
			 // All five bytes of the area belong to the first string, which leaves nothing for
			 // args.
			 ProcFillers::set_area(f.argv_area, strings({"init"}), &sh->mm->arg_start, &sh->mm->arg_end);
		 },
		 nullptr, 3001,
		 [](Want& w) {
			 w.exe = "init";
			 w.args = {};
		 }},
		{"an area longer than the page: 4096 bytes, the last a NUL", PPME_FORK_3_X,
		 [&](ProcFillers& f, task_struct* sh) {
			 // The area has 3 + 5001 = 5004 bytes. Of the 4096 that are kept, "sh" and its NUL
			 // take 3 and the final NUL takes 1, so 4092 of the 5000 letters remain.
			 ProcFillers::set_area(f.argv_area, strings({"sh", long_arg}), &sh->mm->arg_start, &sh->mm->arg_end);
		 },
		 nullptr, 3001,
		 [&](Want& w) { w.args = cstr(long_arg.substr(0, 4096 - 3 - 1)); }},
		{"an area without a final NUL: its last byte becomes one", PPME_FORK_3_X,
		 [](ProcFillers& f, task_struct* sh) {
			 // The length 11 is given because the literal contains NULs. The last byte, the
			 // exclamation mark, is overwritten by the terminator, which leaves "true".
			 ProcFillers::set_area(f.argv_area, text(std::string("sh\0-c\0true!", 11)), &sh->mm->arg_start,
					       &sh->mm->arg_end);
		 },
		 nullptr, 3001, [](Want& w) { w.args = strings({"-c", "true"}); }},
		{"an area that runs into an unreadable page: empty", PPME_FORK_3_X,
		 [&](ProcFillers&, task_struct* sh) {
			 // Half of the 16 bytes lie before the unreadable page. The expected command line is
			 // empty and not the first half, and the event is still recorded.
			 sh->mm->arg_start = user_address(page.unreadable()) - 8;
			 sh->mm->arg_end = sh->mm->arg_start + 16;
		 },
		 nullptr, 3001,
		 [](Want& w) {
			 w.exe = "";
			 w.args = {};
		 }},
		{"an empty area", PPME_FORK_3_X, [](ProcFillers&, task_struct* sh) { sh->mm->arg_start = sh->mm->arg_end; },
		 nullptr, 3001,
		 [](Want& w) {
			 // An area of length 0 at a real address gives an event with an empty command line. An
			 // end address of 0 is a different case and drops the event.
			 w.exe = "";
			 w.args = {};
		 }},
	};
	check(rows);
}

TEST_F(CloneFamily, ControlGroups)
{
	// In the last row cpuset and cpu take 9 + 6 = 15 bytes, and cpuacct would need 8 + 4081 + 1 =
	// 4090 more. That makes 4105, beyond a page of 4096, so the list stops after cpu instead of
	// carrying a shortened path.
	const std::vector<ProcRow> rows = {
		{"a build without misc (and with hugetlb): misc is left out, dmem follows", PPME_FORK_3_X,
		 [](ProcFillers&, task_struct* sh) {
			 // hugetlb takes position 10, which moves pids to 11 and rdma to 12, and dmem stays at
			 // 13. Fixed positions would therefore pair names with the wrong paths.
			 std::vector<std::string> build = {"cpuset", "cpu", "cpuacct", "io", "memory", "devices", "freezer",
							   "net_cls", "perf_event", "net_prio", "hugetlb", "pids", "rdma",
							   "dmem"};
			 sim::set_cgroup_subsystems(build);
			 // Must follow the change of subsystems, because the ids learned in SetUp belong to
			 // the other list.
			 learn_cgroup_list_ids(); // the module loaded into that build
			 sh->cgroups.clear();
			 for (int i = 0; i < int(build.size()); ++i)
				 sh->cgroups[i].path = "/" + build[i];
		 },
		 nullptr, 3001,
		 [](Want& w) {
			 // hugetlb is in the build but not in kSubsystems, so it must not appear in the event.
			 std::vector<std::pair<std::string, std::string>> groups;
			 for (const std::string& name : kSubsystems)
				 if (name != "misc")
					 groups.emplace_back(name, "/" + name);
			 w.cgroups = cgroup_list(groups);
		 }},
		{"a path the kernel cannot render is NA", PPME_FORK_3_X,
		 [](ProcFillers&, task_struct* sh) { sh->cgroups[1].path_error = -ENOMEM; }, nullptr, 3001,
		 [](Want& w) {
			 // Replaces the first two entries and keeps the rest: the new text has 9 + 7 = 16
			 // bytes, and 9 + 6 = 15 bytes of the old list are skipped. One unreadable path does
			 // not end the list.
			 const std::string all = std::string(w.cgroups.begin(), w.cgroups.end());
			 w.cgroups = text(std::string("cpuset=/\0cpu=NA\0", 16) + all.substr(std::strlen("cpuset=/") + 1 +
										   std::strlen("cpu=/") + 1));
		 }},
		{"no state in io: the list ends there", PPME_FORK_3_X,
		 [](ProcFillers&, task_struct* sh) { sh->cgroups.erase(3); }, nullptr, 3001,
		 [](Want& w) { w.cgroups = cgroup_list({{"cpuset", "/"}, {"cpu", "/"}, {"cpuacct", "/"}}); }},
		{"a path too long for the room left ends the list before it", PPME_FORK_3_X,
		 [](ProcFillers&, task_struct* sh) { sh->cgroups[2].path = "/" + std::string(4080, 'c'); }, nullptr, 3001,
		 [](Want& w) { w.cgroups = cgroup_list({{"cpuset", "/"}, {"cpu", "/"}}); }},
	};
	check(rows);
}

TEST_F(CloneFamily, NoCommandLineDropsTheEventWithARateLimitedLine)
{
	struct Row {
		const char* what;
		std::function<void(task_struct*)> model;
		const char* line;
	};
	const Row rows[] = {
		{"no memory descriptor", [](task_struct* sh) { sh->mm.reset(); },
		 "ovrix: f_proc_startupdate drop, mm=NULL"},
		{"no argument area", [](task_struct* sh) { sh->mm->arg_start = sh->mm->arg_end = 0; },
		 "ovrix: f_proc_startupdate drop, mm->arg_end=NULL"},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.what);
		// A new consumer and an empty log for each row, so the count of 30 and the log lines below
		// belong to this row alone.
		SetUp();
		row.model(sh);
		for (int i = 0; i < 30; ++i)
			FillerCheck::check(Call{"fork", PPME_FORK_3_X, {}, 3001, {}, Drop::buffer});
		// Every lost event is counted, including those whose log line was held back; the limit
		// applies to the log and not to the counter.
		EXPECT_EQ(tc->info(0).drops_buffer, 30u);
		const auto lines = sim::log_matching("drop,");
		ASSERT_FALSE(lines.empty());
		EXPECT_LT(lines.size(), 30u) << "one line per event would flood the log";
		for (const auto& l : lines) {
			EXPECT_EQ(l.level, sim::LogLevel::info);
			EXPECT_EQ(l.text, row.line);
		}
	}
}

// --- The exec family, from the system call (failures only) ----------------------------

class ExecFamily : public ProcFillers {
protected:
	void check(const std::vector<ProcRow>& rows) { ProcFillers::check(rows, &Want::exec_params); }

	// A null-terminated array of pointers to `list`, kept alive by the
	// fixture.
	uint64_t user_array(std::initializer_list<std::string> list)
	{
		// The pointers refer to the stored copies, because the strings in the initializer list are
		// gone after the call. The loop goes by reference for the same reason: a copy's text would
		// vanish with the copy.
		auto& strs = kept_strings.emplace_back(list);
		auto& ptrs = kept_arrays.emplace_back();
		for (const std::string& s : strs)
			ptrs.push_back(user_address(s.c_str()));
		ptrs.push_back(0);
		// Taken after the last push_back, which may have moved the array.
		return user_address(ptrs.data());
	}

	// Earlier addresses stay valid when these outer vectors grow, since growing moves the inner
	// vectors and leaves their storage in place. SetUp does not touch either member, so arrays
	// made before the rows serve all of them.
	std::vector<std::vector<std::string>> kept_strings;
	std::vector<std::vector<uint64_t>> kept_arrays;
};

TEST_F(ExecFamily, FailedExecsDescribeTheCallerWithTheRequestedArguments)
{
	static GuardedPage page;
	const uint64_t argv = user_array({"busybox", "true"});
	const uint64_t envp = user_array({"A=1"});
	static const char kPath[] = "/bin/busybox";
	const uint64_t path = user_address(kPath);
	// The array's last pointer is the last readable word: no null after it.
	const uint64_t strings_ok[2] = {user_address(kPath), user_address(kPath)};
	// Reading a third pointer fails. The two strings gathered up to then are expected: the first
	// becomes exe and the second args.
	const uint64_t unterminated = user_address(page.at_end(strings_ok, sizeof(strings_ok)));
	// Just the arguments and the environment are those of the requested program. The name, memory,
	// control groups and executable remain the shell's, because a failed exec leaves the old image
	// in place.
	const auto requested = [](Want& w) {
		w.exe = "busybox";
		w.args = cstr("true");
		w.env = cstr("A=1");
	};
	// execveat has the directory descriptor in front, so path, argv and envp each sit one argument
	// later than in execve. Its row expects the same strings, which a filler using execve's
	// positions would miss.
	const std::vector<ProcRow> rows = {
		{"execve of a missing file", PPME_EXECVE_8_X, nullptr,
		 [&] { return std::array<uint64_t, 6>{path, argv, envp}; }, -ENOENT,
		 [&](Want& w) {
			 requested(w);
			 w.filename = "/bin/busybox";
		 }},
		{"execveat: no filename", PPME_EXECVEAT_X, nullptr,
		 [&] { return std::array<uint64_t, 6>{uint64_t(-100), path, argv, envp, 0}; }, -EACCES, requested},
		{"a null argv and envp: empty, filename still read", PPME_EXECVE_8_X, nullptr,
		 [&] { return std::array<uint64_t, 6>{path, 0, 0}; }, -EFAULT,
		 [](Want& w) {
			 w.exe = "";
			 w.args = {};
			 w.env = {};
			 w.filename = "/bin/busybox";
		 }},
		{"an argv whose end is unreadable: what was gathered", PPME_EXECVE_8_X, nullptr,
		 [&] { return std::array<uint64_t, 6>{path, unterminated, user_address(page.unreadable())}; }, -EFAULT,
		 [](Want& w) {
			 w.exe = "/bin/busybox";
			 w.args = cstr("/bin/busybox");
			 w.env = {};
			 w.filename = "/bin/busybox";
		 }},
		{"an unreadable path", PPME_EXECVE_8_X, nullptr,
		 [&] { return std::array<uint64_t, 6>{user_address(page.unreadable()), argv, envp}; }, -EFAULT,
		 [&](Want& w) {
			 requested(w);
			 // The parameter is still there with length 0, so the event keeps its 31 parameters.
			 w.filename_unreadable = true;
		 }},
		{"a task without a terminal, an executable or an audit login", PPME_EXECVE_8_X,
		 [](ProcFillers&, task_struct* sh) {
			 sh->signal->tty.reset();
			 sh->loginuid = 0xffffffff;
			 // The memory descriptor's reference is given back before the pointer is cleared;
			 // otherwise the model would keep counting a holder that no longer exists.
			 fput(sh->mm->exe_file);
			 sh->mm->exe_file = nullptr;
		 },
		 [&] { return std::array<uint64_t, 6>{path, argv, envp}; }, -ENOENT,
		 [&](Want& w) {
			 requested(w);
			 w.tty = 0;
			 w.loginuid = 0xffffffff;
			 // Without an executable, the inode facts are 0, while the path becomes a parameter of
			 // length 0 instead of an empty string.
			 w.exe_ino = w.exe_ino_ctime = w.exe_ino_mtime = 0;
			 w.trusted_exepath.reset();
			 w.filename = "/bin/busybox";
		 }},
		{"a process group of another leader, seen inside a pid namespace", PPME_EXECVE_8_X,
		 [](ProcFillers&, task_struct* sh) {
			 // The leader is 2900 outside and 2 inside, the shell 3000 and 3. The event carries
			 // the group under both numbers, pgid 2900 and vpgid 2; the shell's own inner number
			 // is not a parameter of this family.
			 pid_namespace* ns = sim::new_pid_ns(sim::init_pid_ns());
			 task_struct* leader = sim::new_task(2900, 2900, "leader");
			 sim::set_pid_numbers(leader, ns, {2900, 2});
			 sim::set_pid_numbers(sh, ns, {3000, 3});
			 sim::set_process_group(sh, leader);
		 },
		 [&] { return std::array<uint64_t, 6>{path, argv, envp}; }, -ENOENT,
		 [&](Want& w) {
			 requested(w);
			 w.vpgid = 2;
			 w.pgid = 2900;
			 w.filename = "/bin/busybox";
		 }},
	};
	check(rows);
}

TEST_F(ExecFamily, ExecutableFacts)
{
	const uint64_t argv = user_array({"busybox", "true"});
	const uint64_t envp = user_array({"A=1"});
	static const char kPath[] = "/bin/busybox";
	const auto args = [&] { return std::array<uint64_t, 6>{user_address(kPath), argv, envp}; };
	// Turns a change of the file's facts into a row's model step: it starts from the copy saved by
	// SetUp, alters it and installs it as the shell's executable. The change is captured by value
	// because the parameter is gone by the time the row runs.
	const auto with = [](std::function<void(sim_file_node&)> change) {
		return [change](ProcFillers& f, task_struct* sh) {
			sim_file_node node = f.exe_node;
			change(node);
			sim::set_exe_file(sh, node);
		};
	};
	const auto requested = [](Want& w) {
		w.exe = "busybox";
		w.args = cstr("true");
		w.env = cstr("A=1");
		w.filename = "/bin/busybox";
	};
	const std::vector<ProcRow> rows = {
		{"writable by the caller", PPME_EXECVE_8_X, with([](sim_file_node& n) { n.writable_by_current = true; }),
		 args, -ETXTBSY,
		 [&](Want& w) {
			 requested(w);
			 w.exe_flags = exe_flag("EXE_WRITABLE");
		 }},
		{"the upper layer of an overlay", PPME_EXECVE_8_X,
		 with([](sim_file_node& n) {
			 n.s_magic = 0x794c7630;
			 n.has_upper_dentry = true;
			 // The event still has to report the file's own inode number, 77001, and not this one;
			 // the upper layer shows up in exe_flags alone.
			 n.upper_ino = 12;
		 }),
		 args, -ENOEXEC,
		 [&](Want& w) {
			 requested(w);
			 w.exe_flags = exe_flag("EXE_UPPER_LAYER");
		 }},
		{"a lower layer of an overlay", PPME_EXECVE_8_X, with([](sim_file_node& n) { n.s_magic = 0x794c7630; }),
		 args, -ENOEXEC,
		 [&](Want& w) {
			 requested(w);
			 w.exe_flags = exe_flag("EXE_LOWER_LAYER");
		 }},
		{"a memfd, writable", PPME_EXECVE_8_X,
		 with([](sim_file_node& n) {
			 // The name and the root dentry are both needed to recognise a memfd. A later row has
			 // a name with the same beginning but no root dentry, and expects no flag.
			 n.dentry_name = "memfd:payload (deleted)";
			 n.dentry_is_root = true;
			 n.writable_by_current = true;
			 n.path = "/memfd:payload (deleted)";
		 }),
		 args, -ENOEXEC,
		 [&](Want& w) {
			 requested(w);
			 w.exe_flags = exe_flag("EXE_FROM_MEMFD") | exe_flag("EXE_WRITABLE");
			 w.trusted_exepath = "/memfd:payload (deleted)";
		 }},
		{"a name that starts with memfd: on a real directory is no memfd", PPME_EXECVE_8_X,
		 with([](sim_file_node& n) { n.dentry_name = "memfd:x"; }), args, -ENOEXEC, requested},
		{"a file without an inode: its path only", PPME_EXECVE_8_X,
		 with([](sim_file_node& n) {
			 // Writability is set as well, and yet EXE_WRITABLE is not expected: without an inode
			 // there is nothing to derive flags, number or times from, but the path can still be
			 // rendered.
			 n.has_inode = false;
			 n.writable_by_current = true;
		 }),
		 args, -ENOEXEC,
		 [&](Want& w) {
			 requested(w);
			 w.exe_ino = w.exe_ino_ctime = w.exe_ino_mtime = 0;
		 }},
		{"a path d_path cannot render: no path", PPME_EXECVE_8_X,
		 with([](sim_file_node& n) { n.path_error = -ENAMETOOLONG; }), args, -ENOEXEC,
		 [&](Want& w) {
			 requested(w);
			 // A failed rendering costs the path alone; the inode number and times are still
			 // expected.
			 w.trusted_exepath.reset();
		 }},
	};
	check(rows);
}

TEST_F(ExecFamily, ArgumentArraysAreBoundedByThePage)
{
	// Millions of pointers: a walk held to the page and to a fixed number
	// of reads, however long the array.
	constexpr size_t kPointers = 4u << 20;
	// One pointer more than is filled in. The mapping starts out as zeros, so the last word
	// remains the null that ends the array.
	const size_t bytes = (kPointers + 1) * sizeof(uint64_t);
	auto* many = static_cast<uint64_t*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(many, MAP_FAILED);
	static GuardedPage page;
	static const char kEmpty[] = "";
	static const char kFirst[] = "busybox";
	const uint64_t bad = user_address(page.unreadable());
	// Unreadable strings add nothing to the page, so a limit on bytes would not stop this walk; it
	// takes a limit on the number of reads. The first string is good, to show that what was
	// gathered before is kept.
	many[0] = user_address(kFirst);
	for (size_t i = 1; i < kPointers; ++i)
		many[i] = bad;
	const uint64_t bad_after_first = user_address(many);
	auto* empties = static_cast<uint64_t*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(empties, MAP_FAILED);
	// Each empty string adds one NUL, so the page is full after 4096 of the 4194304 pointers.
	for (size_t i = 0; i < kPointers; ++i)
		empties[i] = user_address(kEmpty);
	const uint64_t all_empty = user_address(empties);
	static const char kPath[] = "/x";
	const std::string big(3000, 'b');
	const uint64_t two_big = user_array({big, big});

	const std::vector<ProcRow> rows = {
		{"millions of unreadable strings after the first", PPME_EXECVE_8_X, nullptr,
		 [&] { return std::array<uint64_t, 6>{user_address(kPath), bad_after_first, bad_after_first}; }, -E2BIG,
		 [](Want& w) {
			 w.exe = "busybox";
			 w.args = {};
			 w.env = cstr("busybox");
			 w.filename = "/x";
		 }},
		{"millions of empty strings: the page of NULs", PPME_EXECVE_8_X, nullptr,
		 [&] { return std::array<uint64_t, 6>{user_address(kPath), all_empty, all_empty}; }, -E2BIG,
		 [](Want& w) {
			 w.exe = "";
			 // The first of the page's 4096 NULs ends exe and leaves 4095 for args. The
			 // environment has no such first string to split off and keeps them all.
			 w.args = Blob(4095, 0);
			 w.env = Blob(4096, 0);
			 w.filename = "/x";
		 }},
		{"strings beyond the page: cut at 4096 with a NUL", PPME_EXECVE_8_X, nullptr,
		 [&] { return std::array<uint64_t, 6>{user_address(kPath), two_big, two_big}; }, -E2BIG,
		 [&](Want& w) {
			 w.exe = big;
			 // The first string takes 3001 bytes with its NUL, so 1095 are left: 1094 letters and
			 // the terminator. The environment holds the same 4096 bytes undivided.
			 w.args = cstr(big.substr(0, 4096 - 3001 - 1));
			 w.env = cat({cstr(big), cstr(big.substr(0, 4096 - 3001 - 1))});
			 w.filename = "/x";
		 }},
	};
	check(rows);
	munmap(many, bytes);
	munmap(empties, bytes);
}

TEST_F(ExecFamily, SuccessfulExecIsSkippedOnTheSystemCallPath)
{
	// Both calls are tried because a successful exec is recorded from sched_process_exec, and a
	// second event from the system call's exit would report it twice.
	for (u32 event : {u32(PPME_EXECVE_8_X), u32(PPME_EXECVEAT_X)}) {
		SCOPED_TRACE(event);
		SetUp();
		EXPECT_FALSE(record_exit(event, {}, 0).has_value());
		EXPECT_EQ(drops(), 0u);
		// The skip is silent: neither the drop counters nor the log may show it, or a consumer
		// would take a normal exec for a lost event.
		const ring_info& info = tc->info(0);
		EXPECT_EQ(info.drops_clone_fork_exit + info.drops_execve_exit,
			  0u);
		EXPECT_TRUE(sim::log().empty());
	}
}

// --- The scheduler's side: a new task, a successful exec ----------------------------

struct ForkRow {
	// Unlike ProcRow it has no arguments and no result: the hit carries just the child, so the row
	// consists of building that task and stating what differs from child_of_shell.
	const char* what;
	// Makes the child of the shell (current).
	std::function<task_struct*(ProcFillers&, task_struct* sh)> child;
	std::function<void(Want&)> want;
};

class SchedulerFillers : public ProcFillers {
public:
	// A fork child as copy_process leaves it: the parent's copy of memory
	// (so its argument area lies at the parent's addresses), credentials,
	// limits; counters of its own.
	task_struct* forked(int32_t pid, int32_t tgid, bool thread)
	{
		// A thread joins the shell's group, while a process gets copies of the memory descriptor
		// and the signal state, so a row can change the child's without touching the parent's.
		task_struct* c = sim::new_task(pid, tgid, "sh");
		if (thread) {
			sim::add_thread(sh, c);
		} else {
			sim::add_child(sh, c);
			*c->mm = *sh->mm;
			// The copy above duplicated a plain pointer without taking a reference. Cleared here,
			// so that the shell's descriptor remains the one holder of the file.
			c->mm->exe_file = nullptr;
			*c->signal = *sh->signal;
		}
		c->cred = sh->cred;
		c->loginuid = sh->loginuid;
		c->cgroups = sh->cgroups;
		// Unlike the shell's 3 and 400, so a filler that read the parent's counters would be
		// noticed.
		c->maj_flt = 0;
		c->min_flt = 11;
		return c;
	}

	Want child_of_shell(int32_t pid, int32_t tgid) const
	{
		// The result stays 0, as on the child's side of a clone, and for the same reason the start
		// of the namespace's init is expected.
		Want w = shell();
		w.tid = w.vtid = pid;
		w.pid = w.vpid = tgid;
		w.ptid = kPid;
		w.pgft_maj = 0;
		w.pgft_min = 11;
		w.pidns_init_start_ts = kInitStart;
		return w;
	}

	std::optional<ReadEvent> record_fork(task_struct* child)
	{
		// The shell remains the current task while the record names the child, so a filler that
		// described the caller would fail the comparison. There are no registers in this record,
		// hence no flags word to read.
		probe_record rec{};
		rec.kind = KIND_FORK;
		rec.fork.child = child;
		record_event_consumer(tc->c, PPME_CLONE_4_X, UF_NO_SAMPLING_DROP, ++ts, &rec, SCHED_PROC_FORK);
		return only_event();
	}
};

TEST_F(SchedulerFillers, ForkDescribesTheChild)
{
	// Since the call's flags are not at hand, the expected flags follow from the child's state: a
	// shared file table, membership of a thread group, a pid namespace. The cast to
	// SchedulerFillers holds because the loop below passes this fixture itself.
	const std::vector<ForkRow> rows = {
		{"a fork child with its own file table: flags 0",
		 [](ProcFillers& f, task_struct*) { return static_cast<SchedulerFillers&>(f).forked(3001, 3001, false); },
		 nullptr},
		{"a child that shares the file table: CLONE_FILES, whatever the call's flags",
		 [](ProcFillers& f, task_struct* sh) {
			 task_struct* c = static_cast<SchedulerFillers&>(f).forked(3001, 3001, false);
			 c->shares_files_of = sh;
			 return c;
		 },
		 [](Want& w) { w.clone_flags = clone_flag("CLONE_FILES"); }},
		{"a new thread: CLONE_THREAD | CLONE_SIGHAND | CLONE_VM, its tid and its group",
		 [](ProcFillers& f, task_struct* sh) {
			 task_struct* c = static_cast<SchedulerFillers&>(f).forked(3002, 3002, true);
			 c->shares_files_of = sh;
			 return c;
		 },
		 [](Want& w) {
			 w.ptid = 1; // a thread's parent is its group's
			 w.clone_flags = clone_flag("CLONE_THREAD") | clone_flag("CLONE_SIGHAND") | clone_flag("CLONE_VM") |
					 clone_flag("CLONE_FILES");
		 }},
		{"a child in a new pid namespace: its ids there and its init's start",
		 [](ProcFillers& f, task_struct*) {
			 task_struct* c = static_cast<SchedulerFillers&>(f).forked(3001, 3001, false);
			 pid_namespace* ns = sim::new_pid_ns(sim::init_pid_ns());
			 // The child is number 1 in the new namespace and so its init; the start time expected
			 // in the event is the child's own.
			 c->start_time = 123456;
			 sim::set_pid_numbers(c, ns, {3001, 1});
			 return c;
		 },
		 [](Want& w) {
			 w.vtid = w.vpid = 1;
			 w.clone_flags = kChildInPidns;
			 w.pidns_init_start_ts = 123456;
		 }},
		{"the child's credentials and memory, the parent's open-files limit",
		 [](ProcFillers& f, task_struct* sh) {
			 task_struct* c = static_cast<SchedulerFillers&>(f).forked(3001, 3001, false);
			 c->cred.euid = 0;
			 c->cred.egid = 0;
			 // 10 pages give 40 KiB. The counters copied from the shell are untouched, so resident
			 // memory stays at 480.
			 c->mm->total_vm = 10;
			 c->signal->rlim_cur[kRlimitNofile] = 8; // not read: the parent's are
			 sh->signal->rlim_cur[kRlimitNofile] = 64;
			 return c;
		 },
		 [](Want& w) {
			 w.uid = w.gid = 0;
			 w.vm_size = 40;
			 w.fdlimit = 64;
		 }},
		{"a child whose objective uid differs (the uid from real_cred, the gid from cred)",
		 [](ProcFillers& f, task_struct*) {
			 task_struct* c = static_cast<SchedulerFillers&>(f).forked(3001, 3001, false);
			 // A separate copy, so the two sets can differ. Of its values just the uid 7 is
			 // expected; the gid stays at the 100 of cred, and the 8 set here must not appear.
			 c->real_cred = std::make_shared<struct cred>(c->cred);
			 c->real_cred->euid = 7;
			 c->real_cred->egid = 8;
			 return c;
		 },
		 [](Want& w) { w.uid = 7; }},
		{"a child cloned into another group (CLONE_INTO_CGROUP): its own groups, not its parent's",
		 [](ProcFillers& f, task_struct*) {
			 task_struct* c = static_cast<SchedulerFillers&>(f).forked(3001, 3001, false);
			 c->cgroups[4].path = "/jail"; // memory
			 c->cgroups[10].path = "/jail"; // pids
			 return c;
		 },
		 [](Want& w) {
			 std::vector<std::pair<std::string, std::string>> groups;
			 for (const std::string& name : kSubsystems)
				 groups.emplace_back(name, name == "memory" || name == "pids" ? "/jail" : "/");
			 w.cgroups = cgroup_list(groups);
		 }},
	};
	for (const ForkRow& row : rows) {
		SCOPED_TRACE(row.what);
		SetUp();
		task_struct* child = row.child(*this, sh);
		// The ids come from the finished child, as its row chose them.
		Want w = child_of_shell(task_pid_nr(child), task_tgid_nr(child));
		if (row.want)
			row.want(w);
		auto e = record_fork(child);
		ASSERT_TRUE(e.has_value());
		EXPECT_EQ(e->type, PPME_CLONE_4_X);
		EXPECT_EQ(e->tid, task_pid_nr(child)) << "the header names the child";
		ovrix_test::expect_params(*e, w.clone_params());
	}
}

TEST_F(SchedulerFillers, ForkOfAChildWithoutACommandLine)
{
	struct Row {
		const char* what;
		std::function<void(task_struct*)> model;
		const char* line;
	};
	const Row rows[] = {
		{"no memory descriptor", [](task_struct* c) { c->mm.reset(); }, "ovrix: 'f_sched_prog_fork' drop, mm=NULL"},
		{"no argument area", [](task_struct* c) { c->mm->arg_end = 0; },
		 "ovrix: 'f_sched_prog_fork' drop, mm->arg_end=NULL"},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.what);
		SetUp();
		task_struct* child = forked(3001, 3001, false);
		// Applied after forked(), which copies the shell's memory descriptor and would undo the
		// change.
		row.model(child);
		EXPECT_FALSE(record_fork(child).has_value());
		EXPECT_EQ(tc->info(0).drops_buffer, 1u);
		const auto lines = sim::log_matching("drop,");
		// One event after a fresh start is within the log's limit, so its line must appear.
		ASSERT_EQ(lines.size(), 1u);
		EXPECT_EQ(lines[0].level, sim::LogLevel::info);
		EXPECT_EQ(lines[0].text, row.line);
	}
}

TEST_F(SchedulerFillers, ExecDescribesTheNewImage)
{
	// After the exec: the new program's argument and environment areas,
	// executable and name; 31 parameters whichever call asked for it.
	set_area(argv_area, strings({"busybox", "true"}), &sh->mm->arg_start, &sh->mm->arg_end);
	set_area(env_area, strings({"A=1"}), &sh->mm->env_start, &sh->mm->env_end);
	// The record does not bring the new name; it is read from the task, as are the two areas set
	// above.
	sh->comm = "busybox";
	linux_binprm bprm;
	bprm.filename = "/bin/busybox";
	probe_record rec{};
	rec.kind = KIND_EXEC;
	rec.exec.bprm = &bprm;
	record_event_consumer(tc->c, PPME_EXECVE_8_X, UF_NO_SAMPLING_DROP, ++ts, &rec, SCHED_PROC_EXEC);
	auto e = only_event();
	ASSERT_TRUE(e.has_value());
	EXPECT_EQ(e->type, PPME_EXECVE_8_X);
	EXPECT_EQ(e->tid, kPid);
	Want w = shell();
	w.exe = "busybox";
	w.args = cstr("true");
	w.comm = "busybox";
	w.env = cstr("A=1");
	w.filename = "/bin/busybox";
	ovrix_test::expect_params(*e, w.exec_params());
	// These records bypass the shared row check, so the reference on the executable is counted by
	// hand.
	EXPECT_EQ(sim::file_references(exe_file), 1);

	// An environment area that cannot be read is an empty env, not a lost
	// event; an area longer than the page is cut to it.
	static GuardedPage page;
	sh->mm->env_start = user_address(page.unreadable());
	sh->mm->env_end = sh->mm->env_start + 10;
	record_event_consumer(tc->c, PPME_EXECVE_8_X, UF_NO_SAMPLING_DROP, ++ts, &rec, SCHED_PROC_EXEC);
	e = only_event();
	ASSERT_TRUE(e.has_value());
	w.env = {};
	ovrix_test::expect_params(*e, w.exec_params());
	const std::string huge(6000, 'e');
	set_area(env_area, cstr(huge), &sh->mm->env_start, &sh->mm->env_end);
	record_event_consumer(tc->c, PPME_EXECVE_8_X, UF_NO_SAMPLING_DROP, ++ts, &rec, SCHED_PROC_EXEC);
	e = only_event();
	ASSERT_TRUE(e.has_value());
	// Of the 6001 bytes 4096 are kept: 4095 letters and the NUL.
	w.env = cstr(huge.substr(0, 4095));
	ovrix_test::expect_params(*e, w.exec_params());

	// Unlike an unreadable environment, a missing argument area loses the whole event and leaves
	// one log line.
	sh->mm->arg_end = 0;
	record_event_consumer(tc->c, PPME_EXECVE_8_X, UF_NO_SAMPLING_DROP, ++ts, &rec, SCHED_PROC_EXEC);
	EXPECT_FALSE(only_event().has_value());
	const auto lines = sim::log_matching("drop,");
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].text, "ovrix: 'f_sched_prog_exec' drop, mm->arg_end=NULL");
}

// Through the probes, with f_proc_startupdate in the rows of both events: the
// scheduler's hits take their own fillers (which have no registers to read)
// and give whole events; the system call's exits take the row's.
TEST_F(SchedulerFillers, ProbesOfForkAndExecGiveWholeEvents)
{
	// The test depends on both rows naming the system call's filler. If the table changed, the
	// events below could be right without showing that the scheduler's hits choose their own.
	ASSERT_EQ(g_ppm_events[PPME_CLONE_4_X].filler, f_proc_startupdate);
	ASSERT_EQ(g_ppm_events[PPME_EXECVE_8_X].filler, f_proc_startupdate);
	// The probes deliver to registered consumers, whereas the other tests hand theirs to the
	// engine directly.
	tc->register_();
	task_struct* child = forked(3001, 3001, false);
	sched_proc_fork_probe(nullptr, sh, child);
	linux_binprm bprm;
	bprm.filename = "/bin/busybox";
	sched_proc_exec_probe(nullptr, sh, kPid, &bprm);
	// The exits: the parent's fork, the child's (none), a successful exec
	// (none), a failed one.
	constexpr int32_t NR_CLONE = 220, NR_EXECVE = 221;
	const uint64_t args[6] = {17};
	pt_regs regs = sim::syscall_exit_regs(NR_CLONE, args, 3001);
	syscall_exit_probe(nullptr, &regs, 3001);
	regs = sim::syscall_exit_regs(NR_CLONE, args, 0);
	syscall_exit_probe(nullptr, &regs, 0);
	regs = sim::syscall_exit_regs(NR_EXECVE, {}, 0);
	syscall_exit_probe(nullptr, &regs, 0);
	regs = sim::syscall_exit_regs(NR_EXECVE, {}, -ENOENT);
	syscall_exit_probe(nullptr, &regs, -ENOENT);

	const auto events = tc->read(0);
	ASSERT_EQ(events.size(), 4u);
	// Six hits give four events. The first belongs to the child although the shell is current; the
	// other three, the successful exec, the parent's clone exit and the failed exec, carry the
	// shell's id.
	const std::pair<u32, int64_t> want[] = {
		{PPME_CLONE_4_X, 3001}, {PPME_EXECVE_8_X, kPid}, {PPME_CLONE_4_X, kPid}, {PPME_EXECVE_8_X, kPid}};
	for (size_t i = 0; i < events.size(); ++i) {
		EXPECT_EQ(events[i].type, want[i].first);
		EXPECT_EQ(events[i].tid, want[i].second);
		EXPECT_EQ(events[i].params.size(), g_event_info[want[i].first].nparams);
	}
	EXPECT_EQ(as<int64_t>(events[2].params[0]), 3001) << "the parent's exit carries the child's id";
	EXPECT_EQ(as<int64_t>(events[3].params[0]), -ENOENT);
	// The two exits without an event were skipped, not lost.
	EXPECT_EQ(drops(), 0u);
	tc->unregister();
}

} // namespace
