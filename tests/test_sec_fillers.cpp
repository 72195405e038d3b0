// Exit fillers of the signal, id, namespace, tracing and kernel-interface
// calls, checked by the filler checker: each row is a call (its
// arguments, the user memory they point at and the return value) and the
// parameters the consumer must read, or the drop it must count. Every push
// is checked against the event's row on the way.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "event_bytes.h"
#include "filler_check.h"
#include "ovrix/event_ids.h"
#include "schema/vocabularies.h"
#include "user_memory.h"
#include "vocabulary_values.h"

namespace {

using ovrix_test::Blob;
using ovrix_test::s64p;
using ovrix_test::u64p;
using ovrix_test::u32p;
using ovrix_test::u16p;
using ovrix_test::u8p;
using ovrix_test::kEmpty;
using ovrix_test::cat;
using ovrix_test::cstr;
using ovrix_test::le;


// A dynamic parameter: its selector byte, then the variant's value.
Blob number(int64_t v) { return cat({Blob{0}, le(v)}); }     // keyctl variant 0
// Same layout as number(), but it takes an unsigned value, so addresses and peeked words need no
// cast.
Blob word(uint64_t v) { return cat({Blob{0}, le(v)}); }      // ptrace variant 0
// Two bytes in all: signal(19) is the selector 1 and then 19. The number is one byte wide, unlike
// the eight-byte words of variant 0.
Blob signal(uint8_t sig) { return Blob{1, sig}; }            // ptrace variant 1
// Selector 1 is also what signal() writes. The selector has a meaning only within one event's
// parameter, so a ptrace row must use signal() and a keyctl row string().
Blob string(const std::string& s) { return cat({Blob{1}, cstr(s)}); } // keyctl variant 1
const Blob kUnreadableString{1};                             // the selector, no characters

// Scales the quota times, which user memory holds in seconds. The 64-bit type matters: 1700000000
// s becomes 1.7e18 ns, which fits in 64 bits and would overflow 32.
constexpr uint64_t kNsPerSec = 1000000000ull;

using ovrix_test::Call;
using ovrix_test::Drop;

// GoogleTest derives a class from this fixture for each TEST_F and builds a new object for each
// run, so the test bodies can use the protected base and task directly, and no test sees the task
// of another.
class SecFillers : public ::testing::Test, protected ovrix_test::FillerCheck {
protected:
	// The order matters: the simulated kernel is booted before a task is made, and the task is
	// current before recording starts, so the recorded calls have a task to run in.
	void SetUp() override
	{
		sim::boot({1, 1});
		task = sim::new_task(3000, 3000, "sectask");
		sim::set_current(task);
		start_recording();
	}

