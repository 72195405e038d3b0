// Exit fillers of the descriptor calls (close, dup, pipe, fcntl, ...),
// checked through the engine and the reader: each row is a call (its
// arguments, the user memory they point at, the open files of the calling
// task and the return value) and the parameters the consumer must read.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "capture/engine.h"
#include "consumer_fixture.h"
#include "event_bytes.h"
#include "ovrix/event_ids.h"
#include "schema/vocabularies.h"
#include "user_memory.h"
#include "vocabulary_values.h"

namespace {

using ovrix_test::Blob;
using ovrix_test::s64p;
using ovrix_test::u64p;
using ovrix_test::s32p;
using ovrix_test::u32p;
using ovrix_test::u16p;
using ovrix_test::u8p;
using ovrix_test::kEmpty;
using ovrix_test::cstr;
using ovrix_test::le;


// Expected flags are looked up by name in the file_flags vocabulary, because an event carries that
// vocabulary's encoding and not the kernel's number. A row passes 0x80000 as an argument and
// expects whatever value O_CLOEXEC has in the table.
uint32_t file_flag(const char* name) { return value_of(file_flags, name); }

// One call and what its exit event must hold.
struct FdCall {
	// Shown by SCOPED_TRACE when an expectation of the row fails, so it should tell the rows of a
	// table apart.
	const char* what;
	u32 event;
	// Raw 64-bit argument registers. A row that lists fewer than six leaves the rest zero, which
	// is why fcntl F_GETOWN with {3, 9} expects 0 as its third argument.
	uint64_t args[6];
	// The raw 64-bit return register. Calls that return an int are read from its low 32 bits, so
	// 0x700000005 is expected as 5.
	int64_t ret;
	std::vector<Blob> params;
};

// The two descriptors pipe and pipe2 store at their argument.
struct PipeFds {
	// fd[0] is the read end, called fd1 in the rows, and fd[1] the write end. The inode parameter
	// comes from fd[0] alone.
	int32_t fd[2];
};

// The calling task, with a few open files: a pipe at 3 and 4, another
// pipe's read end at descriptor 0, and a file without an inode at 7.
class FdFillers : public ::testing::Test {
protected:
	// Shared by descriptors 3 and 4, as both ends of one pipe have the same inode. Descriptor 0
	// needs a different number so that a row can show which descriptor was looked up.
	static constexpr uint64_t kPipeIno = 3003;
	static constexpr uint64_t kStdinPipeIno = 1000;

	// The simulated machine is booted before the task exists, and the task is made current before
	// any event is recorded. With every syscall and tracepoint enabled, record() can demand that
	// no event is filtered out.
	void SetUp() override
	{
		sim::boot({1, 1});
		task = sim::new_task(2000, 2000, "fdtask");
		sim::set_current(task);
		files.push_back(install(0, kStdinPipeIno));
		files.push_back(install(3, kPipeIno));
		files.push_back(install(4, kPipeIno));
		// An open file that has no inode to report: the lookup of descriptor 7 finds a file, yet
		// the inode parameter must be 0.
		sim_file_node no_inode;
		no_inode.has_inode = false;
		files.push_back(sim::install_open_file(task, 7, no_inode));
		tc = std::make_unique<TestConsumer>();
		tc->enable_all_syscalls();
		tc->enable_all_tps();
	}

	// Opens a pipe-like file at fd in the calling task's table. SetUp keeps the returned pointer
	// in files, so that the tests can count its references afterwards.
	file* install(int fd, uint64_t ino)
	{
		sim_file_node node;
		node.ino = ino;
		node.s_dev = 12; // pipefs: major 0, minor 12
		node.dentry_name = "pipe:[" + std::to_string(ino) + "]";
		return sim::install_open_file(task, fd, node);
	}

	// Records the call's exit event and reads it back.
	std::vector<Blob> record(const FdCall& call)
	{
		// Arguments and result reach the filler only through these registers. The expected params
		// and the label of the call are not used here, which lets the pipe test pass an empty
		// list.
		const pt_regs regs = sim::syscall_exit_regs(kAnyCall, call.args, call.ret);
		probe_record rec = syscall_record(regs);
		// The timestamp rises with each call, so events are recorded in time order. Checks here
		// are non-fatal because ASSERT_ macros need a function returning void.
		EXPECT_EQ(record_event_consumer(tc->c, call.event, 0, ++ts, &rec, SYS_EXIT), 1);
		auto events = tc->read(0);
		// Exactly one event must come back. Since a fixture records many rows through one
		// consumer, a leftover from an earlier row would fail here too.
		if (events.size() != 1 || events[0].type != call.event) {
			ADD_FAILURE() << "the event was not recorded";
			return {};
		}
		// After a failure the empty list above is returned instead, so the caller's comparison
		// fails as well and the remaining rows still run.
		return events[0].params;
	}

