// Exit fillers of the memory, limit, wait and semaphore calls, checked
// through the engine and the reader: each row is a call (its arguments, the
// user memory they point at and the return value) and the parameters the
// consumer must read. Every push is checked against its event's row by the
// model as it runs, so a row that reads back also has its names and types.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "capture/engine.h"
#include "consumer_fixture.h"
#include "event_bytes.h"
#include "encoding/filler.h"
#include "fillers/fillers.h"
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
using ovrix_test::s16p;
using ovrix_test::u16p;
using ovrix_test::u8p;
using ovrix_test::le;


// One call and what its exit event must hold.
struct MemCall {
	// Shown by SCOPED_TRACE when the row fails, so it should tell this row from its neighbours.
	const char* what;
	u32 event;
	// The raw 64-bit argument registers. A row lists only the ones its call uses and aggregate
	// initialisation zeroes the rest, so {0x2000, 4096} leaves args[2] to args[5] at 0.
	uint64_t args[6];
	// What the kernel returned: a negative errno such as -EINVAL on failure, otherwise the call's
	// own result, which for mmap and brk is an address.
	int64_t ret;
	// All parameters in the event's order, each encoded at its exact width. The whole list is
	// compared, so a missing, extra or wrongly sized parameter fails the row.
	std::vector<Blob> params;
};

// The records the calls pass.
struct Rlimit {
	// The order matters: cur fills the first 8 bytes and max the next 8, which lets a test place
	// the page boundary between them.
	uint64_t cur, max;
};
struct Sembuf {
	// The three fields are read as raw bytes from user memory, at offsets 0, 2 and 4.
	uint16_t num;
	int16_t op;
	int16_t flg;
};
// The operations are read as a packed array, so the second must start at byte 6. Padding here
// would shift it, and the rows with two operations would compare the wrong bytes.
static_assert(sizeof(Sembuf) == 6);
struct Timespec {
	// The seconds come first, so putting only the first 8 bytes on a readable page leaves nsec
	// unreadable.
	int64_t sec, nsec;
};

// The calling task, with a memory descriptor of known size.
class MemFillers : public ::testing::Test {
protected:
	// Runs before each test on a new fixture with a new task, so a test may change the counters or
	// drop mm without affecting the next. The simulation is booted and the task made current
	// before the consumer is built.
	void SetUp() override
	{
		sim::boot({1, 1});
		task = sim::new_task(3000, 3000, "memtask");
		sim::set_current(task);
		task->mm->total_vm = 2560;                // 10240 KiB
		// The three resident counters differ from one another, so leaving one out or counting it
		// twice changes the expected 628.
		task->mm->counters[MM_FILEPAGES] = 100;   // rss: (100 + 50 + 7) * 4 = 628 KiB
		task->mm->counters[MM_ANONPAGES] = 50;
		task->mm->counters[MM_SHMEMPAGES] = 7;
		task->mm->counters[MM_SWAPENTS] = 3;      // 12 KiB
		tc = std::make_unique<TestConsumer>();
		tc->enable_all_syscalls();
		tc->enable_all_tps();
	}

	// Records the call's exit event and reads it back.
	std::vector<Blob> record(const MemCall& call)
	{
		const pt_regs regs = sim::syscall_exit_regs(kAnyCall, call.args, call.ret);
		probe_record rec = syscall_record(regs);
		// EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
		// that returns a value. The timestamp is raised before each use, so a later call has a
		// later time than the one before it.
		EXPECT_EQ(record_event_consumer(tc->c, call.event, 0, ++ts, &rec, SYS_EXIT), 1);
		auto events = tc->read(0);
		// Exactly one event of the right type is accepted, so an event left over from an earlier
		// row would fail this one as well. The size is tested first because events[0] may not
		// exist.
		if (events.size() != 1 || events[0].type != call.event) {
			ADD_FAILURE() << "the event was not recorded";
			// The empty list keeps the remaining rows running. In check it also differs from the
			// row's expected parameters, so the comparison there fails too.
			return {};
		}
		return events[0].params;
	}

	// Taking the array by reference lets N be deduced, so a row added to a table is run without a
	// count to update.
	template <size_t N>
	void check(const MemCall (&calls)[N])
	{
		// Rows run in order against the same task and consumer, so they all see the task's memory
		// as it stood when check was called.
		for (const MemCall& c : calls) {
			SCOPED_TRACE(c.what);
			EXPECT_EQ(record(c), c.params);
		}
	}

