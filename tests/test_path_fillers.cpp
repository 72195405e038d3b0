// The fillers of calls on paths (links, renames, directories, nodes, modes,
// owners, access, newfstatat, mounts, fsconfig), checked by the filler
// checker: a case is a call, its arguments in the test's memory, and the
// parameters the consumer must read.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "event_bytes.h"
#include "filler_check.h"
#include "ovrix/event_ids.h"
#include "schema/syscall_table.h"
#include "user_memory.h"

namespace {

using ovrix_test::Blob;
using ovrix_test::cstr;
using ovrix_test::le;

using ovrix_test::Call;
using ovrix_test::Drop;

// AArch64 numbers; a call the target does not have is recorded under the
// number of the call that replaced it there.
constexpr int32_t NR_MKNODAT = 33, NR_MKDIRAT = 34, NR_UNLINKAT = 35, NR_SYMLINKAT = 36, NR_LINKAT = 37,
		  NR_RENAMEAT = 38, NR_UMOUNT2 = 39, NR_MOUNT = 40, NR_FACCESSAT = 48, NR_FCHMOD = 52,
		  NR_FCHMODAT = 53, NR_FCHOWNAT = 54, NR_FCHOWN = 55, NR_NEWFSTATAT = 79, NR_RENAMEAT2 = 276,
		  NR_FSCONFIG = 431;

constexpr uint64_t AT_FDCWD_ARG = uint64_t(-100);

Blob s64_param(int64_t v) { return le(v); }
Blob u32_param(uint32_t v) { return le(v); }
const Blob kEmpty;

uint64_t uaddr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

class PathFillers : public ::testing::Test, protected ovrix_test::FillerCheck {
protected:
	void SetUp() override
	{
		sim::boot({1, 1});
		start_recording();
	}
};

static const char kOld[] = "/srv/data/old";
static const char kNew[] = "/srv/data/new";

TEST_F(PathFillers, LinksAndRenamesReportTheirDirectoriesAndPaths)
{
	const uint64_t o = uaddr(kOld), n = uaddr(kNew);
	check(std::vector<Call>{
		// unlinkat: only AT_REMOVEDIR passes; the directory is an int.
		{"unlinkat of a directory", PPME_UNLINKAT_2_X, {0xabcdef0000000005, o, 0x200 | 0x100}, 0,
		 {s64_param(0), s64_param(5), cstr(kOld), u32_param(0x200)}, Drop::none, nullptr, NR_UNLINKAT},
		// linkat keeps its directory arguments whole, AT_FDCWD apart.
		{"linkat from the working directory", PPME_LINKAT_2_X,
		 {AT_FDCWD_ARG, o, 0x1234567800000003, n, 0x1400 | 0x100}, 0,
		 {s64_param(0), s64_param(-100), cstr(kOld), s64_param(0x1234567800000003), cstr(kNew),
		  u32_param(0x1400)}, Drop::none, nullptr, NR_LINKAT},
		{"linkat with AT_FDCWD in the low half only", PPME_LINKAT_2_X,
		 {0x00000000ffffff9c, o, 0x12345678ffffff9c, n, 0}, -17,
		 {s64_param(-17), s64_param(-100), cstr(kOld), s64_param(-100), cstr(kNew), u32_param(0)}, Drop::none, nullptr, NR_LINKAT},
		{"linkat with plain descriptors", PPME_LINKAT_2_X, {4, o, 0xffffffff, n, 0x400}, 0,
		 {s64_param(0), s64_param(4), cstr(kOld), s64_param(0xffffffff), cstr(kNew), u32_param(0x400)}, Drop::none, nullptr, NR_LINKAT},
		{"renameat", PPME_RENAMEAT_X, {0xffffff9c, o, 0x100000004, n}, 0,
		 {s64_param(0), s64_param(-100), cstr(kOld), s64_param(4), cstr(kNew)}, Drop::none, nullptr, NR_RENAMEAT},
		{"renameat2 with its flags as given", PPME_RENAMEAT2_X, {3, o, 4, n, 0x7}, -22,
		 {s64_param(-22), s64_param(3), cstr(kOld), s64_param(4), cstr(kNew), u32_param(0x7)}, Drop::none, nullptr, NR_RENAMEAT2},
		{"symlinkat", PPME_SYMLINKAT_X, {o, 0x7fffffff00000006, n}, 0,
		 {s64_param(0), cstr(kOld), s64_param(6), cstr(kNew)}, Drop::none, nullptr, NR_SYMLINKAT},
	});
}

TEST_F(PathFillers, DirectoriesAndNodesReportModesAndDevices)
{
	const uint64_t p = uaddr(kNew);
	check(std::vector<Call>{
		// mkdir's mode is written as the call got it.
		{"mkdir", PPME_MKDIR_2_X, {p, 0x100001ed}, 0,
		 {s64_param(0), cstr(kNew), u32_param(0x100001ed)}, Drop::none, nullptr, NR_MKDIRAT},
		{"mkdirat", PPME_MKDIRAT_X, {AT_FDCWD_ARG, p, 01777}, -13,
		 {s64_param(-13), s64_param(-100), cstr(kNew), u32_param(01777)}, Drop::none, nullptr, NR_MKDIRAT},
		// A node of type 0 is a regular file; the device (0, 0x801)
		// reads 0x800001 once its halves are exchanged.
		{"mknod of type 0", PPME_MKNOD_X, {p, 0644, 0x801}, 0,
		 {s64_param(0), cstr(kNew), u32_param(0100644), u32_param(0x800001)}, Drop::none, nullptr, NR_MKNODAT},
		{"mknodat of a character device", PPME_MKNODAT_X, {5, p, 020600, 0x12345}, 0,
		 {s64_param(0), s64_param(5), cstr(kNew), u32_param(020600), u32_param(0x12300045)}, Drop::none, nullptr, NR_MKNODAT},
		{"mknodat of a directory type adds no type", PPME_MKNODAT_X, {AT_FDCWD_ARG, p, 040755, 0}, -22,
		 {s64_param(-22), s64_param(-100), cstr(kNew), u32_param(0755), u32_param(0)}, Drop::none, nullptr, NR_MKNODAT},
	});
}

TEST_F(PathFillers, ModesOwnersAndChecksPassOnlyTheirBits)
{
	const uint64_t p = uaddr(kOld);
	check(std::vector<Call>{
		{"chmod", PPME_CHMOD_X, {p, 0177777}, 0, {s64_param(0), cstr(kOld), u32_param(07777)}, Drop::none, nullptr, NR_FCHMODAT},
		{"fchmod", PPME_FCHMOD_X, {0x500000007, 0100640}, 0,
		 {s64_param(0), s64_param(7), u32_param(0640)}, Drop::none, nullptr, NR_FCHMOD},
		{"fchmodat", PPME_FCHMODAT_X, {AT_FDCWD_ARG, p, 04755}, -1,
		 {s64_param(-1), s64_param(-100), cstr(kOld), u32_param(04755)}, Drop::none, nullptr, NR_FCHMODAT},
		// chown's ids go as given: -1 (leave unchanged) stays 0xffffffff.
		{"chown", PPME_CHOWN_X, {p, 1000, 0xffffffff}, 0,
		 {s64_param(0), cstr(kOld), u32_param(1000), u32_param(0xffffffff)}, Drop::none, nullptr, NR_FCHOWNAT},
		{"lchown (chown's body)", PPME_LCHOWN_X, {p, 0xffffffff, 100}, 0,
		 {s64_param(0), cstr(kOld), u32_param(0xffffffff), u32_param(100)}, Drop::none, nullptr, NR_FCHOWNAT},
		{"fchown", PPME_FCHOWN_X, {9, 0, 0}, -9, {s64_param(-9), s64_param(9), u32_param(0), u32_param(0)}, Drop::none, nullptr, NR_FCHOWN},
		// The kernel's no-follow flag (0x100) is the vocabulary's 0x400.
		{"fchownat not following a link, empty path", PPME_FCHOWNAT_X,
		 {AT_FDCWD_ARG, p, 33, 44, 0x1100}, 0,
		 {s64_param(0), s64_param(-100), cstr(kOld), u32_param(33), u32_param(44), u32_param(0x1400)}, Drop::none, nullptr, NR_FCHOWNAT},
		{"access", PPME_ACCESS_X, {p, 0xf}, 0, {s64_param(0), cstr(kOld), u32_param(0x7)}, Drop::none, nullptr, NR_FACCESSAT},
		{"access F_OK", PPME_ACCESS_X, {p, 0}, -2, {s64_param(-2), cstr(kOld), u32_param(0)}, Drop::none, nullptr, NR_FACCESSAT},
		// The third argument is the stat buffer; the flags are the fourth.
		{"newfstatat", PPME_NEWFSTATAT_X, {3, p, 0x7ffc0000a900, 0x1900 | 0x200 | 0x400}, 0,
		 {s64_param(0), s64_param(3), cstr(kOld), u32_param(0x1900)}, Drop::none, nullptr, NR_NEWFSTATAT},
	});
}

TEST_F(PathFillers, MountsReportTheirStringsAndFlags)
{
	static const char kDev[] = "/dev/vdb1", kDir[] = "/mnt/data", kType[] = "ext4";
	GuardedPage page;
	const uint64_t d = uaddr(kDev), m = uaddr(kDir), t = uaddr(kType);
	check(std::vector<Call>{
		// The magic in the upper half marks old-style flags: only the
		// low half counts then.
		{"mount with the magic", PPME_MOUNT_X, {d, m, t, 0xC0ED0001}, 0,
		 {s64_param(0), cstr(kDev), cstr(kDir), cstr(kType), u32_param(0x1)}, Drop::none, nullptr, NR_MOUNT},
		{"mount without it", PPME_MOUNT_X, {d, m, t, 0x1}, 0,
		 {s64_param(0), cstr(kDev), cstr(kDir), cstr(kType), u32_param(0x1)}, Drop::none, nullptr, NR_MOUNT},
		{"mount with another upper half", PPME_MOUNT_X, {d, m, t, 0xC0EE0001}, -1,
		 {s64_param(-1), cstr(kDev), cstr(kDir), cstr(kType), u32_param(0xC0EE0001)}, Drop::none, nullptr, NR_MOUNT},
		// An unreadable or absent string is an empty parameter; the event
		// is still recorded.
		{"mount of no device onto an unreadable path", PPME_MOUNT_X,
		 {0, uaddr(page.unreadable()), t, 0x1000}, -14,
		 {s64_param(-14), kEmpty, kEmpty, cstr(kType), u32_param(0x1000)}, Drop::none, nullptr, NR_MOUNT},
		{"umount", PPME_UMOUNT_2_X, {m}, 0, {s64_param(0), cstr(kDir)}, Drop::none, nullptr, NR_UMOUNT2},
		{"umount2", PPME_UMOUNT2_X, {m, 0x1f}, -16, {s64_param(-16), cstr(kDir), u32_param(0xf)}, Drop::none, nullptr, NR_UMOUNT2},
	});
}

TEST_F(PathFillers, FsconfigValueFollowsTheResultAndTheCommand)
{
	static const char kKey[] = "source", kString[] = "/dev/vdb1";
	static const uint8_t kBinary[5] = {0xde, 0xad, 0x00, 0xbe, 0xef};
	const uint64_t key = uaddr(kKey), str = uaddr(kString), bin = uaddr(kBinary);
	const Blob binary(kBinary, kBinary + sizeof(kBinary));
	enum : uint64_t { SET_FLAG = 0, SET_STRING = 1, SET_BINARY = 2, SET_PATH = 3, SET_PATH_EMPTY = 4, SET_FD = 5,
			  CMD_CREATE = 6 };
	check(std::vector<Call>{
		{"set a string", PPME_FSCONFIG_X, {3, SET_STRING, key, str, 0}, 0,
		 {s64_param(0), s64_param(3), u32_param(1), cstr(kKey), kEmpty, cstr(kString), u32_param(0)}, Drop::none, nullptr, NR_FSCONFIG},
		{"set a path", PPME_FSCONFIG_X, {3, SET_PATH, key, str, 0xffffff9c}, 0,
		 {s64_param(0), s64_param(3), u32_param(3), cstr(kKey), kEmpty, cstr(kString), u32_param(0xffffff9c)}, Drop::none, nullptr, NR_FSCONFIG},
		{"set an empty path", PPME_FSCONFIG_X, {3, SET_PATH_EMPTY, key, str, 4}, 0,
		 {s64_param(0), s64_param(3), u32_param(4), cstr(kKey), kEmpty, cstr(kString), u32_param(4)}, Drop::none, nullptr, NR_FSCONFIG},
		// The command is the low half of its argument.
		{"set a string, command with garbage above", PPME_FSCONFIG_X,
		 {3, 0x100000000 | SET_STRING, key, str, 0}, 0,
		 {s64_param(0), s64_param(3), u32_param(1), cstr(kKey), kEmpty, cstr(kString), u32_param(0)}, Drop::none, nullptr, NR_FSCONFIG},
		{"set binary", PPME_FSCONFIG_X, {3, SET_BINARY, key, bin, sizeof(kBinary)}, 0,
		 {s64_param(0), s64_param(3), u32_param(2), cstr(kKey), binary, kEmpty, u32_param(5)}, Drop::none, nullptr, NR_FSCONFIG},
		{"set binary of length 0", PPME_FSCONFIG_X, {3, SET_BINARY, key, bin, 0}, 0,
		 {s64_param(0), s64_param(3), u32_param(2), cstr(kKey), kEmpty, kEmpty, u32_param(0)}, Drop::none, nullptr, NR_FSCONFIG},
		// A failed call is not read: the value may never have existed.
		{"failed set string", PPME_FSCONFIG_X, {3, SET_STRING, key, str, 0}, -22,
		 {s64_param(-22), s64_param(3), u32_param(1), cstr(kKey), kEmpty, kEmpty, u32_param(0)}, Drop::none, nullptr, NR_FSCONFIG},
		{"failed set binary", PPME_FSCONFIG_X, {3, SET_BINARY, key, bin, 5}, -22,
		 {s64_param(-22), s64_param(3), u32_param(2), cstr(kKey), kEmpty, kEmpty, u32_param(5)}, Drop::none, nullptr, NR_FSCONFIG},
		// Commands with no value in memory (aux holds a descriptor for
		// SET_FD).
		{"set a flag", PPME_FSCONFIG_X, {3, SET_FLAG, key, str, 0}, 0,
		 {s64_param(0), s64_param(3), u32_param(0), cstr(kKey), kEmpty, kEmpty, u32_param(0)}, Drop::none, nullptr, NR_FSCONFIG},
		{"set a descriptor", PPME_FSCONFIG_X, {3, SET_FD, key, str, 7}, 0,
		 {s64_param(0), s64_param(3), u32_param(5), cstr(kKey), kEmpty, kEmpty, u32_param(7)}, Drop::none, nullptr, NR_FSCONFIG},
		{"create", PPME_FSCONFIG_X, {3, CMD_CREATE, 0, 0, 0}, 0,
		 {s64_param(0), s64_param(3), u32_param(6), kEmpty, kEmpty, kEmpty, u32_param(0)}, Drop::none, nullptr, NR_FSCONFIG},
	});
}

TEST_F(PathFillers, EveryPathFillerWritesAllItsParametersWhateverThePointers)
{
	// Every pointer argument is garbage: each string is an empty
	// parameter, and the event is still whole.
	static const uint64_t kNumbers[6] = {3, 3, 3, 3, 3, 3};
	const u32 events[] = {PPME_UNLINKAT_2_X, PPME_LINKAT_2_X,  PPME_RENAMEAT_X,   PPME_RENAMEAT2_X, PPME_SYMLINKAT_X,
			      PPME_MKDIR_2_X,    PPME_MKDIRAT_X,   PPME_MKNOD_X,      PPME_MKNODAT_X,   PPME_CHMOD_X,
			      PPME_FCHMOD_X,     PPME_FCHMODAT_X,  PPME_CHOWN_X,      PPME_LCHOWN_X,    PPME_FCHOWN_X,
			      PPME_FCHOWNAT_X,   PPME_ACCESS_X,    PPME_NEWFSTATAT_X, PPME_MOUNT_X,     PPME_UMOUNT_2_X,
			      PPME_UMOUNT2_X,    PPME_FSCONFIG_X};
	for (u32 event : events) {
		SCOPED_TRACE(g_event_info[event].name);
		const pt_regs regs = sim::syscall_exit_regs(NR_UNLINKAT, kNumbers, 0);
		probe_record rec = syscall_record(regs);
		ASSERT_EQ(record_event_consumer(tc->c, event, UF_USED, 1000, &rec, SYS_EXIT), 1);
		auto read = tc->read(0);
		ASSERT_EQ(read.size(), 1u);
		EXPECT_EQ(read[0].params.size(), g_event_info[event].nparams);
	}
	EXPECT_TRUE(sim::log_matching("corrupted filler").empty());
}

} // namespace