	void check(const FdCall* calls, size_t n)
	{
		// A mismatch does not stop the loop, so one run reports every bad row. References are
		// counted after the last row, which catches a leak by any of them but does not say which
		// one.
		for (size_t i = 0; i < n; ++i) {
			SCOPED_TRACE(calls[i].what);
			EXPECT_EQ(record(calls[i]), calls[i].params);
		}
		// The lookups hold nothing: the table's reference is the only one.
		for (const file* f : files)
			EXPECT_EQ(sim::file_references(f), 1);
	}

	// Takes the row count from the array type, so adding a row to a table needs no other change.
	// The call inside passes a pointer and a size and so selects the overload above.
	template <size_t N>
	void check(const FdCall (&calls)[N])
	{
		check(calls, N);
	}

	// Every call has its bit; the fillers do not read the number.
	static constexpr int32_t kAnyCall = 0;

	task_struct* task = nullptr;
	// The files SetUp opened, including the one without an inode. Each must be back at a single
	// reference when the rows are done.
	std::vector<file*> files;
	std::unique_ptr<TestConsumer> tc;
	u64 ts = 0;
};

TEST_F(FdFillers, ResultAndDescriptor)
{
	// Descriptors are ints widened to 64 bits with their sign: 0xdeadbeef00000004 becomes 4 and
	// 0xffffffff becomes -1. close_range differs, as its bounds are unsigned and 0xffffffff stays
	// as it is. Its flags keep known bits only, so 0x5 is expected as 0x4.
	const FdCall calls[] = {
		{"close(3)", PPME_CLOSE_X, {3}, 0, {s64p(0), s64p(3)}},
		{"close(0)", PPME_CLOSE_X, {0}, 0, {s64p(0), s64p(0)}},
		{"close of a closed descriptor", PPME_CLOSE_X, {77}, -EBADF, {s64p(-EBADF), s64p(77)}},
		{"an int descriptor: the upper half is no part of it", PPME_CLOSE_X, {0xdeadbeef00000004}, 0,
		 {s64p(0), s64p(4)}},
		{"fchdir(5)", PPME_FCHDIR_X, {5}, 0, {s64p(0), s64p(5)}},
		{"fchdir(-1)", PPME_FCHDIR_X, {0xffffffff}, -EBADF, {s64p(-EBADF), s64p(-1)}},
		{"fstat(0)", PPME_FSTAT_X, {0, 0x7ff000}, 0, {s64p(0), s64p(0)}},
		{"getdents(4) read 96 bytes", PPME_GETDENTS_X, {4, 0x7ff000, 4096}, 96, {s64p(96), s64p(4)}},
		{"getdents64 of no directory", PPME_GETDENTS64_X, {3, 0x7ff000, 4096}, -ENOTDIR,
		 {s64p(-ENOTDIR), s64p(3)}},
		{"close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) with an unknown bit", PPME_CLOSE_RANGE_X,
		 {3, 0xffffffff, 0x4 | 0x1}, 0, {s64p(0), u32p(3), u32p(0xffffffff), u32p(0x4)}},
		{"close_range(0, 10, CLOSE_RANGE_UNSHARE) failed", PPME_CLOSE_RANGE_X, {0, 10, 0x2}, -ENOMEM,
		 {s64p(-ENOMEM), u32p(0), u32p(10), u32p(0x2)}},
	};
	check(calls);
}

TEST_F(FdFillers, DescriptorCreation)
{
	const uint32_t nonblock = file_flag("O_NONBLOCK");
	const uint32_t cloexec = file_flag("O_CLOEXEC");
	static const uint64_t kMask = ~0ull; // a signal mask the fillers do not read
	const uint64_t mask = user_address(&kMask);
	const FdCall calls[] = {
		{"eventfd(7)", PPME_EVENTFD_X, {7}, 3, {s64p(3), u64p(7), u32p(0)}},
		{"eventfd(1 << 40) failed", PPME_EVENTFD_X, {1ull << 40}, -EMFILE, {s64p(-EMFILE), u64p(1ull << 40), u32p(0)}},
		{"eventfd2(1, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)", PPME_EVENTFD2_X, {1, 0x80801}, 5,
		 {s64p(5), u16p(uint16_t(cloexec | nonblock)), u64p(1)}},
		{"eventfd2 with bit 31 in its flags", PPME_EVENTFD2_X, {0, 0x80080800}, -EINVAL,
		 {s64p(-EINVAL), u16p(0), u64p(0)}},
		{"inotify_init", PPME_INOTIFY_INIT_X, {}, 5, {s64p(5), u8p(0)}},
		{"inotify_init: an int result", PPME_INOTIFY_INIT_X, {}, 0x700000005, {s64p(5), u8p(0)}},
		{"inotify_init failed", PPME_INOTIFY_INIT_X, {}, -EMFILE, {s64p(-EMFILE), u8p(0)}},
		{"inotify_init1(IN_NONBLOCK | IN_CLOEXEC)", PPME_INOTIFY_INIT1_X, {0x80800}, 6,
		 {s64p(6), u16p(uint16_t(nonblock | cloexec))}},
		{"inotify_init1 of bit 31", PPME_INOTIFY_INIT1_X, {0x80000800}, -EINVAL, {s64p(-EINVAL), u16p(0)}},
		{"userfaultfd(O_CLOEXEC | O_NONBLOCK)", PPME_USERFAULTFD_X, {0x80800}, 7,
		 {s64p(7), u32p(cloexec | nonblock)}},
		{"userfaultfd(UFFD_USER_MODE_ONLY | O_NONBLOCK): no flag for user mode", PPME_USERFAULTFD_X, {0x801}, 7,
		 {s64p(7), u32p(nonblock)}},
		{"userfaultfd(0) failed", PPME_USERFAULTFD_X, {0}, -EPERM, {s64p(-EPERM), u32p(0)}},
		{"timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK)", PPME_TIMERFD_CREATE_X, {1, 0x800}, 6,
		 {s64p(6), u8p(1), u8p(uint8_t(nonblock))}},
		{"timerfd_create(CLOCK_BOOTTIME_ALARM, TFD_CLOEXEC)", PPME_TIMERFD_CREATE_X, {9, 0x80000}, 6,
		 {s64p(6), u8p(9), u8p(0)}},
		{"timerfd_create: the clock's low byte, an int result", PPME_TIMERFD_CREATE_X, {0x101, 0x800},
		 int64_t(0xffffffff00000006), {s64p(6), u8p(1), u8p(uint8_t(nonblock))}},
		{"timerfd_create with bit 31 in its flags", PPME_TIMERFD_CREATE_X, {1, 0x80000800}, -EINVAL,
		 {s64p(-EINVAL), u8p(1), u8p(0)}},
		{"signalfd(-1, mask, 8)", PPME_SIGNALFD_X, {0xffffffff, mask, 8}, 7,
		 {s64p(7), s64p(-1), u32p(0), u8p(0)}},
		{"signalfd(3, ...) replaces the mask of 3", PPME_SIGNALFD_X, {3, mask, 8}, 3,
		 {s64p(3), s64p(3), u32p(0), u8p(0)}},
		{"signalfd4(-1, mask, 8, SFD_CLOEXEC | SFD_NONBLOCK)", PPME_SIGNALFD4_X, {0xffffffff, mask, 8, 0x80800}, 8,
		 {s64p(8), u16p(uint16_t(cloexec | nonblock)), s64p(-1), u32p(0)}},
		{"signalfd4 of a descriptor that is no signalfd", PPME_SIGNALFD4_X, {0, mask, 8, 0x80000}, -EINVAL,
		 {s64p(-EINVAL), u16p(uint16_t(cloexec)), s64p(0), u32p(0)}},
		{"epoll_create(10)", PPME_EPOLL_CREATE_X, {10}, 8, {s64p(8), s32p(10)}},
		{"epoll_create(0) failed", PPME_EPOLL_CREATE_X, {0}, -EINVAL, {s64p(-EINVAL), s32p(0)}},
		{"epoll_create1(EPOLL_CLOEXEC)", PPME_EPOLL_CREATE1_X, {0x80000}, 9,
		 {s64p(9), u32p(value_of(epoll_create1_flags, "EPOLL_CLOEXEC"))}},
		{"epoll_create1(1) failed", PPME_EPOLL_CREATE1_X, {1}, -EINVAL, {s64p(-EINVAL), u32p(0)}},
	};
	check(calls);
}

TEST_F(FdFillers, DuplicationAndControl)
{
	const uint32_t cloexec = file_flag("O_CLOEXEC");
	// The command is reported as one byte from the vocabulary, so numbers such as 1030 need not
	// fit. A command the table lacks is expected as UNKNOWN.
	auto cmd = [](const char* name) { return u8p(uint8_t(value_of(fcntl_commands, name))); };
	auto whence = [](const char* name) { return u8p(uint8_t(value_of(lseek_whence, name))); };
	// The fcntl command is matched in all 64 bits: 0x100000001 is UNKNOWN although its low half is
	// a valid command. A negative result need not be an error, as F_GETOWN returns -1234 for a
	// process group. flock keeps only its operation bits, turning 0xfffffff2 into 0x2, while ioctl
	// requests and lseek offsets pass through unmasked. whence values 3 and 4 are expected as
	// SEEK_SET.
	const FdCall calls[] = {
		{"dup(0)", PPME_DUP_2_X, {0}, 8, {s64p(8), s64p(0)}},
		{"dup(99) failed", PPME_DUP_2_X, {99}, -EBADF, {s64p(-EBADF), s64p(99)}},
		{"dup: an int result", PPME_DUP_2_X, {3}, 0x100000008, {s64p(8), s64p(3)}},
		{"dup2(3, 0)", PPME_DUP2_X, {3, 0}, 0, {s64p(0), s64p(3), s64p(0)}},
		{"dup2(3, -1) failed", PPME_DUP2_X, {3, 0xffffffff}, -EBADF, {s64p(-EBADF), s64p(3), s64p(-1)}},
		{"dup3(3, 10, O_CLOEXEC)", PPME_DUP3_X, {3, 10, 0x80000}, 10,
		 {s64p(10), s64p(3), s64p(10), u32p(cloexec)}},
		{"dup3(3, 10, O_NONBLOCK) failed", PPME_DUP3_X, {3, 10, 0x800}, -EINVAL,
		 {s64p(-EINVAL), s64p(3), s64p(10), u32p(0)}},
		{"fcntl(3, F_DUPFD_CLOEXEC, 10)", PPME_FCNTL_X, {3, 1030, 10}, 10,
		 {s64p(10), s64p(3), cmd("F_DUPFD_CLOEXEC"), u64p(10)}},
		{"fcntl(0, F_SETFL, O_NONBLOCK)", PPME_FCNTL_X, {0, 4, 0x800}, 0,
		 {s64p(0), s64p(0), cmd("F_SETFL"), u64p(0x800)}},
		{"fcntl(3, F_GETOWN) of a process group", PPME_FCNTL_X, {3, 9}, -1234,
		 {s64p(-1234), s64p(3), cmd("F_GETOWN"), u64p(0)}},
		{"fcntl(3, F_ADD_SEALS, ...) failed", PPME_FCNTL_X, {3, 1033, 0xf}, -EINVAL,
		 {s64p(-EINVAL), s64p(3), cmd("UNKNOWN"), u64p(0xf)}},
		{"fcntl: the command in all 64 bits", PPME_FCNTL_X, {3, 0x100000001, ~0ull}, -EINVAL,
		 {s64p(-EINVAL), s64p(3), cmd("UNKNOWN"), u64p(~0ull)}},
		{"flock(3, LOCK_EX | LOCK_NB)", PPME_FLOCK_X, {3, 0x6}, 0, {s64p(0), s64p(3), u32p(0x6)}},
		{"flock with bits beyond the operations", PPME_FLOCK_X, {3, 0xfffffff2}, -EINVAL,
		 {s64p(-EINVAL), s64p(3), u32p(0x2)}},
		{"ioctl(1, TCGETS, buf)", PPME_IOCTL_2_X, {1, 0x5401, 0x7ff000}, 0,
		 {s64p(0), s64p(1), u64p(0x5401), u64p(0x7ff000)}},
		{"ioctl with a 64-bit request", PPME_IOCTL_2_X, {0, 0xffffffff80045401, ~0ull}, -ENOTTY,
		 {s64p(-ENOTTY), s64p(0), u64p(0xffffffff80045401), u64p(~0ull)}},
		{"lseek(3, 100, SEEK_SET)", PPME_LSEEK_X, {3, 100, 0}, 100,
		 {s64p(100), s64p(3), u64p(100), whence("SEEK_SET")}},
		{"lseek(3, -1, SEEK_END)", PPME_LSEEK_X, {3, ~0ull, 2}, 4095,
		 {s64p(4095), s64p(3), u64p(~0ull), whence("SEEK_END")}},
		{"lseek(3, 0, SEEK_CUR)", PPME_LSEEK_X, {3, 0, 1}, 4095, {s64p(4095), s64p(3), u64p(0), whence("SEEK_CUR")}},
		{"lseek(3, 0, SEEK_DATA)", PPME_LSEEK_X, {3, 0, 3}, -ENXIO, {s64p(-ENXIO), s64p(3), u64p(0), whence("SEEK_SET")}},
		{"lseek(3, 0, SEEK_HOLE)", PPME_LSEEK_X, {3, 0, 4}, 8192, {s64p(8192), s64p(3), u64p(0), whence("SEEK_SET")}},
	};
	check(calls);
}

TEST_F(FdFillers, StringsFromUserMemory)
{
	// The getcwd system call returns the length with the NUL, so this path of 15 characters gives
	// sizeof(kCwd) = 16.
	static const char kCwd[] = "/home/ovrix/src";
	static const char kStale[] = "/stale";
	static const char kName[] = "memfd-test";
	// Must outlive check(), since the rows hold plain addresses into it.
	GuardedPage page;
	const uint64_t unreadable = user_address(page.unreadable());
	// A name whose NUL lies on the unreadable page.
	const uint64_t runs_off = user_address(page.at_end("abc", 3));
	// The result decides whether getcwd's buffer is read: after -ERANGE the text "/stale" must not
	// appear. memfd_create's name is an input and is reported even when the call fails. A string
	// that cannot be read up to its NUL gives an empty parameter, not the readable part "abc". The
	// page size bits, 21 << 26 for 2 MiB (2 to the power 21), are left out of the flags.
	const FdCall calls[] = {
		{"getcwd(buf, 4096)", PPME_GETCWD_X, {user_address(kCwd), 4096}, sizeof(kCwd),
		 {s64p(sizeof(kCwd)), cstr(kCwd)}},
		{"getcwd failed: the buffer holds no path", PPME_GETCWD_X, {user_address(kStale), 2}, -ERANGE,
		 {s64p(-ERANGE), kEmpty}},
		{"getcwd into an unreadable buffer", PPME_GETCWD_X, {unreadable, 4096}, 16, {s64p(16), kEmpty}},
		{"memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING)", PPME_MEMFD_CREATE_X, {user_address(kName), 0x3},
		 3, {s64p(3), cstr(kName), u32p(0x3)}},
		{"memfd_create(name, MFD_HUGETLB | 2 MiB pages)", PPME_MEMFD_CREATE_X, {user_address(kName), 0x4 | (21u << 26)},
		 4, {s64p(4), cstr(kName), u32p(0x4)}},
		{"memfd_create(name, MFD_NOEXEC_SEAL) failed", PPME_MEMFD_CREATE_X, {user_address(kName), 0x8}, -EINVAL,
		 {s64p(-EINVAL), cstr(kName), u32p(0)}},
		{"memfd_create of an unreadable name", PPME_MEMFD_CREATE_X, {unreadable, 0}, -EFAULT,
		 {s64p(-EFAULT), kEmpty, u32p(0)}},
		{"memfd_create of a name running into an unreadable page", PPME_MEMFD_CREATE_X, {runs_off, 0}, -EFAULT,
		 {s64p(-EFAULT), kEmpty, u32p(0)}},
	};
	check(calls);
}

// pipe and pipe2: the descriptors read back from user memory, and the inode
// of fd1's open file.
struct PipeCall {
	const char* what;
	u32 event;
	uint64_t fds;   // address of the result array
	uint64_t flags; // pipe2's
	int64_t ret;
	// Runs the row with the task's has_files cleared, so that no descriptor can be resolved to a
	// file.
	bool no_file_table;
	std::vector<Blob> params;
};

TEST_F(FdFillers, PipesReadTheirDescriptorsBack)
{
	const uint32_t cloexec = file_flag("O_CLOEXEC");
	const uint32_t nonblock = file_flag("O_NONBLOCK");
	const uint32_t direct = file_flag("O_DIRECT");
	static const PipeFds kPair34{{3, 4}};
	// fd1 is 0 and fd2 is 4, files with different inodes. Expecting 1000 and not 3003 proves that
	// the inode is fd1's and that 0 is not taken for a missing descriptor.
	static const PipeFds kPair04{{0, 4}};
	// SetUp opens nothing at 5 or 6, so the numbers are read from memory but fd1 leads to no file.
	static const PipeFds kClosed{{5, 6}};
	static const PipeFds kNoInode{{7, 8}};
	GuardedPage page;
	const uint64_t pair34 = user_address(&kPair34);
	const uint64_t unreadable = user_address(page.unreadable());
	// fd1 readable, fd2 on the unreadable page.
	const int32_t fd1_only = 3;
	// Four readable bytes followed by the unreadable page. The pair is expected to be read as a
	// unit: both descriptors become -1, not 3 and -1.
	const uint64_t half = user_address(page.at_end(&fd1_only, sizeof(fd1_only)));
	// The inode is looked up only after a successful call: the failed pipe2 still reports 3 and 4
	// from memory but inode 0. An array that cannot be read gives -1 for both descriptors and
	// inode 0, whatever the result. O_DIRECT differs between architectures, and 0x10000 is its
	// arm64 value.
	const PipeCall calls[] = {
		{"pipe2([3, 4], O_CLOEXEC)", PPME_PIPE2_X, pair34, 0x80000, 0, false,
		 {s64p(0), s64p(3), s64p(4), u64p(kPipeIno), u32p(cloexec)}},
		{"pipe2([3, 4], O_NONBLOCK | O_DIRECT)", PPME_PIPE2_X, pair34, 0x10800, 0, false,
		 {s64p(0), s64p(3), s64p(4), u64p(kPipeIno), u32p(nonblock | direct)}},
		{"pipe([0, 4]): descriptor 0 is a descriptor", PPME_PIPE_X, user_address(&kPair04), 0, 0, false,
		 {s64p(0), s64p(0), s64p(4), u64p(kStdinPipeIno)}},
		{"pipe whose fd1 was closed before the exit", PPME_PIPE_X, user_address(&kClosed), 0, 0, false,
		 {s64p(0), s64p(5), s64p(6), u64p(0)}},
		{"pipe whose fd1 has no inode", PPME_PIPE_X, user_address(&kNoInode), 0, 0, false,
		 {s64p(0), s64p(7), s64p(8), u64p(0)}},
		{"pipe of a task without a file table", PPME_PIPE_X, pair34, 0, 0, true,
		 {s64p(0), s64p(3), s64p(4), u64p(0)}},
		{"failed pipe2: the array as it was, no inode", PPME_PIPE2_X, pair34, 0x80080000, -EINVAL, false,
		 {s64p(-EINVAL), s64p(3), s64p(4), u64p(0), u32p(0)}},
		{"pipe with an unreadable result array", PPME_PIPE_X, unreadable, 0, 0, false,
		 {s64p(0), s64p(-1), s64p(-1), u64p(0)}},
		{"pipe2 with an unreadable result array", PPME_PIPE2_X, unreadable, 0x80000, -EFAULT, false,
		 {s64p(-EFAULT), s64p(-1), s64p(-1), u64p(0), u32p(cloexec)}},
		{"pipe with only fd1 readable", PPME_PIPE_X, half, 0, 0, false, {s64p(0), s64p(-1), s64p(-1), u64p(0)}},
	};
	for (const PipeCall& c : calls) {
		SCOPED_TRACE(c.what);
		// Set before recording because the filler looks at the task during the call, and restored
		// below so that the next row finds its open files again.
		task->has_files = !c.no_file_table;
		// check() is not used because the file table changes from row to row. The temporary FdCall
		// carries an empty params list, and the comparison uses the row's own.
		EXPECT_EQ(record({c.what, c.event, {c.fds, c.flags}, c.ret, {}}), c.params);
		task->has_files = true;
	}
	// Repeats the reference count check of check(), here also covering the rows whose inode lookup
	// stops early.
	for (const file* f : files)
		EXPECT_EQ(sim::file_references(f), 1);
}

} // namespace