	// Null until SetUp has run. The capset test changes its credentials; the other tests only need
	// it to be the current task.
	task_struct* task = nullptr;
};

// These calls carry everything in their arguments, so no row needs user memory. Several rows put
// bits above the low 32 to show how each argument is narrowed: 0xabcd0000ffffffb3 is read as the
// int 0xffffffb3, which is -77, and 0x100000bb8 as 0xbb8, which is 3000.
TEST_F(SecFillers, SignalsIdsGroupsAndNamespaces)
{
	// Expected flags are looked up in the vocabulary, while the rows pass the kernel's raw bits. A
	// row thus checks the conversion: 0x04000000 | 17 must come out as CLONE_NEWUTS alone, with
	// the low byte gone.
	const uint32_t newns = value_of(clone_flags, "CLONE_NEWNS");
	const uint32_t newpid = value_of(clone_flags, "CLONE_NEWPID");
	const uint32_t newnet = value_of(clone_flags, "CLONE_NEWNET");
	const uint32_t newuts = value_of(clone_flags, "CLONE_NEWUTS");
	// The first expected parameter is the return value, for failed calls too. Widths differ on
	// purpose: seccomp's operation 0x100000001 is cut to 1, but its flags 0x1000000004 stay whole.
	// pidfd_open converts its flags, so 0x80000 becomes 0, while pidfd_getfd passes 0x80800 on as
	// it is.
	const Call calls[] = {
		{"kill(1234, SIGTERM)", PPME_KILL_X, {1234, 15}, 0, {{s64p(0), s64p(1234), u8p(15)}}},
		{"kill(-1, SIGKILL): every process", PPME_KILL_X, {0xffffffff, 9}, 0, {{s64p(0), s64p(-1), u8p(9)}}},
		{"kill(-77, 0) of a missing group, an int pid", PPME_KILL_X, {0xabcd0000ffffffb3, 0}, -ESRCH,
		 {{s64p(-ESRCH), s64p(-77), u8p(0)}}},
		{"kill with a signal beyond a byte keeps its low byte", PPME_KILL_X, {5, 0x140}, -EINVAL,
		 {{s64p(-EINVAL), s64p(5), u8p(0x40)}}},
		{"tkill(3001, SIGUSR1)", PPME_TKILL_X, {3001, 10}, 0, {{s64p(0), s64p(3001), u8p(10)}}},
		{"tgkill(3000, 3001, SIGSTOP)", PPME_TGKILL_X, {3000, 3001, 19}, 0,
		 {{s64p(0), s64p(3000), s64p(3001), u8p(19)}}},
		{"tgkill of a thread of another group", PPME_TGKILL_X, {0x100000bb8, 42, 6}, -ESRCH,
		 {{s64p(-ESRCH), s64p(3000), s64p(42), u8p(6)}}},
		{"setuid(1000)", PPME_SETUID_X, {1000}, 0, {{s64p(0), u32p(1000)}}},
		{"setuid(-1): the low 32 bits", PPME_SETUID_X, {0xffffffffffffffff}, -EINVAL,
		 {{s64p(-EINVAL), u32p(0xffffffff)}}},
		{"setgid(100)", PPME_SETGID_X, {0x700000064}, -EPERM, {{s64p(-EPERM), u32p(100)}}},
		{"setresuid(1, 2, -1)", PPME_SETRESUID_X, {1, 2, 0xffffffff}, 0,
		 {{s64p(0), u32p(1), u32p(2), u32p(0xffffffff)}}},
		{"setresgid(10, 20, 30)", PPME_SETRESGID_X, {10, 20, 30}, -EPERM,
		 {{s64p(-EPERM), u32p(10), u32p(20), u32p(30)}}},
		{"setpgid(0, 0)", PPME_SETPGID_X, {0, 0}, 0, {{s64p(0), s64p(0), s64p(0)}}},
		{"setpgid(3001, 3000)", PPME_SETPGID_X, {3001, 3000}, -EPERM, {{s64p(-EPERM), s64p(3001), s64p(3000)}}},
		{"setpgid(-1, ...) refused", PPME_SETPGID_X, {0xffffffff, 0xfffffffe}, -EINVAL,
		 {{s64p(-EINVAL), s64p(-1), s64p(-2)}}},
		{"setns(5, CLONE_NEWNET)", PPME_SETNS_X, {5, 0x40000000}, 0, {{s64p(0), s64p(5), u32p(newnet)}}},
		{"setns(5, 0): any type", PPME_SETNS_X, {5, 0}, 0, {{s64p(0), s64p(5), u32p(0)}}},
		{"unshare(CLONE_NEWNS | CLONE_NEWPID)", PPME_UNSHARE_X, {0x20020000}, 0,
		 {{s64p(0), u32p(newns | newpid)}}},
		{"unshare(CLONE_NEWUTS) with the exit-signal byte", PPME_UNSHARE_X, {0x04000000 | 17}, -EPERM,
		 {{s64p(-EPERM), u32p(newuts)}}},
		{"seccomp(SECCOMP_SET_MODE_FILTER, TSYNC)", PPME_SECCOMP_X, {0x100000001, 0x1, 0x7ff000}, 0,
		 {{s64p(0), u64p(1), u64p(1)}}},
		{"seccomp(SECCOMP_GET_ACTION_AVAIL, flags beyond 32 bits)", PPME_SECCOMP_X, {2, 0x1000000004}, -EINVAL,
		 {{s64p(-EINVAL), u64p(2), u64p(0x1000000004)}}},
		{"bpf(BPF_PROG_LOAD) made descriptor 6", PPME_BPF_2_X, {5, 0x7ff000, 128}, 6, {{s64p(6), u32p(5)}}},
		{"bpf(-1): an invalid command", PPME_BPF_2_X, {0xffffffff, 0, 0}, -EINVAL,
		 {{s64p(-EINVAL), u32p(0xffffffff)}}},
		{"pidfd_open(3001, PIDFD_NONBLOCK)", PPME_PIDFD_OPEN_X, {3001, 0x800}, 7,
		 {{s64p(7), s64p(3001), u32p(value_of(pidfd_open_flags, "PIDFD_NONBLOCK"))}}},
		{"pidfd_open(3001, O_CLOEXEC) refused", PPME_PIDFD_OPEN_X, {3001, 0x80000}, -EINVAL,
		 {{s64p(-EINVAL), s64p(3001), u32p(0)}}},
		{"pidfd_getfd(7, 1, 0)", PPME_PIDFD_GETFD_X, {7, 1, 0}, 8, {{s64p(8), s64p(7), s64p(1), u32p(0)}}},
		{"pidfd_getfd with flags, unconverted", PPME_PIDFD_GETFD_X, {7, 0xffffffff, 0x80800}, -EINVAL,
		 {{s64p(-EINVAL), s64p(7), s64p(-1), u32p(0x80800)}}},
	};
	check(calls);
}

// The ids exist only in the memory the three pointers name, so the filler has to read them back
// after the call. If the call succeeded and one read fails, the whole event is dropped and counted
// as a fault; there is no event with some of the ids.
TEST_F(SecFillers, GetresidReadsTheStoredIds)
{
	// One array holds the ids, but each row passes three separate pointers, so a row can give them
	// in another order and show that each pointer is followed on its own.
	struct Ids {
		uint32_t id[3];
	};
	// The three values differ, so swapped parameters show up. 4294967294 is 0xfffffffe: it has the
	// top bit set, which checks that ids stay unsigned, and it is not the 0xffffffff expected
	// after a failed call.
	static const Ids kIds{{1000, 0, 4294967294u}};
	GuardedPage page;
	const uint64_t r = user_address(&kIds.id[0]);
	const uint64_t e = user_address(&kIds.id[1]);
	const uint64_t s = user_address(&kIds.id[2]);
	const uint64_t unreadable = user_address(page.unreadable());
	const uint32_t last = 77;
	// The four bytes of this id end where the readable memory ends. A read of more than four bytes
	// would run into the unreadable page and drop the event.
	const uint64_t edge = user_address(page.at_end(&last, sizeof(last)));
	const Call calls[] = {
		{"getresuid", PPME_GETRESUID_X, {r, e, s}, 0, {{s64p(0), u32p(1000), u32p(0), u32p(4294967294u)}}},
		{"getresgid, the ids in another order", PPME_GETRESGID_X, {s, r, e}, 0,
		 {{s64p(0), u32p(4294967294u), u32p(1000), u32p(0)}}},
		{"getresuid with the last id at a page's end", PPME_GETRESUID_X, {r, e, edge}, 0,
		 {{s64p(0), u32p(1000), u32p(0), u32p(77)}}},
		{"getresuid succeeded but its euid cannot be read", PPME_GETRESUID_X, {r, unreadable, s}, 0, {}, Drop::fault},
		{"getresgid succeeded but its sgid cannot be read", PPME_GETRESGID_X, {r, e, unreadable}, 0, {}, Drop::fault},
		// A failed call stored no ids: none is read, each is the invalid id.
		{"getresuid failed on an unreadable array", PPME_GETRESUID_X, {unreadable, unreadable, unreadable}, -EFAULT,
		 {{s64p(-EFAULT), u32p(0xffffffff), u32p(0xffffffff), u32p(0xffffffff)}}},
		{"getresgid failed: readable memory is not read either", PPME_GETRESGID_X, {r, e, s}, -EFAULT,
		 {{s64p(-EFAULT), u32p(0xffffffff), u32p(0xffffffff), u32p(0xffffffff)}}},
	};
	check(calls);
}

// The expected sets come from the task's credentials and not from the call's two pointers, which
// are plain numbers with nothing stored behind them. This holds for a refused call too, where the
// credentials are simply the unchanged ones.
TEST_F(SecFillers, CapsetReportsTheCredentialsAfterTheCall)
{
	// A Call row has no place for credentials, so this table keeps them next to the return value
	// and the loop builds one call from each entry.
	struct CapCase {
		const char* what;
		uint64_t inheritable, permitted, effective;
		int64_t ret;
	};
	const CapCase cases[] = {
		{"all 41 capabilities", 0, 0x1ffffffffff, 0x1ffffffffff, 0},
		{"bits above 40 cleared", 0xfffffe0000000001, 0xffffffffffffffff, 0x20000000400, 0},
		{"a refused capset reports the sets as they stay", 0x3, 0x3000, 0x1000, -EPERM},
	};
	// Each case is checked by itself, because the credentials must hold that case's values while
	// its call is recorded. All three sets are written every time, so nothing is left over from
	// the case before.
	for (const CapCase& c : cases) {
		task->cred.cap_inheritable = c.inheritable;
		task->cred.cap_permitted = c.permitted;
		task->cred.cap_effective = c.effective;
		// The mask 0x1ffffffffff keeps bits 0 to 40, one for each of the 41 capabilities. In the
		// second case 0xfffffe0000000001 becomes 1, and 0x20000000400 loses bit 41 and becomes
		// 0x400.
		check({c.what, PPME_CAPSET_X, {0x7ff000, 0x7ff100}, c.ret,
		       {{s64p(c.ret), u64p(c.inheritable & 0x1ffffffffff), u64p(c.permitted & 0x1ffffffffff),
			 u64p(c.effective & 0x1ffffffffff)}}});
	}
}

// Unlike the stored ids of getresuid, an image, argument string or module name that cannot be read
// does not drop the event: the parameter is sent empty and the rest is kept. The calls in this
// table all fail, and their arguments are still reported.
TEST_F(SecFillers, Modules)
{
	// Twenty bytes with zeros among them, so a copy that stopped at the first zero, as for a
	// string, would come out short. The image has to be taken by its length.
	static const uint8_t kImage[] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0xb7, 0};
	static const char kArgs[] = "debug=1 name=x";
	static const char kName[] = "dummy_mod";
	GuardedPage page;
	const uint64_t image = user_address(kImage);
	const uint64_t unreadable = user_address(page.unreadable());
	const Blob whole(std::begin(kImage), std::end(kImage));
	// What a length of 12 must yield. The row with length (1 << 32) | 12 expects these bytes as
	// well, since the copy goes by the low 32 bits, but its length parameter keeps all 64.
	const Blob head(kImage, kImage + 12);
	// Bits without an expected vocabulary value vanish: 0xa40 is 0x800 | 0x200 | 0x40, and only
	// O_NONBLOCK and O_TRUNC are left. In the finit_module row, 0xfd likewise keeps just two
	// flags.
	const uint32_t nonblock = value_of(delete_module_flags, "O_NONBLOCK");
	const uint32_t trunc = value_of(delete_module_flags, "O_TRUNC");
	const Call calls[] = {
		{"init_module of an invalid image", PPME_INIT_MODULE_X, {image, sizeof(kImage), user_address(kArgs)},
		 -ENOEXEC, {{s64p(-ENOEXEC), whole, u64p(sizeof(kImage)), cstr(kArgs)}}},
		{"init_module of the image's first 12 bytes, no arguments", PPME_INIT_MODULE_X, {image, 12, 0}, -ENOEXEC,
		 {{s64p(-ENOEXEC), head, u64p(12), kEmpty}}},
		{"init_module: the image by the length's low 32 bits", PPME_INIT_MODULE_X, {image, (1ull << 32) | 12, 0},
		 -ENOMEM, {{s64p(-ENOMEM), head, u64p((1ull << 32) | 12), kEmpty}}},
		{"init_module of unreadable memory", PPME_INIT_MODULE_X, {unreadable, 64, unreadable}, -EFAULT,
		 {{s64p(-EFAULT), kEmpty, u64p(64), kEmpty}}},
		{"finit_module(3, args, IGNORE_VERMAGIC)", PPME_FINIT_MODULE_X, {3, user_address(kArgs), 0x2}, -ENOEXEC,
		 {{s64p(-ENOEXEC), s64p(3), cstr(kArgs), u32p(value_of(finit_module_flags, "MODULE_INIT_IGNORE_VERMAGIC"))}}},
		{"finit_module with unknown flag bits", PPME_FINIT_MODULE_X, {0xffffffff, 0, 0xfd}, -EINVAL,
		 {{s64p(-EINVAL), s64p(-1), kEmpty,
		   u32p(value_of(finit_module_flags, "MODULE_INIT_IGNORE_MODVERSIONS") |
			value_of(finit_module_flags, "MODULE_INIT_COMPRESSED_FILE"))}}},
		{"delete_module(name, O_NONBLOCK)", PPME_DELETE_MODULE_X, {user_address(kName), 0x800}, -ENOENT,
		 {{s64p(-ENOENT), cstr(kName), u32p(nonblock)}}},
		{"delete_module(name, O_NONBLOCK | O_TRUNC | O_CREAT)", PPME_DELETE_MODULE_X,
		 {user_address(kName), 0xa40}, -ENOENT, {{s64p(-ENOENT), cstr(kName), u32p(nonblock | trunc)}}},
		{"delete_module of an unreadable name", PPME_DELETE_MODULE_X, {unreadable, 0}, -EFAULT,
		 {{s64p(-EFAULT), kEmpty, u32p(0)}}},
	};
	check(calls);
}