	// The system call number put in the registers. One value serves every row because record
	// passes the event type to the engine separately.
	static constexpr int32_t kAnyCall = 0;

	// Held as a plain pointer so that tests can alter the task's counters between calls. The
	// fixture does not free it.
	task_struct* task = nullptr;
	std::unique_ptr<TestConsumer> tc;
	u64 ts = 0;
};

TEST_F(MemFillers, MemoryMapWithTheTasksMemory)
{
	// Built from the vocabulary's names, while the rows pass the kernel's raw bits such as 0x3.
	// The two sides stay independent, so a wrong conversion cannot cancel itself out.
	const uint32_t rw = value_of(prot_flags, "PROT_READ") | value_of(prot_flags, "PROT_WRITE");
	const uint32_t private_anon = value_of(mmap_flags, "MAP_PRIVATE") | value_of(mmap_flags, "MAP_ANONYMOUS");
	const uint32_t shared_fixed_populate =
		value_of(mmap_flags, "MAP_SHARED") | value_of(mmap_flags, "MAP_FIXED") | value_of(mmap_flags, "MAP_POPULATE");
	// The values that follow from SetUp at 4 KiB a page: 2560 pages are 10240 KiB, 157 resident
	// pages are 628 KiB and 3 swap entries are 12 KiB.
	const Blob size = u32p(10240), rss = u32p(628), swap = u32p(12);
	// The descriptor is the low 32 bits, widened with its sign: 0xffffffff reads as -1, while
	// 0xffffffff00000009 reads as 9. The brk rows expect an unsigned first parameter because the
	// result is an address, the others a signed one. A failed call still carries its arguments and
	// the task's memory, and the mprotect rows carry no memory sizes at all.
	const MemCall calls[] = {
		{"mmap(0, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)", PPME_MMAP_X,
		 {0, 8192, 0x3, 0x22, 0xffffffff, 0}, 0x7f0000000000,
		 {s64p(0x7f0000000000), size, rss, swap, u64p(0), u64p(8192), u32p(rw), u32p(private_anon), s64p(-1),
		  u64p(0)}},
		{"mmap(addr, 4096, PROT_READ | PROT_BTI, MAP_SHARED | MAP_FIXED | MAP_POPULATE, 5, 1 << 40)", PPME_MMAP_X,
		 {0x400000, 4096, 0x1 | 0x10, 0x8011, 5, 1ull << 40}, 0x400000,
		 {s64p(0x400000), size, rss, swap, u64p(0x400000), u64p(4096), u32p(value_of(prot_flags, "PROT_READ")),
		  u32p(shared_fixed_populate), s64p(5), u64p(1ull << 40)}},
		{"mmap failed: an int descriptor, the upper half no part of it", PPME_MMAP_X,
		 {0, 4096, 0x1, 0x1, 0xffffffff00000009, 0}, -EBADF,
		 {s64p(-EBADF), size, rss, swap, u64p(0), u64p(4096), u32p(value_of(prot_flags, "PROT_READ")),
		  u32p(value_of(mmap_flags, "MAP_SHARED")), s64p(9), u64p(0)}},
		{"mmap2: the offset in pages, unchanged", PPME_MMAP2_X, {0, 4096, 0x0, 0x22, 3, 0x12345}, 0x10000,
		 {s64p(0x10000), size, rss, swap, u64p(0), u64p(4096), u32p(0), u32p(private_anon), s64p(3),
		  u64p(0x12345)}},
		{"munmap(addr, 8192)", PPME_MUNMAP_X, {0x7f0000000000, 8192}, 0,
		 {s64p(0), size, rss, swap, u64p(0x7f0000000000), u64p(8192)}},
		{"munmap of an unaligned address", PPME_MUNMAP_X, {0x7f0000000001, 1}, -EINVAL,
		 {s64p(-EINVAL), size, rss, swap, u64p(0x7f0000000001), u64p(1)}},
		{"brk(0): the current break, an address", PPME_BRK_2_X, {0}, 0xaaaab0000000,
		 {u64p(0xaaaab0000000), size, rss, swap, u64p(0)}},
		{"brk(new)", PPME_BRK_2_X, {0xaaaab0021000}, 0xaaaab0021000,
		 {u64p(0xaaaab0021000), size, rss, swap, u64p(0xaaaab0021000)}},
		{"mprotect(addr, 4096, PROT_READ | PROT_GROWSDOWN)", PPME_MPROTECT_X, {0x1000, 4096, 0x01000001}, 0,
		 {s64p(0), u64p(0x1000), u64p(4096),
		  u32p(value_of(prot_flags, "PROT_READ") | value_of(prot_flags, "PROT_GROWSDOWN"))}},
		{"mprotect(addr, 4096, PROT_READ | PROT_MTE) failed", PPME_MPROTECT_X, {0x1000, 4096, 0x21}, -EINVAL,
		 {s64p(-EINVAL), u64p(0x1000), u64p(4096), u32p(value_of(prot_flags, "PROT_READ"))}},
	};
	check(calls);
}