// The kernel's io_uring_params, as the call leaves it.
struct IoUringParams {
	// These six fields are the ones the event reports. Their order is the layout the filler reads
	// from user memory, so a field moved here would land in another parameter.
	uint32_t sq_entries, cq_entries, flags, sq_thread_cpu, sq_thread_idle, features;
	uint32_t rest[24];
};
// Thirty 32-bit fields, 6 named and 24 in rest, make 120 bytes. The padding counts, because the
// filler reads the record whole.
static_assert(sizeof(IoUringParams) == 120);

// io_uring_setup reports the record after a refused call too, as long as it can be read. An
// unreadable record or signal set gives zeros and not a drop, even though the other arguments are
// still sent.
TEST_F(SecFillers, IoUring)
{
	const uint32_t iopoll = value_of(io_uring_setup_flags, "IORING_SETUP_IOPOLL");
	const uint32_t sqpoll = value_of(io_uring_setup_flags, "IORING_SETUP_SQPOLL");
	const uint32_t cqsize = value_of(io_uring_setup_flags, "IORING_SETUP_CQSIZE");
	const uint32_t ext_arg_feature = value_of(io_uring_setup_feats, "IORING_FEAT_ENTER_EXT_ARG");
	// The features field has bits 0 to 12 set, but the row expects 0x7ff: bits 11 and 12 are not
	// passed on.
	static const IoUringParams kPolled{8, 16, 0x3, 2, 1000, 0x1fff, {}};
	static const IoUringParams kSized{64, 256, 0x8, 0, 0, 0x1, {}};
	// The record's last byte on the unreadable page: nothing of it is used.
	GuardedPage page;
	// 119 of the 120 bytes can be read, among them all six reported fields, yet the row expects
	// zeros for them. The record counts as a whole or not at all.
	const uint64_t cut = user_address(page.at_end(&kSized, sizeof(kSized) - 1));
	const uint64_t unreadable = user_address(page.unreadable());

	// Signal sets, given directly or through an io_uring_getevents_arg.
	static const uint64_t kSet = (1ull << (10 - 1)) | (1ull << (15 - 1)) | (1ull << 40); // SIGUSR1, SIGTERM, 41
	// With flag 0x8 the fifth argument of io_uring_enter points at this record instead of the set,
	// so the filler must follow two pointers: first to the record, then to sigmask.
	struct GeteventsArg {
		uint64_t sigmask;
		uint32_t sigmask_sz, pad;
		uint64_t ts;
	};
	static const GeteventsArg kExt{user_address(&kSet), 8, 0, 0};
	// The size still says 8, so it is the null pointer that means there is no set, and the
	// expected mask is 0.
	static const GeteventsArg kExtNoSet{0, 8, 0, 0};
	// Signal n is bit n - 1, so signals 10 and 15 give 0x200 | 0x4000 = 0x4200. Signal 41 is bit
	// 40 and falls off, as the event carries only 32 bits of the set.
	const uint32_t set_low = uint32_t(kSet);

	// Flags and opcodes are treated differently: io_uring_enter's 0x12 loses the bit 0x10 and
	// becomes 0x2, while io_uring_register's opcode 0x100000099 is only narrowed and arrives as
	// 0x99, though the vocabulary lacks it.
	const Call calls[] = {
		{"io_uring_setup(8, IOPOLL | SQPOLL)", PPME_IO_URING_SETUP_X, {8, user_address(&kPolled)}, 3,
		 {{s64p(3), u32p(8), u32p(8), u32p(16), u32p(iopoll | sqpoll), u32p(2), u32p(1000),
		   u32p(0x7ff)}}},
		{"io_uring_setup(64, CQSIZE) refused", PPME_IO_URING_SETUP_X, {64, user_address(&kSized)}, -EINVAL,
		 {{s64p(-EINVAL), u32p(64), u32p(64), u32p(256), u32p(cqsize), u32p(0), u32p(0), u32p(0x1)}}},
		{"io_uring_setup with a record cut by an unreadable page", PPME_IO_URING_SETUP_X, {4, cut}, -EFAULT,
		 {{s64p(-EFAULT), u32p(4), u32p(0), u32p(0), u32p(0), u32p(0), u32p(0), u32p(0)}}},
		{"io_uring_setup of an unreadable record", PPME_IO_URING_SETUP_X, {4, unreadable}, -EFAULT,
		 {{s64p(-EFAULT), u32p(4), u32p(0), u32p(0), u32p(0), u32p(0), u32p(0), u32p(0)}}},
		{"io_uring_enter(3, 1, 1, GETEVENTS, set)", PPME_IO_URING_ENTER_X, {3, 1, 1, 0x1, user_address(&kSet), 8}, 1,
		 {{s64p(1), s64p(3), u32p(1), u32p(1), u32p(0x1), u32p(set_low)}}},
		{"io_uring_enter with EXT_ARG: the set the argument points at", PPME_IO_URING_ENTER_X,
		 {3, 0, 1, 0x9, user_address(&kExt), sizeof(kExt)}, 1,
		 {{s64p(1), s64p(3), u32p(0), u32p(1), u32p(0x9), u32p(set_low)}}},
		{"io_uring_enter with EXT_ARG and no set", PPME_IO_URING_ENTER_X,
		 {3, 0, 1, 0x9, user_address(&kExtNoSet), sizeof(kExtNoSet)}, 0,
		 {{s64p(0), s64p(3), u32p(0), u32p(1), u32p(0x9), u32p(0)}}},
		{"io_uring_enter without a set", PPME_IO_URING_ENTER_X, {3, 4, 0, 0x12, 0, 0}, 4,
		 {{s64p(4), s64p(3), u32p(4), u32p(0), u32p(0x2), u32p(0)}}},
		{"io_uring_enter with an unreadable set", PPME_IO_URING_ENTER_X, {3, 0, 0, 0x1, unreadable, 8}, -EFAULT,
		 {{s64p(-EFAULT), s64p(3), u32p(0), u32p(0), u32p(0x1), u32p(0)}}},
		{"io_uring_register(3, IORING_REGISTER_BUFFERS, iov, 2)", PPME_IO_URING_REGISTER_X,
		 {3, 0, 0x7ff000, 2}, 0, {{s64p(0), s64p(3), u16p(0), u64p(0x7ff000), u32p(2)}}},
		{"io_uring_register with an opcode beyond the vocabulary", PPME_IO_URING_REGISTER_X,
		 {3, 0x100000099, 0, 0}, -EINVAL, {{s64p(-EINVAL), s64p(3), u16p(0x99), u64p(0), u32p(0)}}},
	};
	// Ties the literal 0x7ff of the first row to the vocabulary: the feature bit must lie inside
	// it. EXPECT lets the table run even when this fails.
	EXPECT_NE(0x7ffu & ext_arg_feature, 0u);
	check(calls);
}

// The request decides what addr and data become. A successful peek sends the word found behind
// data, PTRACE_CONT and PTRACE_SYSCALL send data as a signal, and a poke sends both as given. In
// the rows that fail, both are zero words whatever was passed, and nothing is read.
TEST_F(SecFillers, Ptrace)
{
	// Eight different bytes, so a short read or a wrong byte order cannot pass unseen.
	static const uint64_t kWord = 0x1122334455667788;
	GuardedPage page;
	const uint64_t unreadable = user_address(page.unreadable());
	const uint64_t peeked = user_address(&kWord);
	// The event's request field is 16 bits wide, hence the casts. The rows pass the kernel's raw
	// numbers, such as 0x4206 for PTRACE_SEIZE.
	const uint16_t peekdata = uint16_t(value_of(ptrace_requests, "PTRACE_PEEKDATA"));
	const uint16_t peekusr = uint16_t(value_of(ptrace_requests, "PTRACE_PEEKUSR"));
	const uint16_t cont = uint16_t(value_of(ptrace_requests, "PTRACE_CONT"));
	const uint16_t syscall = uint16_t(value_of(ptrace_requests, "PTRACE_SYSCALL"));
	const uint16_t attach = uint16_t(value_of(ptrace_requests, "PTRACE_ATTACH"));
	const uint16_t poke = uint16_t(value_of(ptrace_requests, "PTRACE_POKEDATA"));
	const uint16_t traceme = uint16_t(value_of(ptrace_requests, "PTRACE_TRACEME"));
	const uint16_t seize = uint16_t(value_of(ptrace_requests, "PTRACE_SEIZE"));
	// A signal is the low byte of data, so 0x100 gives signal 0. For the unknown request 0x4300
	// the request is sent as 0, but addr and data are kept as plain words.
	const Call calls[] = {
		{"PTRACE_PEEKDATA: the word the kernel stored", PPME_PTRACE_X, {2, 3001, 0x400000, peeked}, 0,
		 {{s64p(0), word(0x400000), word(0x1122334455667788), u16p(peekdata), s64p(3001)}}},
		{"PTRACE_PEEKUSR", PPME_PTRACE_X, {3, 3001, 0x108, peeked}, 0,
		 {{s64p(0), word(0x108), word(0x1122334455667788), u16p(peekusr), s64p(3001)}}},
		{"PTRACE_PEEKDATA into an unreadable word", PPME_PTRACE_X, {2, 3001, 0x400000, unreadable}, 0, {}, Drop::fault},
		{"a failed PTRACE_PEEKTEXT reads nothing", PPME_PTRACE_X, {1, 3001, 0x400000, unreadable}, -EIO,
		 {{s64p(-EIO), word(0), word(0), u16p(uint16_t(value_of(ptrace_requests, "PTRACE_PEEKTEXT"))), s64p(3001)}}},
		{"PTRACE_CONT with SIGSTOP", PPME_PTRACE_X, {7, 3001, 0, 19}, 0,
		 {{s64p(0), word(0), signal(19), u16p(cont), s64p(3001)}}},
		{"PTRACE_SYSCALL with no signal", PPME_PTRACE_X, {24, 3001, 1, 0x100}, 0,
		 {{s64p(0), word(1), signal(0), u16p(syscall), s64p(3001)}}},
		{"a failed PTRACE_ATTACH", PPME_PTRACE_X, {16, 1, 0x55, 0x66}, -ESRCH,
		 {{s64p(-ESRCH), word(0), word(0), u16p(attach), s64p(1)}}},
		{"PTRACE_POKEDATA: addr and data as given", PPME_PTRACE_X, {5, 3001, 0x400008, 0xdeadbeefcafe}, 0,
		 {{s64p(0), word(0x400008), word(0xdeadbeefcafe), u16p(poke), s64p(3001)}}},
		{"PTRACE_TRACEME", PPME_PTRACE_X, {0, 0, 0, 0}, 0, {{s64p(0), word(0), word(0), u16p(traceme), s64p(0)}}},
		{"PTRACE_SEIZE with options", PPME_PTRACE_X, {0x4206, 0xffffffff, 0, 0x1}, -ESRCH,
		 {{s64p(-ESRCH), word(0), word(0), u16p(seize), s64p(-1)}}},
		{"request 0x4300: unknown, plain values", PPME_PTRACE_X, {0x4300, 3001, 0x10, 0x20}, 0,
		 {{s64p(0), word(0x10), word(0x20), u16p(0), s64p(3001)}}},
	};
	check(calls);
}