TEST_F(MemFillers, TheTasksMemoryAsTheProcessEventsGiveIt)
{
	// The expected list is left empty because this call is not run through check. Its result is
	// compared by hand below, after the counters have been changed.
	const MemCall brk = {"brk(0)", PPME_BRK_2_X, {0}, 0x1000, {}};
	// Negative counters count as 0; sizes beyond 32 bits of KiB stay at the
	// largest value.
	task->mm->counters[MM_ANONPAGES] = -40;
	// Each counter is clamped by itself, before the sum: (100 + 0 + 7) * 4 gives 428 KiB. Clamping
	// only the total would give (100 - 40 + 7) * 4 = 268.
	task->mm->counters[MM_SWAPENTS] = -1;
	// 2^31 pages of 4 KiB are 2^33 KiB, which does not fit in 32 bits. Plain truncation would give
	// 0, so the expected 0xffffffff tells clamping from wrapping.
	task->mm->total_vm = 1L << 31; // 8 TiB
	EXPECT_EQ(record(brk), (std::vector<Blob>{u64p(0x1000), u32p(0xffffffff), u32p(428), u32p(0), u64p(0)}));
	// A task without a memory descriptor: all three 0.
	task->mm.reset();
	// Only the three sizes fall to 0. The result and the arguments are still recorded as usual,
	// and the filler must not touch the missing descriptor.
	const MemCall calls[] = {
		{"brk of a task without memory", PPME_BRK_2_X, {0}, 0, {u64p(0), u32p(0), u32p(0), u32p(0), u64p(0)}},
		{"mmap of a task without memory", PPME_MMAP_X, {0, 4096, 0, 0x22, 0xffffffff, 0}, -ENOMEM,
		 {s64p(-ENOMEM), u32p(0), u32p(0), u32p(0), u64p(0), u64p(4096), u32p(0),
		  u32p(value_of(mmap_flags, "MAP_PRIVATE") | value_of(mmap_flags, "MAP_ANONYMOUS")), s64p(-1), u64p(0)}},
		{"munmap of a task without memory", PPME_MUNMAP_X, {0x1000, 4096}, 0,
		 {s64p(0), u32p(0), u32p(0), u32p(0), u64p(0x1000), u64p(4096)}},
	};
	check(calls);
}

TEST_F(MemFillers, MemoryLocks)
{
	// Unknown bits are dropped while known ones stay: 0xc is 4 | 8 and leaves only MCL_ONFAULT,
	// and 0xfe has no known bit and gives 0. The arguments are recorded whether or not the call
	// succeeded.
	const MemCall calls[] = {
		{"mlock(addr, 4096)", PPME_MLOCK_X, {0x2000, 4096}, 0, {s64p(0), u64p(0x2000), u64p(4096)}},
		{"mlock over the limit", PPME_MLOCK_X, {0x2000, 1ull << 40}, -ENOMEM,
		 {s64p(-ENOMEM), u64p(0x2000), u64p(1ull << 40)}},
		{"munlock(addr, 4096)", PPME_MUNLOCK_X, {0x2000, 4096}, 0, {s64p(0), u64p(0x2000), u64p(4096)}},
		{"mlock2(addr, 4096, MLOCK_ONFAULT)", PPME_MLOCK2_X, {0x2000, 4096, 1}, 0,
		 {s64p(0), u64p(0x2000), u64p(4096), u32p(value_of(mlock2_flags, "MLOCK_ONFAULT"))}},
		{"mlock2 with an unknown flag", PPME_MLOCK2_X, {0x2000, 4096, 0xfe}, -EINVAL,
		 {s64p(-EINVAL), u64p(0x2000), u64p(4096), u32p(0)}},
		{"mlockall(MCL_CURRENT | MCL_FUTURE)", PPME_MLOCKALL_X, {0x3}, 0,
		 {s64p(0), u32p(value_of(mlockall_flags, "MCL_CURRENT") | value_of(mlockall_flags, "MCL_FUTURE"))}},
		{"mlockall(MCL_ONFAULT | 8) failed", PPME_MLOCKALL_X, {0xc}, -EINVAL,
		 {s64p(-EINVAL), u32p(value_of(mlockall_flags, "MCL_ONFAULT"))}},
		{"munlockall", PPME_MUNLOCKALL_X, {}, 0, {s64p(0)}},
	};
	check(calls);
}