// The event has a string and a number, and each option fills at most one of them. The name options
// fill the string, PR_GET_CHILD_SUBREAPER fills the number from the int its pointer names, and the
// others here send the second argument itself. An unreadable pointer leaves the string empty or
// the number 0, without a drop.
TEST_F(SecFillers, Prctl)
{
	static const char kName[] = "worker-7";
	// A negative int checks the widening: the four bytes 0xffffffff must arrive as the 64-bit
	// number -1 and not as 4294967295.
	static const int32_t kSubreaper = -1;
	static const int32_t kNotSubreaper = 0;
	GuardedPage page;
	const uint64_t unreadable = user_address(page.unreadable());
	// The option is cut to 32 bits, so 0x700000001 is option 1, but the number keeps its full
	// width and sign, as -5 shows.
	const Call calls[] = {
		{"PR_SET_NAME", PPME_PRCTL_X, {15, user_address(kName)}, 0, {{s64p(0), u32p(15), cstr(kName), s64p(0)}}},
		{"PR_GET_NAME", PPME_PRCTL_X, {16, user_address(kName)}, 0, {{s64p(0), u32p(16), cstr(kName), s64p(0)}}},
		{"PR_SET_NAME of an unreadable name", PPME_PRCTL_X, {15, unreadable}, -EFAULT,
		 {{s64p(-EFAULT), u32p(15), kEmpty, s64p(0)}}},
		{"PR_SET_DUMPABLE, 1", PPME_PRCTL_X, {4, 1}, 0, {{s64p(0), u32p(4), kEmpty, s64p(1)}}},
		{"PR_SET_PDEATHSIG, SIGKILL, an option's high bits ignored", PPME_PRCTL_X, {0x700000001, 9}, 0,
		 {{s64p(0), u32p(1), kEmpty, s64p(9)}}},
		{"PR_SET_MM with a negative number", PPME_PRCTL_X, {35, uint64_t(-5)}, -EINVAL,
		 {{s64p(-EINVAL), u32p(35), kEmpty, s64p(-5)}}},
		{"PR_GET_CHILD_SUBREAPER: the answer, sign-extended", PPME_PRCTL_X, {37, user_address(&kSubreaper)}, 0,
		 {{s64p(0), u32p(37), kEmpty, s64p(-1)}}},
		{"PR_GET_CHILD_SUBREAPER: not one", PPME_PRCTL_X, {37, user_address(&kNotSubreaper)}, 0,
		 {{s64p(0), u32p(37), kEmpty, s64p(0)}}},
		{"PR_GET_CHILD_SUBREAPER into unreadable memory", PPME_PRCTL_X, {37, unreadable}, -EFAULT,
		 {{s64p(-EFAULT), u32p(37), kEmpty, s64p(0)}}},
	};
	check(calls);
}