TEST_F(MemFillers, WaitsAndSleeps)
{
	// The event holds the operation in 16 bits, so the 32-bit vocabulary value is narrowed here to
	// match the parameter's width.
	const uint16_t wake_private = uint16_t(value_of(futex_operations, "FUTEX_WAKE") |
					       value_of(futex_operations, "FUTEX_PRIVATE_FLAG"));
	// One value in nanoseconds is expected: 1 * 1000000000 + 500 = 1000000500.
	static const Timespec kSleep{1, 500};
	// The seconds alone overflow once multiplied by 1000000000, so the result must stop at
	// INT64_MAX instead of wrapping.
	static const Timespec kHuge{INT64_MAX, 999999999};
	GuardedPage page;
	const Timespec half{2, 0};
	// Only the 8 bytes of sec are placed at the end of the readable page, so nsec falls on the
	// unreadable one. The row expects 0 and not 2000000000: a record read in part counts as not
	// read.
	const uint64_t half_readable = user_address(page.at_end(&half, 8));
	// In the futex rows 0x18b is 0x100 | 0x80 | 11, both options over command 11, and comes out as
	// the same number. Command 13 has no name and becomes 0. The maxevents rows take the low 32
	// bits as a signed int, so 0x1200000010 gives 16 and 0xffffffff gives -1.
	const MemCall calls[] = {
		{"futex(addr, FUTEX_WAKE_PRIVATE, 1)", PPME_FUTEX_X, {0xffff0000, 0x81, 1}, 1,
		 {s64p(1), u64p(0xffff0000), u16p(wake_private), u64p(1)}},
		{"futex with command 13", PPME_FUTEX_X, {0xffff0000, 13, 0}, -ENOSYS,
		 {s64p(-ENOSYS), u64p(0xffff0000), u16p(0), u64p(0)}},
		{"futex(FUTEX_WAIT_REQUEUE_PI with both options)", PPME_FUTEX_X, {0xffff0000, 0x18b, ~0ull}, -EAGAIN,
		 {s64p(-EAGAIN), u64p(0xffff0000), u16p(0x18b), u64p(~0ull)}},
		{"nanosleep(1.000000500 s)", PPME_NANOSLEEP_X, {user_address(&kSleep)}, 0,
		 {s64p(0), u64p(1000000500)}},
		{"nanosleep interrupted", PPME_NANOSLEEP_X, {user_address(&kSleep), 0x9000}, -EINTR,
		 {s64p(-EINTR), u64p(1000000500)}},
		{"nanosleep beyond 64 bits of nanoseconds stays at the end", PPME_NANOSLEEP_X, {user_address(&kHuge)},
		 -EINVAL, {s64p(-EINVAL), u64p(uint64_t(INT64_MAX))}},
		{"nanosleep(NULL)", PPME_NANOSLEEP_X, {0}, -EFAULT, {s64p(-EFAULT), u64p(0)}},
		{"nanosleep of an unreadable time", PPME_NANOSLEEP_X, {user_address(page.unreadable())}, -EFAULT,
		 {s64p(-EFAULT), u64p(0)}},
		{"nanosleep of a time half readable", PPME_NANOSLEEP_X, {half_readable}, -EFAULT,
		 {s64p(-EFAULT), u64p(0)}},
		{"epoll_wait(3, events, 64, -1)", PPME_EPOLL_WAIT_X, {3, 0x5000, 64, 0xffffffff}, 2, {s64p(2), s64p(64)}},
		{"epoll_wait with maxevents -1: an int, widened with its sign", PPME_EPOLL_WAIT_X,
		 {3, 0x5000, 0x00000000ffffffff, 0}, -EINVAL, {s64p(-EINVAL), s64p(-1)}},
		{"epoll_wait: the upper half of maxevents is no part of it", PPME_EPOLL_WAIT_X,
		 {3, 0x5000, 0x1200000010, 0}, 0, {s64p(0), s64p(16)}},
	};
	check(calls);
}

TEST_F(MemFillers, ResourceLimits)
{
	static const Rlimit kNofile{1024, 4096};
	// All bits set reads as -1 once the limit is stored as a signed 64-bit parameter. A failed
	// getrlimit also gives -1, so the result has to be read along with the limits.
	static const Rlimit kInfinity{~0ull, ~0ull};
	static const Rlimit kNew{64, 4096};
	GuardedPage page;
	const uint64_t unreadable = user_address(page.unreadable());
	// cur readable, max on the unreadable page.
	const uint64_t cur_only = 77;
	// 77 must not appear in any result. The row that uses this address expects 0 for both limits,
	// although cur by itself could be read.
	const uint64_t half = user_address(page.at_end(&cur_only, 8));
	// The resource is an 8-bit parameter, so the vocabulary values are narrowed to the width the
	// event holds.
	const uint8_t nofile = uint8_t(value_of(rlimit_resources, "RLIMIT_NOFILE"));
	const uint8_t unknown = uint8_t(value_of(rlimit_resources, "RLIMIT_UNKNOWN"));
	// Limits the kernel writes are read only after success: failure gives -1 without a read, while
	// success with an unreadable buffer gives 0. Limits the caller passes are read either way, so
	// a refused setrlimit still shows 64 and 4096. prlimit follows both rules at once, the first
	// for its old pair and the second for its new pair, and a null new record gives 0 and 0.
	const MemCall calls[] = {
		{"getrlimit(RLIMIT_NOFILE)", PPME_GETRLIMIT_X, {7, user_address(&kNofile)}, 0,
		 {s64p(0), s64p(1024), s64p(4096), u8p(nofile)}},
		{"getrlimit(RLIMIT_STACK) of RLIM_INFINITY", PPME_GETRLIMIT_X, {3, user_address(&kInfinity)}, 0,
		 {s64p(0), s64p(-1), s64p(-1), u8p(uint8_t(value_of(rlimit_resources, "RLIMIT_STACK")))}},
		{"getrlimit failed: -1 and -1, the buffer not read", PPME_GETRLIMIT_X, {7, user_address(&kNofile)},
		 -EFAULT, {s64p(-EFAULT), s64p(-1), s64p(-1), u8p(nofile)}},
		{"getrlimit into an unreadable buffer", PPME_GETRLIMIT_X, {7, unreadable}, 0,
		 {s64p(0), s64p(0), s64p(0), u8p(nofile)}},
		{"getrlimit into a buffer half readable", PPME_GETRLIMIT_X, {7, half}, 0,
		 {s64p(0), s64p(0), s64p(0), u8p(nofile)}},
		{"getrlimit(16)", PPME_GETRLIMIT_X, {16, user_address(&kNofile)}, -EINVAL,
		 {s64p(-EINVAL), s64p(-1), s64p(-1), u8p(unknown)}},
		{"setrlimit(RLIMIT_NOFILE, {64, 4096})", PPME_SETRLIMIT_X, {7, user_address(&kNew)}, 0,
		 {s64p(0), s64p(64), s64p(4096), u8p(nofile)}},
		{"setrlimit refused: the limits asked for", PPME_SETRLIMIT_X, {7, user_address(&kNew)}, -EPERM,
		 {s64p(-EPERM), s64p(64), s64p(4096), u8p(nofile)}},
		{"setrlimit of an unreadable record", PPME_SETRLIMIT_X, {7, unreadable}, -EFAULT,
		 {s64p(-EFAULT), s64p(0), s64p(0), u8p(nofile)}},
		{"prlimit(0, RLIMIT_NOFILE, new, old)", PPME_PRLIMIT_X,
		 {0, 7, user_address(&kNew), user_address(&kNofile)}, 0,
		 {s64p(0), s64p(64), s64p(4096), s64p(1024), s64p(4096), s64p(0), u8p(nofile)}},
		{"prlimit(-1, ...) failed: the new limits, -1 for the old", PPME_PRLIMIT_X,
		 {0xffffffff, 7, user_address(&kNew), user_address(&kNofile)}, -ESRCH,
		 {s64p(-ESRCH), s64p(64), s64p(4096), s64p(-1), s64p(-1), s64p(-1), u8p(nofile)}},
		{"prlimit(pid, RLIMIT_CPU, NULL, old)", PPME_PRLIMIT_X, {4321, 0, 0, user_address(&kInfinity)}, 0,
		 {s64p(0), s64p(0), s64p(0), s64p(-1), s64p(-1), s64p(4321),
		  u8p(uint8_t(value_of(rlimit_resources, "RLIMIT_CPU")))}},
		{"prlimit with an unreadable old record", PPME_PRLIMIT_X, {0, 7, user_address(&kNew), unreadable}, 0,
		 {s64p(0), s64p(64), s64p(4096), s64p(0), s64p(0), s64p(0), u8p(nofile)}},
		{"prlimit of resource 1 << 32 | 7", PPME_PRLIMIT_X, {0, (1ull << 32) | 7, 0, 0}, 0,
		 {s64p(0), s64p(0), s64p(0), s64p(0), s64p(0), s64p(0), u8p(nofile)}},
	};
	check(calls);
}