// The operation decides for each of the four arguments whether it is sent as a number, as a string
// or not at all. An unused argument is sent as number(0), and the rows pass values such as 7 or 9
// there to show that they are not copied.
TEST_F(SecFillers, Keyctl)
{
	static const char kType[] = "user";
	static const char kDescription[] = "my:key";
	static const char kKeyring[] = "_ses.test";
	GuardedPage page;
	const uint64_t unreadable = user_address(page.unreadable());
	const uint64_t type = user_address(kType);
	const uint64_t desc = user_address(kDescription);
	// The place of the string varies: third argument for KEYCTL_PKEY_SIGN, fourth for
	// KEYCTL_PKEY_QUERY, counting the operation as the first. Operations 18 and 40 send four
	// zeros. An unreadable string keeps its selector, so the consumer can still tell it from a
	// number.
	const Call calls[] = {
		{"KEYCTL_SEARCH(keyring, type, description, destination)", PPME_KEYCTL_X,
		 {10, uint64_t(-3), type, desc, 0x1234}, 0x2f0a,
		 {{s64p(0x2f0a), u32p(10), number(-3), string(kType), string(kDescription), number(0x1234)}}},
		{"KEYCTL_SEARCH of an unreadable description", PPME_KEYCTL_X, {10, 5, type, unreadable, 0}, -EFAULT,
		 {{s64p(-EFAULT), u32p(10), number(5), string(kType), kUnreadableString, number(0)}}},
		{"KEYCTL_SESSION_TO_PARENT", PPME_KEYCTL_X, {18, 1, 2, 3, 4}, 0,
		 {{s64p(0), u32p(18), number(0), number(0), number(0), number(0)}}},
		{"operation 40", PPME_KEYCTL_X, {40, 1, 2, 3, 4}, -EOPNOTSUPP,
		 {{s64p(-EOPNOTSUPP), u32p(40), number(0), number(0), number(0), number(0)}}},
		{"KEYCTL_JOIN_SESSION_KEYRING(name)", PPME_KEYCTL_X, {1, user_address(kKeyring), 9, 9, 9}, 0x11,
		 {{s64p(0x11), u32p(1), string(kKeyring), number(0), number(0), number(0)}}},
		{"KEYCTL_GET_KEYRING_ID(KEY_SPEC_SESSION_KEYRING, 1)", PPME_KEYCTL_X, {0, uint64_t(-3), 1, 7, 7}, 0x11,
		 {{s64p(0x11), u32p(0), number(-3), number(1), number(0), number(0)}}},
		{"KEYCTL_READ(key, buffer, 64)", PPME_KEYCTL_X, {11, 0x11, 0x7ff000, 64, 7}, 5,
		 {{s64p(5), u32p(11), number(0x11), number(0x7ff000), number(64), number(0)}}},
		{"KEYCTL_REVOKE(key)", PPME_KEYCTL_X, {3, 0x11, 7, 7, 7}, 0,
		 {{s64p(0), u32p(3), number(0x11), number(0), number(0), number(0)}}},
		{"KEYCTL_PKEY_SIGN(params, info, in, out)", PPME_KEYCTL_X, {27, 0x7ff000, desc, 0x7ff100, 0x7ff200},
		 -EOPNOTSUPP,
		 {{s64p(-EOPNOTSUPP), u32p(27), number(0x7ff000), string(kDescription), number(0x7ff100),
		   number(0x7ff200)}}},
		{"KEYCTL_PKEY_QUERY(key, 0, info)", PPME_KEYCTL_X, {24, 0x11, 0, desc, 7}, -EOPNOTSUPP,
		 {{s64p(-EOPNOTSUPP), u32p(24), number(0x11), number(0), string(kDescription), number(0)}}},
		{"KEYCTL_RESTRICT_KEYRING(keyring, type, restriction)", PPME_KEYCTL_X, {29, 0x11, type, desc, 7}, 0,
		 {{s64p(0), u32p(29), number(0x11), string(kType), string(kDescription), number(0)}}},
		{"KEYCTL_MOVE(key, from, to, flags)", PPME_KEYCTL_X, {30, 1, 2, 3, 4}, 0,
		 {{s64p(0), u32p(30), number(1), number(2), number(3), number(4)}}},
	};
	check(calls);
}