TEST_F(MemFillers, Semaphores)
{
	// The operation's flags are a 16-bit parameter, hence the narrowing.
	const uint16_t nowait = uint16_t(value_of(semop_flags, "IPC_NOWAIT"));
	const uint16_t undo = uint16_t(value_of(semop_flags, "SEM_UNDO"));
	// The flags are raw kernel bits: 0x1800 is IPC_NOWAIT | SEM_UNDO. The third operation has
	// values of its own, so it would be noticed if it took the place of one of the two that are
	// recorded.
	static const Sembuf kOps[3] = {{1, -1, 0x1800}, {2, 3, 0x1000}, {9, 9, 0x800}};
	GuardedPage page;
	// One operation readable, the second on the unreadable page.
	const uint64_t one_readable = user_address(page.at_end(&kOps[0], sizeof(Sembuf)));
	// kOps is static, so this address stays valid for all the calls made below.
	const uint64_t ops = user_address(kOps);
	const Blob first_op[] = {u16p(1), s16p(-1), u16p(uint16_t(nowait | undo))};
	const Blob second_op[] = {u16p(2), s16p(3), u16p(undo)};
	// What an operation slot holds when there is nothing to record. The slots are always present,
	// so the event has nine parameters however many operations were passed.
	const Blob no_op[] = {u16p(0), s16p(0), u16p(0)};
	// Builds the expected list in the event's order: result, count, both operations of three
	// values each, and the semaphore set's id last, although it is the call's first argument.
	auto semop = [&](int64_t res, uint32_t nsops, const Blob* a, const Blob* b, int32_t semid) {
		return std::vector<Blob>{s64p(res), u32p(nsops), a[0], a[1], a[2], b[0], b[1], b[2], s32p(semid)};
	};
	// Operations are recorded only for a successful semop, and two are read together, so an
	// unreadable second one blanks the first. nsops keeps the caller's count even when it exceeds
	// the two slots. For semctl the fourth argument is recorded for SETVAL, also when the call
	// failed, as the -3 row shows. The other commands pass 99 there so that a leaked value would
	// show up against the expected 0.
	const MemCall calls[] = {
		{"semop(5, ops, 1)", PPME_SEMOP_X, {5, ops, 1}, 0, semop(0, 1, first_op, no_op, 5)},
		{"semop(5, ops, 3): the first two", PPME_SEMOP_X, {5, ops, 3}, 0, semop(0, 3, first_op, second_op, 5)},
		{"semop(5, ops, 2) failed: no operations", PPME_SEMOP_X, {5, ops, 2}, -EAGAIN,
		 semop(-EAGAIN, 2, no_op, no_op, 5)},
		{"semop(5, ops, 0)", PPME_SEMOP_X, {5, ops, 0}, 0, semop(0, 0, no_op, no_op, 5)},
		{"semop(5, NULL, 1)", PPME_SEMOP_X, {5, 0, 1}, 0, semop(0, 1, no_op, no_op, 5)},
		{"semop of one operation before an unreadable page", PPME_SEMOP_X, {5, one_readable, 1}, 0,
		 semop(0, 1, first_op, no_op, 5)},
		{"semop of two operations, the second unreadable: both 0", PPME_SEMOP_X, {5, one_readable, 2}, 0,
		 semop(0, 2, no_op, no_op, 5)},
		{"semop of semid -1", PPME_SEMOP_X, {0xffffffff, ops, 1}, 0, semop(0, 1, first_op, no_op, -1)},
		{"semget(IPC_PRIVATE, 1, IPC_CREAT | IPC_EXCL | 0600)", PPME_SEMGET_X, {0, 1, 0x780}, 7,
		 {s64p(7), s32p(0), s32p(1),
		  u32p(value_of(semget_flags, "IPC_CREAT") | value_of(semget_flags, "IPC_EXCL"))}},
		{"semget(key, 0, 0666)", PPME_SEMGET_X, {0x12345678, 0, 0666}, -ENOENT,
		 {s64p(-ENOENT), s32p(0x12345678), s32p(0), u32p(0)}},
		{"semget of a key with bit 31", PPME_SEMGET_X, {0xdeadbeef, 2, 0x200}, 8,
		 {s64p(8), s32p(int32_t(0xdeadbeef)), s32p(2), u32p(value_of(semget_flags, "IPC_CREAT"))}},
		{"semctl(7, 0, SETVAL, 5)", PPME_SEMCTL_X, {7, 0, 16, 5}, 0,
		 {s64p(0), s32p(7), s32p(0), u16p(uint16_t(value_of(semctl_commands, "SETVAL"))), s32p(5)}},
		{"semctl(7, 0, SETVAL, -3)", PPME_SEMCTL_X, {7, 0, 16, 0xfffffffd}, -ERANGE,
		 {s64p(-ERANGE), s32p(7), s32p(0), u16p(uint16_t(value_of(semctl_commands, "SETVAL"))), s32p(-3)}},
		{"semctl(7, 1, GETVAL)", PPME_SEMCTL_X, {7, 1, 12, 99}, 5,
		 {s64p(5), s32p(7), s32p(1), u16p(uint16_t(value_of(semctl_commands, "GETVAL"))), s32p(0)}},
		{"semctl(7, 0, IPC_RMID)", PPME_SEMCTL_X, {7, 0, 0, 99}, 0,
		 {s64p(0), s32p(7), s32p(0), u16p(uint16_t(value_of(semctl_commands, "IPC_RMID"))), s32p(0)}},
		{"semctl with command 20", PPME_SEMCTL_X, {7, 0, 20, 99}, -EINVAL,
		 {s64p(-EINVAL), s32p(7), s32p(0), u16p(0), s32p(0)}},
		{"semctl with SETVAL in the low half only: no value", PPME_SEMCTL_X, {7, 0, 0x100000010, 99}, -EINVAL,
		 {s64p(-EINVAL), s32p(7), s32p(0), u16p(uint16_t(value_of(semctl_commands, "SETVAL"))), s32p(0)}},
	};
	check(calls);
}