// The kernel's if_dqblk and if_dqinfo.
struct Dqblk {
	// The valid field says which of the others count. With 0x1 the rows expect only the two block
	// limits and zeros for the rest; with 0x3f they also expect the space, inode limits and times.
	// curinodes is not in any expected event.
	uint64_t bhardlimit, bsoftlimit, curspace, ihardlimit, isoftlimit, curinodes, btime, itime;
	uint32_t valid, pad;
};
// Eight 64-bit fields and two 32-bit ones: 64 + 8 bytes.
static_assert(sizeof(Dqblk) == 72);
struct Dqinfo {
	// Here too valid selects the fields: 0x7 brings both grace periods and the flags, 0x1 only the
	// block grace.
	uint64_t bgrace, igrace;
	uint32_t flags, valid;
};
static_assert(sizeof(Dqinfo) == 24);

// quotactl packs two values into its first argument: the quota type in the low byte and the
// command above it. qcmd(0x800007, 1) is 0x80000701. A type above 0xff would spill into the
// command.
constexpr uint64_t qcmd(uint64_t cmd, uint64_t type) { return (cmd << 8) | type; }
// Raw command numbers, before the shift, used only to build arguments. The expected commands come
// from the vocabulary.
constexpr uint64_t Q_QUOTAON = 0x800002, Q_GETFMT = 0x800004, Q_GETINFO = 0x800005, Q_SETINFO = 0x800006,
		   Q_GETQUOTA = 0x800007, Q_SETQUOTA = 0x800008, Q_SYNC = 0x800001, Q_XGETQUOTA = 0x5803;

// The fourth argument is a record, a format id, a path or nothing, depending on the command. After
// success a record or id that cannot be read drops the event; after failure it is not read and its
// parameters keep their defaults.
TEST_F(SecFillers, Quotactl)
{
	static const char kDev[] = "/dev/vda";
	static const char kQuotaFile[] = "/aquota.user";
	// Equal to kAll but for valid, so the zeros expected for this record come from the valid bits
	// and not from missing data.
	static const Dqblk kLimits{100, 90, 4096, 50, 40, 7, 1700000000, 1700000100, 0x1, 0};
	static const Dqblk kAll{100, 90, 4096, 50, 40, 7, 1700000000, 1700000100, 0x3f, 0};
	static const Dqinfo kInfo{604800, 86400, 0x81, 0x7};
	static const Dqinfo kGraceOnly{604800, 86400, 0x81, 0x1};
	static const uint32_t kFmtV1 = 4;
	GuardedPage page;
	const uint64_t dev = user_address(kDev);
	const uint64_t unreadable = user_address(page.unreadable());
	const uint32_t usr = value_of(quotactl_types, "USRQUOTA");
	const uint32_t grp = value_of(quotactl_types, "GRPQUOTA");
	// The default of both format parameters: the one read back by Q_GETFMT and the one passed to
	// Q_QUOTAON. It is not 0 by assumption but looked up, so a row without a format stays distinct
	// from one with a format.
	const uint8_t not_used = uint8_t(value_of(quotactl_quota_fmts, "QFMT_NOT_USED"));
	auto cmd = [](const char* name) { return u16p(uint16_t(value_of(quotactl_cmds, name))); };
	// res, special, quotafilepath, then the rest in the row's order.
	auto event = [&](int64_t res, Blob special, Blob path, std::vector<uint64_t> block, std::vector<uint64_t> times,
			 uint8_t dqi_flags, uint8_t fmt_out, Blob command, uint32_t type, uint32_t id, uint8_t fmt) {
		// Builds the full list of 18 parameters, so a row names only what matters to it. block
		// must have five entries and times four: a missing one would shift all later parameters.
		std::vector<Blob> p{s64p(res), std::move(special), std::move(path)};
		for (uint64_t v : block)
			p.push_back(u64p(v));
		// The first two times are a quota record's btime and itime, the last two the grace periods
		// of the info record, all in nanoseconds. No row fills both pairs, since one command reads
		// one kind of record.
		for (uint64_t v : times)
			p.push_back(u64p(v));
		p.push_back(u8p(dqi_flags));
		p.push_back(u8p(fmt_out));
		p.push_back(std::move(command));
		p.push_back(u8p(uint8_t(type)));
		// Not always the third argument of the call: Q_QUOTAON passes its format there, so its id
		// is 0 and the value 2 shows up as QFMT_VFS_V0 in the last parameter. The unknown command
		// also reports 0, although it was given 9.
		p.push_back(u32p(id));
		p.push_back(u8p(fmt));
		return p;
	};
	const std::vector<uint64_t> no_block{0, 0, 0, 0, 0};
	const std::vector<uint64_t> no_times{0, 0, 0, 0};
	// For commands that carry no path. The rows use kEmpty instead for a device name that is null
	// or cannot be read.
	const Blob none = cstr("");
	// Q_QUOTAON reports its path even though the call fails, because the path is input and not
	// something the kernel filled in. Q_XGETQUOTA succeeds with an unreadable fourth argument and
	// is not dropped, which shows that the argument is left alone; its type 2 is sent as 0.
	const Call calls[] = {
		{"Q_GETQUOTA(USRQUOTA) with the block limits valid", PPME_QUOTACTL_X,
		 {qcmd(Q_GETQUOTA, 0), dev, 1000, user_address(&kLimits)}, 0,
		 event(0, cstr(kDev), none, {100, 90, 0, 0, 0}, {0, 0, 0, 0}, 0, not_used, cmd("Q_GETQUOTA"), usr, 1000,
		       not_used)},
		{"Q_GETQUOTA(GRPQUOTA), everything valid: times in nanoseconds", PPME_QUOTACTL_X,
		 {qcmd(Q_GETQUOTA, 1), dev, 100, user_address(&kAll)}, 0,
		 event(0, cstr(kDev), none, {100, 90, 4096, 50, 40},
		       {1700000000 * kNsPerSec, 1700000100 * kNsPerSec, 0, 0}, 0, not_used, cmd("Q_GETQUOTA"), grp, 100,
		       not_used)},
		{"Q_SETQUOTA reads the record it was given", PPME_QUOTACTL_X,
		 {qcmd(Q_SETQUOTA, 0), dev, 5, user_address(&kLimits)}, 0,
		 event(0, cstr(kDev), none, {100, 90, 0, 0, 0}, no_times, 0, not_used, cmd("Q_SETQUOTA"), usr, 5,
		       not_used)},
		{"Q_GETQUOTA succeeded on an unreadable record", PPME_QUOTACTL_X,
		 {qcmd(Q_GETQUOTA, 0), dev, 1000, unreadable}, 0, {}, Drop::fault},
		// A failed call filled no record: none is read.
		{"Q_GETQUOTA failed: nothing read", PPME_QUOTACTL_X, {qcmd(Q_GETQUOTA, 0), dev, 1000, unreadable}, -ESRCH,
		 event(-ESRCH, cstr(kDev), none, no_block, no_times, 0, not_used, cmd("Q_GETQUOTA"), usr, 1000, not_used)},
		{"Q_GETINFO: grace periods in nanoseconds and flags", PPME_QUOTACTL_X,
		 {qcmd(Q_GETINFO, 0), dev, 0, user_address(&kInfo)}, 0,
		 event(0, cstr(kDev), none, no_block, {0, 0, 604800 * kNsPerSec, 86400 * kNsPerSec}, 0x81, not_used,
		       cmd("Q_GETINFO"), usr, 0, not_used)},
		{"Q_SETINFO with only the block grace valid", PPME_QUOTACTL_X,
		 {qcmd(Q_SETINFO, 1), dev, 0, user_address(&kGraceOnly)}, 0,
		 event(0, cstr(kDev), none, no_block, {0, 0, 604800 * kNsPerSec, 0}, 0, not_used, cmd("Q_SETINFO"), grp, 0,
		       not_used)},
		{"Q_GETINFO succeeded on an unreadable record", PPME_QUOTACTL_X, {qcmd(Q_GETINFO, 0), dev, 0, unreadable}, 0, {}, Drop::fault},
		{"Q_GETINFO failed on an unreadable record", PPME_QUOTACTL_X, {qcmd(Q_GETINFO, 0), dev, 0, unreadable},
		 -ESRCH, event(-ESRCH, cstr(kDev), none, no_block, no_times, 0, not_used, cmd("Q_GETINFO"), usr, 0, not_used)},
		{"Q_GETFMT", PPME_QUOTACTL_X, {qcmd(Q_GETFMT, 0), dev, 0, user_address(&kFmtV1)}, 0,
		 event(0, cstr(kDev), none, no_block, no_times, 0, uint8_t(value_of(quotactl_quota_fmts, "QFMT_VFS_V1")),
		       cmd("Q_GETFMT"), usr, 0, not_used)},
		{"Q_GETFMT succeeded on an unreadable id", PPME_QUOTACTL_X, {qcmd(Q_GETFMT, 0), dev, 0, unreadable}, 0, {}, Drop::fault},
		{"Q_GETFMT failed", PPME_QUOTACTL_X, {qcmd(Q_GETFMT, 0), dev, 0, unreadable}, -ESRCH,
		 event(-ESRCH, cstr(kDev), none, no_block, no_times, 0, not_used, cmd("Q_GETFMT"), usr, 0, not_used)},
		{"Q_QUOTAON(USRQUOTA, QFMT_VFS_V0, path)", PPME_QUOTACTL_X,
		 {qcmd(Q_QUOTAON, 0), dev, 2, user_address(kQuotaFile)}, -EINVAL,
		 event(-EINVAL, cstr(kDev), cstr(kQuotaFile), no_block, no_times, 0, not_used, cmd("Q_QUOTAON"), usr, 0,
		       uint8_t(value_of(quotactl_quota_fmts, "QFMT_VFS_V0")))},
		{"Q_SYNC of every file system", PPME_QUOTACTL_X, {qcmd(Q_SYNC, 1), 0, 0, 0}, 0,
		 event(0, kEmpty, none, no_block, no_times, 0, not_used, cmd("Q_SYNC"), grp, 0, not_used)},
		{"Q_XGETQUOTA(PRJQUOTA) carries its id, reads nothing", PPME_QUOTACTL_X,
		 {qcmd(Q_XGETQUOTA, 2), dev, 9, unreadable}, 0,
		 event(0, cstr(kDev), none, no_block, no_times, 0, not_used, cmd("Q_XGETQUOTA"), 0, 9, not_used)},
		{"an unknown command", PPME_QUOTACTL_X, {qcmd(0x800009, 0), unreadable, 9, unreadable}, -EINVAL,
		 event(-EINVAL, kEmpty, none, no_block, no_times, 0, not_used, u16p(0), usr, 0, not_used)},
	};
	check(calls);
}

} // namespace