// A filler called on its own with `room` bytes for its parameters' data.
struct Room {
	// The frame holds the header, two bytes for each parameter, and then exactly `room` bytes of
	// data. With no slack at the end, a filler that writes past its room leaves the allocation.
	// The ctx points into this object's own frame and regs, so a copied Room would still point at
	// the original.
	Room(u32 type, u32 room, const uint64_t (&args)[6], int64_t ret)
	    : frame(EVENT_HEADER_SIZE + 2 * g_event_info[type].nparams + room, 0xa5),
	      regs(sim::syscall_exit_regs(0, args, ret))
	{
		ctx.buffer = frame.data() + EVENT_HEADER_SIZE;
		ctx.event_type = type;
		ctx.nargs = g_event_info[type].nparams;
		// Data starts behind the two bytes kept for each parameter, so with two parameters the
		// first value goes to offset 4 from ctx.buffer.
		ctx.data_offset = 2 * ctx.nargs;
		ctx.data_room = room;
		ctx.regs = &regs;
		ctx.fd = -1;
		// The size is the destination's, so ctx.args must not be larger than the six 64-bit words
		// of the source.
		std::memcpy(ctx.args, args, sizeof(ctx.args));
	}
	// Subtracts the starting offset set in the constructor. The nanosleep event has two 8-byte
	// parameters, so the offset moves from 4 to 20 and this returns 16.
	u32 data_written() const { return ctx.data_offset - 2 * ctx.nargs; }

	std::vector<uint8_t> frame;
	pt_regs regs;
	// The braces zero the members the constructor does not set. The checks on curarg count on it
	// starting at 0.
	filler_context ctx{};
};

// Every filler with its user records unreadable: a full room gives
// FILLER_OK and every parameter (never FILLER_USER_FAULT); any room short
// of what the event takes ends the filler at the first push that does not
// fit, with FILLER_BUFFER_FULL and no parameter after it.
TEST_F(MemFillers, AFullRoomStopsTheFillerAndUnreadableMemoryNever)
{
	GuardedPage page;
	const uint64_t bad = user_address(page.unreadable());
	// Calls the fillers directly, without the engine, so that the test can choose the room and see
	// each filler's own return code. Calls with a user record get the unreadable address and a
	// result of 0, which makes the fillers that read only after success try the read as well.
	const struct {
		u32 event;
		int (*filler)(filler_context*);
		uint64_t args[6];
		int64_t ret;
	} calls[] = {
		{PPME_FUTEX_X, f_sys_futex_x, {bad, 0x81, 1}, 0},
		{PPME_NANOSLEEP_X, f_sys_nanosleep_x, {bad}, 0},
		{PPME_EPOLL_WAIT_X, f_sys_epoll_wait_x, {3, bad, 8}, 0},
		{PPME_GETRLIMIT_X, f_sys_getrlimit_x, {7, bad}, 0},
		{PPME_SETRLIMIT_X, f_sys_setrlimit_x, {7, bad}, 0},
		{PPME_PRLIMIT_X, f_sys_prlimit_x, {0, 7, bad, bad}, 0},
		{PPME_MUNMAP_X, f_sys_munmap_x, {bad, 4096}, 0},
		{PPME_MMAP_X, f_sys_mmap_x, {0, 4096, 3, 0x22, 0xffffffff, 0}, 0x1000},
		{PPME_MMAP2_X, f_sys_mmap2_x, {0, 4096, 3, 0x22, 0xffffffff, 1}, 0x1000},
		{PPME_BRK_2_X, f_sys_brk_x, {0}, 0x1000},
		{PPME_MPROTECT_X, f_sys_mprotect_x, {bad, 4096, 1}, 0},
		{PPME_MLOCK_X, f_sys_mlock_x, {bad, 4096}, 0},
		{PPME_MUNLOCK_X, f_sys_munlock_x, {bad, 4096}, 0},
		{PPME_MLOCK2_X, f_sys_mlock2_x, {bad, 4096, 1}, 0},
		{PPME_MLOCKALL_X, f_sys_mlockall_x, {3}, 0},
		{PPME_MUNLOCKALL_X, f_sys_munlockall_x, {}, 0},
		{PPME_SEMOP_X, f_sys_semop_x, {5, bad, 2}, 0},
		{PPME_SEMGET_X, f_sys_semget_x, {0, 1, 0x780}, 3},
		{PPME_SEMCTL_X, f_sys_semctl_x, {3, 0, 16, 5}, 0},
	};
	for (const auto& c : calls) {
		SCOPED_TRACE(g_event_info[c.event].name);
		// 4096 bytes is far more than these fixed-size parameters take, so this run cannot end for
		// lack of room.
		Room full(c.event, 4096, c.args, c.ret);
		// Fatal on purpose: the size measured from this run is the basis of all the checks that
		// follow.
		ASSERT_EQ(c.filler(&full.ctx), FILLER_OK);
		EXPECT_EQ(full.ctx.curarg, g_event_info[c.event].nparams);
		// Measured instead of written in the table, so a change to an event's parameters needs no
		// new number here.
		const u32 needed = full.data_written();
		// The exact size must be enough. This catches a room check that is off by one and refuses
		// a value that just fits.
		Room exact(c.event, needed, c.args, c.ret);
		EXPECT_EQ(c.filler(&exact.ctx), FILLER_OK);
		// Tries every shorter room, so each parameter is the one that fails to fit at some point.
		// For nanosleep, which needs 16, rooms 0 to 7 stop at the first parameter and 8 to 15 at
		// the second.
		for (u32 room = 0; room < needed; ++room) {
			SCOPED_TRACE(room);
			Room shorter(c.event, room, c.args, c.ret);
			EXPECT_EQ(c.filler(&shorter.ctx), FILLER_BUFFER_FULL);
			// The parameter that did not fit must not be counted, so curarg stays below the full
			// number.
			EXPECT_LT(shorter.ctx.curarg, g_event_info[c.event].nparams);
			// A push that fails must not move the data offset beyond the room it was given.
			EXPECT_LE(shorter.data_written(), room);
		}
	}
}

} // namespace
