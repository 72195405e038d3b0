// The open family's fillers, checked by the filler checker: a case is a
// call (arguments in the test's memory, result), the model's open files of
// the calling task, and the parameters the consumer must read.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/probes.h"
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

using Args = std::array<uint64_t, 6>;

// These are AArch64 system call numbers. They go into the registers built for a case, while the
// event to record is named apart.
constexpr int32_t NR_OPENAT = 56;
constexpr int32_t NR_OPEN_BY_HANDLE_AT = 265;
constexpr int32_t NR_OPENAT2 = 437;
// open and creat have no number on the target; their events are recorded
// under openat's.
constexpr int32_t NR_OPEN = NR_OPENAT;
constexpr int32_t NR_CREAT = NR_OPENAT;

// A register holds the int -100 sign-extended, 0xffffffffffffff9c. The tests expect it back as a
// signed 64-bit -100.
constexpr uint64_t AT_FDCWD_ARG = uint64_t(-100);

// Kernel open flags (AArch64).
constexpr uint64_t K_O_WRONLY = 01, K_O_RDWR = 02, K_O_CREAT = 0100, K_O_EXCL = 0200, K_O_TRUNC = 01000,
		   K_O_DIRECTORY = 040000, K_O_TMPFILE = 020000000 | K_O_DIRECTORY;
// The schema's file_flags.
constexpr uint32_t O_RDONLY_S = 0x1, O_WRONLY_S = 0x2, O_RDWR_S = 0x3, O_CREAT_S = 0x4, O_EXCL_S = 0x20,
		   O_TRUNC_S = 0x100, O_DIRECTORY_S = 0x400, O_TMPFILE_S = 0x2000, O_F_CREATED_S = 0x4000,
		   FD_UPPER_LAYER_S = 0x8000, FD_LOWER_LAYER_S = 0x10000;

constexpr uint64_t OVERLAYFS_MAGIC = 0x794c7630;

// The argument type of these wrappers fixes the width of the expected bytes: -100 given to
// fd_param is widened with its sign to 64 bits, while a mode given to u32_param stays at 32. Pick
// the wrapper by the parameter's type in the event, since a right value in a wrong width does not
// compare equal.
Blob fd_param(int64_t v) { return le(v); }
Blob u32_param(uint32_t v) { return le(v); }
Blob u64_param(uint64_t v) { return le(v); }
Blob u16_param(uint16_t v) { return le(v); }
// Stands for a parameter with no bytes at all, which is different from a number that holds zero.
const Blob kEmpty;

uint64_t uaddr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Files as the kernel keeps them. Devices in the kernel's form, major << 20
// | minor: (8, 1) reads 0x801 to user space, (259, 0x10003) 0x10010303.
constexpr uint32_t DEV_SDA1 = (8u << 20) | 1, DEV_SDA1_USER = 0x801;
// The minor does not fit in 8 bits, so user space sees it split: its low byte 0x03 stays at the
// bottom, the major 259 goes above it as 0x10300, and the rest, 0x10000, moves up 12 bits to
// 0x10000000. Together they give 0x10010303.
constexpr uint32_t DEV_NVME = (259u << 20) | 0x10003, DEV_NVME_USER = 0x10010303;
// With major 0 and a minor below 256 both forms are the same number.
constexpr uint32_t DEV_OVERLAY = 0x2b, DEV_OVERLAY_USER = 0x2b;

// The inode number also names the file, so ext4_file(11) has the path /srv/data/f11. That is how
// the open_by_handle_at cases can tell which file a path came from.
sim_file_node ext4_file(uint64_t ino, uint32_t dev = DEV_SDA1, bool created = false)
{
	sim_file_node n;
	n.ino = ino;
	n.s_dev = dev;
	n.created = created;
	n.path = "/srv/data/f" + std::to_string(ino);
	return n;
}

sim_file_node overlay_file(uint64_t ino, bool upper, bool created = false)
{
	// Starts from an ext4_file and changes what marks an overlay; the path and the inode number
	// stay as that function set them.
	sim_file_node n = ext4_file(ino, DEV_OVERLAY, created);
	n.s_magic = OVERLAYFS_MAGIC;
	n.has_upper_dentry = upper;
	// The upper inode is kept apart from the overlay's own: overlay_file(13, true) has 1013 in the
	// upper layer, but its case expects 13, so a filler that reported the wrong one would fail.
	n.upper_ino = upper ? ino + 1000 : 0;
	return n;
}

class OpenFillers : public ::testing::Test, protected ovrix_test::FillerCheck {
protected:
	void SetUp() override
	{
		sim::boot({1, 1});
		start_recording();
		tc->register_();
	}
	void TearDown() override
	{
		tc.reset();
		sim::set_current(nullptr);
	}

	// A fresh task, current from now on, with a file at descriptor 3 that
	// no case asks for: a lookup of the wrong descriptor shows.
	task_struct* new_caller()
	{
		task_struct* t = sim::new_task(next_pid, next_pid, "opener");
		// Moving the number on gives the next case a task of its own, with none of the descriptors
		// an earlier case installed.
		++next_pid;
		sim::set_current(t);
		// Inode 3333, the other device and the created mark are unlike what the exit cases expect,
		// so a wrong lookup spoils several parameters at once. The file is also tracked, so a
		// reference taken on it by mistake shows too.
		files.push_back(sim::install_open_file(t, 3, ext4_file(3333, DEV_NVME, true)));
		return t;
	}

	// Every file the test made is held by its descriptor table alone (or by
	// nothing once closed): the fillers keep no reference.
	void expect_objects_unheld() override
	{
		for (file* f : files)
			EXPECT_LE(sim::file_references(f), 1);
	}

	// Grows over the cases of a test, so a check after the loop still covers the files of the
	// first case.
	std::vector<file*> files;
	int32_t next_pid = 6000;
};

// What sits at a descriptor when the exit filler looks.
enum class At { nothing, file, closed };

// One exit event: the call, the state of the descriptor table when the filler runs, and the
// parameters that must come out.
struct ExitCase {
	const char* what;
	u32 event;
	int32_t nr;
	Args args;
	// A negative value is an error and names no descriptor; it is still expected as a parameter of
	// the event.
	int64_t ret;
	// `nothing` goes with the failed calls. With `closed` the file is installed and then closed,
	// so `ret` looks like a good descriptor but leads nowhere.
	At at;                // at descriptor ret (or `fd` when set)
	sim_file_node node;   // the file there
	// The file is installed all the same; only the task's mark is cleared. A filler that skipped
	// the check would find the file and report its inode.
	bool no_file_table;   // the task has none (late in its exit)
	// In the event's own order, as the bytes the consumer reads.
	std::vector<Blob> expected;
};

TEST_F(OpenFillers, ExitsReportTheCallAndTheDescriptorItOpened)
{
	static const char kName[] = "/srv/data/report.txt";
	static const char kDir[] = "/srv/data";
	const uint64_t name = uaddr(kName), dir = uaddr(kDir);

	// openat2's open_how records.
	static const uint64_t kHowCreate[3] = {K_O_WRONLY | K_O_CREAT, 0640, 0x8 | 0x1}; // BENEATH, NO_XDEV
	static const uint64_t kHowPlain[3] = {K_O_RDWR, 0777, 0x20};                       // CACHED

	const ExitCase cases[] = {
		// A directory opened to list it: O_DIRECTORY is no temporary file,
		// and the mode argument means nothing without a file to create.
		{"openat of a directory",
		 PPME_OPENAT_2_X, NR_OPENAT, {AT_FDCWD_ARG, dir, K_O_DIRECTORY, 0755}, 4, At::file, ext4_file(11), false,
		 {fd_param(4), fd_param(-100), cstr(kDir), u32_param(O_RDONLY_S | O_DIRECTORY_S), u32_param(0),
		  u32_param(DEV_SDA1_USER), u64_param(11)}},
		{"openat that creates the file",
		 PPME_OPENAT_2_X, NR_OPENAT, {AT_FDCWD_ARG, name, K_O_WRONLY | K_O_CREAT | K_O_TRUNC, 0100644}, 5, At::file,
		 ext4_file(12, DEV_NVME, true), false,
		 {fd_param(5), fd_param(-100), cstr(kName), u32_param(O_WRONLY_S | O_CREAT_S | O_TRUNC_S | O_F_CREATED_S),
		  u32_param(0644), u32_param(DEV_NVME_USER), u64_param(12)}},
		{"the same openat on a file that exists",
		 PPME_OPENAT_2_X, NR_OPENAT, {AT_FDCWD_ARG, name, K_O_WRONLY | K_O_CREAT | K_O_TRUNC, 0100644}, 5, At::file,
		 ext4_file(12, DEV_NVME, false), false,
		 {fd_param(5), fd_param(-100), cstr(kName), u32_param(O_WRONLY_S | O_CREAT_S | O_TRUNC_S), u32_param(0644),
		  u32_param(DEV_NVME_USER), u64_param(12)}},
		// The directory descriptor is an int: the upper half of the
		// register is not part of it.
		{"openat on an overlay's upper layer, dirfd with garbage above",
		 PPME_OPENAT_2_X, NR_OPENAT, {0xdeadbeef00000007, name, K_O_RDWR, 0}, 6, At::file, overlay_file(13, true),
		 false,
		 {fd_param(6), fd_param(7), cstr(kName), u32_param(O_RDWR_S | FD_UPPER_LAYER_S), u32_param(0),
		  u32_param(DEV_OVERLAY_USER), u64_param(13)}},
		{"openat creating on an overlay's lower layer",
		 PPME_OPENAT_2_X, NR_OPENAT, {AT_FDCWD_ARG, name, K_O_RDWR | K_O_CREAT, 0600}, 6, At::file,
		 overlay_file(14, false, true), false,
		 {fd_param(6), fd_param(-100), cstr(kName), u32_param(O_RDWR_S | O_CREAT_S | O_F_CREATED_S | FD_LOWER_LAYER_S),
		  u32_param(0600), u32_param(DEV_OVERLAY_USER), u64_param(14)}},
		{"failed openat",
		 PPME_OPENAT_2_X, NR_OPENAT, {AT_FDCWD_ARG, name, K_O_CREAT | K_O_EXCL, 0600}, -17, At::nothing, {}, false,
		 {fd_param(-17), fd_param(-100), cstr(kName), u32_param(O_RDONLY_S | O_CREAT_S | O_EXCL_S), u32_param(0600),
		  u32_param(0), u64_param(0)}},
		// Another thread closed it between the open and the exit.
		{"openat whose descriptor is closed before the filler looks",
		 PPME_OPENAT_2_X, NR_OPENAT, {AT_FDCWD_ARG, name, K_O_RDWR | K_O_CREAT, 0600}, 8, At::closed,
		 overlay_file(15, true, true), false,
		 {fd_param(8), fd_param(-100), cstr(kName), u32_param(O_RDWR_S | O_CREAT_S), u32_param(0600), u32_param(0),
		  u64_param(0)}},
		{"openat by a task without a file table",
		 PPME_OPENAT_2_X, NR_OPENAT, {AT_FDCWD_ARG, name, K_O_RDWR, 0}, 4, At::file, overlay_file(16, true, true), true,
		 {fd_param(4), fd_param(-100), cstr(kName), u32_param(O_RDWR_S), u32_param(0), u32_param(0), u64_param(0)}},
		{"open of a temporary file (flags and mode from the second and third arguments)",
		 PPME_OPEN_X, NR_OPEN, {dir, K_O_TMPFILE | K_O_RDWR, 0600}, 0, At::file, ext4_file(17, DEV_SDA1, true), false,
		 {fd_param(0), cstr(kDir), u32_param(O_RDWR_S | O_TMPFILE_S | O_DIRECTORY_S | O_F_CREATED_S), u32_param(0600),
		  u32_param(DEV_SDA1_USER), u64_param(17)}},
		{"open of a file without an inode",
		 PPME_OPEN_X, NR_OPEN, {name, K_O_WRONLY, 0}, 4,
		 At::file, [] { sim_file_node n = ext4_file(18); n.has_inode = false; return n; }(), false,
		 {fd_param(4), cstr(kName), u32_param(O_WRONLY_S), u32_param(0), u32_param(0), u64_param(0)}},
		{"openat2 creating beneath its directory",
		 PPME_OPENAT2_X, NR_OPENAT2, {AT_FDCWD_ARG, name, uaddr(kHowCreate), 24}, 5, At::file,
		 ext4_file(19, DEV_SDA1, true), false,
		 {fd_param(5), fd_param(-100), cstr(kName), u32_param(O_WRONLY_S | O_CREAT_S | O_F_CREATED_S), u32_param(0640),
		  u32_param(0x1 | 0x10), u32_param(DEV_SDA1_USER), u64_param(19)}},
		{"openat2 on an overlay's upper layer, the mode ignored",
		 PPME_OPENAT2_X, NR_OPENAT2, {9, name, uaddr(kHowPlain), 24}, 5, At::file, overlay_file(20, true), false,
		 {fd_param(5), fd_param(9), cstr(kName), u32_param(O_RDWR_S | FD_UPPER_LAYER_S), u32_param(0),
		  u32_param(0x20), u32_param(DEV_OVERLAY_USER), u64_param(20)}},
		{"failed openat2",
		 PPME_OPENAT2_X, NR_OPENAT2, {AT_FDCWD_ARG, name, uaddr(kHowCreate), 24}, -2, At::nothing, {}, false,
		 {fd_param(-2), fd_param(-100), cstr(kName), u32_param(O_WRONLY_S | O_CREAT_S), u32_param(0640),
		  u32_param(0x11), u32_param(0), u64_param(0)}},
		// creat tells the layer in creat_flags only, and never O_F_CREATED.
		{"creat on an overlay's upper layer",
		 PPME_CREAT_X, NR_CREAT, {name, 0104755}, 5, At::file, overlay_file(21, true, true), false,
		 {fd_param(5), cstr(kName), u32_param(04755), u32_param(DEV_OVERLAY_USER), u64_param(21), u16_param(0x1)}},
		{"creat on an overlay's lower layer",
		 PPME_CREAT_X, NR_CREAT, {name, 0644}, 5, At::file, overlay_file(22, false, true), false,
		 {fd_param(5), cstr(kName), u32_param(0644), u32_param(DEV_OVERLAY_USER), u64_param(22), u16_param(0x2)}},
		{"creat off any overlay",
		 PPME_CREAT_X, NR_CREAT, {name, 0600}, 5, At::file, ext4_file(23, DEV_SDA1, true), false,
		 {fd_param(5), cstr(kName), u32_param(0600), u32_param(DEV_SDA1_USER), u64_param(23), u16_param(0)}},
		{"failed creat",
		 PPME_CREAT_X, NR_CREAT, {name, 0600}, -13, At::nothing, {}, false,
		 {fd_param(-13), cstr(kName), u32_param(0600), u32_param(0), u64_param(0), u16_param(0)}},
		// The file was named by a handle: its path is what the kernel
		// renders of the new descriptor, 0 included.
		{"open_by_handle_at returning descriptor 0",
		 PPME_OPEN_BY_HANDLE_AT_X, NR_OPEN_BY_HANDLE_AT, {0xffffffff00000005, 0x7f0000001000, K_O_RDWR | K_O_CREAT},
		 0, At::file, overlay_file(24, false, true), false,
		 {fd_param(0), fd_param(5), u32_param(O_RDWR_S | O_CREAT_S | O_F_CREATED_S | FD_LOWER_LAYER_S),
		  cstr("/srv/data/f24"), u32_param(DEV_OVERLAY_USER), u64_param(24)}},
		{"open_by_handle_at whose path d_path cannot render",
		 PPME_OPEN_BY_HANDLE_AT_X, NR_OPEN_BY_HANDLE_AT, {5, 0x7f0000001000, 0}, 4, At::file,
		 [] { sim_file_node n = ext4_file(25); n.path_error = -ENAMETOOLONG; return n; }(), false,
		 {fd_param(4), fd_param(5), u32_param(O_RDONLY_S), kEmpty, u32_param(DEV_SDA1_USER), u64_param(25)}},
		{"failed open_by_handle_at",
		 PPME_OPEN_BY_HANDLE_AT_X, NR_OPEN_BY_HANDLE_AT, {5, 0x7f0000001000, 0}, -1, At::nothing, {}, false,
		 {fd_param(-1), fd_param(5), u32_param(O_RDONLY_S), kEmpty, u32_param(0), u64_param(0)}},
		{"open_by_handle_at whose descriptor is closed before the filler looks",
		 PPME_OPEN_BY_HANDLE_AT_X, NR_OPEN_BY_HANDLE_AT, {5, 0x7f0000001000, 0}, 4, At::closed, ext4_file(26), false,
		 {fd_param(4), fd_param(5), u32_param(O_RDONLY_S), kEmpty, u32_param(0), u64_param(0)}},
		{"open_by_handle_at by a task without a file table",
		 PPME_OPEN_BY_HANDLE_AT_X, NR_OPEN_BY_HANDLE_AT, {5, 0x7f0000001000, 0}, 4, At::file, ext4_file(27), true,
		 {fd_param(4), fd_param(5), u32_param(O_RDONLY_S), kEmpty, u32_param(0), u64_param(0)}},
	};
	for (const auto& c : cases) {
		file* f = nullptr;
		const auto caller = [&] {
			task_struct* t = new_caller();
			if (c.at != At::nothing) {
				f = sim::install_open_file(t, int(c.ret), c.node);
				files.push_back(f);
			}
			if (c.at == At::closed)
				sim::close_fd(t, int(c.ret));
			t->has_files = !c.no_file_table;
		};
		check(Call{c.what, c.event, c.args, c.ret, c.expected, Drop::none, caller, c.nr});
		if (f) {
			EXPECT_EQ(sim::file_references(f), c.at == At::closed ? 0 : 1) << c.what;
		}
	}
	EXPECT_TRUE(sim::log_matching("corrupted filler").empty());
}

// An enter event has no result, so there is nothing to say about a descriptor the call returns,
// and `expected` holds no device or inode.
struct EnterCase {
	const char* what;
	u32 event;
	int32_t nr;
	Args args;
	std::vector<Blob> expected;
};

TEST_F(OpenFillers, EntersReportTheArgumentsAsTheCallGotThem)
{
	static const char kName[] = "/srv/data/new.txt";
	const uint64_t name = uaddr(kName);
	static const uint64_t kHow[3] = {K_O_WRONLY | K_O_CREAT | K_O_EXCL, 0600, 0x4 | 0x2}; // NO_SYMLINKS, NO_MAGICLINKS
	static const uint64_t kHowDir[3] = {K_O_DIRECTORY, 0700, 0};

	const EnterCase cases[] = {
		{"openat creating", PPME_OPENAT_2_E, NR_OPENAT, {AT_FDCWD_ARG, name, K_O_WRONLY | K_O_CREAT, 0100640},
		 {fd_param(-100), cstr(kName), u32_param(O_WRONLY_S | O_CREAT_S), u32_param(0640)}},
		{"openat of a directory", PPME_OPENAT_2_E, NR_OPENAT, {0x100000003, name, K_O_DIRECTORY, 0755},
		 {fd_param(3), cstr(kName), u32_param(O_RDONLY_S | O_DIRECTORY_S), u32_param(0)}},
		{"openat2", PPME_OPENAT2_E, NR_OPENAT2, {AT_FDCWD_ARG, name, uaddr(kHow), 24},
		 {fd_param(-100), cstr(kName), u32_param(O_WRONLY_S | O_CREAT_S | O_EXCL_S), u32_param(0600),
		  u32_param(0x8 | 0x4)}},
		{"openat2 of a directory", PPME_OPENAT2_E, NR_OPENAT2, {4, name, uaddr(kHowDir), 24},
		 {fd_param(4), cstr(kName), u32_param(O_RDONLY_S | O_DIRECTORY_S), u32_param(0), u32_param(0)}},
		{"open", PPME_OPEN_E, NR_OPEN, {name, K_O_RDWR | K_O_TRUNC, 0644},
		 {cstr(kName), u32_param(O_RDWR_S | O_TRUNC_S), u32_param(0)}},
		{"creat", PPME_CREAT_E, NR_CREAT, {name, 0107777},
		 {cstr(kName), u32_param(07777)}},
	};
	for (const auto& c : cases) {
		// What the call will open is there already: an enter event has
		// nothing open to look at and reports no descriptor flags.
		const auto caller = [&] {
			files.push_back(sim::install_open_file(new_caller(), 4, overlay_file(30, true, true)));
		};
		check(Call{c.what, c.event, c.args, 0, c.expected, Drop::none, caller, c.nr});
	}
}

TEST_F(OpenFillers, EnterProbeDeliversOpenatAndOpenat2ThroughTheirFillers)
{
	static const char kName[] = "/etc/hosts";
	static const uint64_t kHow[3] = {0, 0, 0x10}; // IN_ROOT
	new_caller();
	const uint64_t openat_args[6] = {AT_FDCWD_ARG, uaddr(kName), 0, 0, 0, 0};
	const uint64_t openat2_args[6] = {AT_FDCWD_ARG, uaddr(kName), uaddr(kHow), 24, 0, 0};
	pt_regs openat = sim::syscall_regs(NR_OPENAT, openat_args);
	pt_regs openat2 = sim::syscall_regs(NR_OPENAT2, openat2_args);
	syscall_enter_probe(nullptr, &openat, NR_OPENAT);
	syscall_enter_probe(nullptr, &openat2, NR_OPENAT2);

	auto events = tc->read(0);
	ASSERT_EQ(events.size(), 2u);
	EXPECT_EQ(events[0].type, PPME_OPENAT_2_E);
	ovrix_test::expect_params(events[0], {fd_param(-100), cstr(kName), u32_param(O_RDONLY_S), u32_param(0)});
	EXPECT_EQ(events[1].type, PPME_OPENAT2_E);
	ovrix_test::expect_params(events[1], {fd_param(-100), cstr(kName), u32_param(O_RDONLY_S), u32_param(0), u32_param(0x2)});
}

TEST_F(OpenFillers, Openat2WithoutItsOpenHowIsDroppedAsAUserFaultAtEnterAndExit)
{
	static const char kName[] = "/srv/data/x";
	GuardedPage page;
	static const uint64_t kHow[3] = {K_O_RDWR, 0, 0};
	const struct {
		const char* what;
		uint64_t how;
	} cases[] = {
		{"how on an unreadable page", uaddr(page.unreadable())},
		{"how whose last field runs into an unreadable page", uaddr(page.at_end(kHow, 16))},
		{"null how", 0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		task_struct* t = new_caller();
		files.push_back(sim::install_open_file(t, 5, ext4_file(40)));
		const ring_info before = tc->info(0);
		const Args args = {AT_FDCWD_ARG, uaddr(kName), c.how, 24};

		// Through the probes, as the kernel would deliver the call.
		uint64_t a[6];
		std::copy(args.begin(), args.end(), a);
		pt_regs enter = sim::syscall_regs(NR_OPENAT2, a);
		syscall_enter_probe(nullptr, &enter, NR_OPENAT2);
		pt_regs exit = sim::syscall_exit_regs(NR_OPENAT2, a, 5);
		syscall_exit_probe(nullptr, &exit, 5);

		EXPECT_TRUE(tc->read(0).empty());
		const ring_info& after = tc->info(0);
		EXPECT_EQ(after.events_seen - before.events_seen, 2u);
		EXPECT_EQ(after.drops_page_fault - before.drops_page_fault, 2u) << "enter and exit";
		EXPECT_EQ(after.drops_buffer, before.drops_buffer) << "a user fault is no lack of room";
		EXPECT_EQ(after.head, before.head) << "nothing committed";
	}
	expect_objects_unheld();

	// With a readable how the same call is recorded on both sides.
	new_caller();
	check(Call{"openat2 with a readable how", PPME_OPENAT2_E, {AT_FDCWD_ARG, uaddr(kName), uaddr(kHow), 24}, 0,
		   {fd_param(-100), cstr(kName), u32_param(O_RDWR_S), u32_param(0), u32_param(0)}, Drop::none, nullptr,
		   NR_OPENAT2});
}

TEST_F(OpenFillers, WriterFailureEndsTheFillerAndTheEventIsCountedLost)
{
	// Names that do not fit the ring leave no room for the parameters
	// after them: the filler gives up and the engine drops the event.
	std::string long_name(20000, 'n');
	new_caller();
	const struct {
		u32 event;
		Args args;
	} cases[] = {
		{PPME_OPENAT_2_X, {AT_FDCWD_ARG, uaddr(long_name.c_str()), 0, 0}},
		{PPME_OPEN_X, {uaddr(long_name.c_str()), 0, 0}},
		{PPME_CREAT_X, {uaddr(long_name.c_str()), 0600}},
	};
	for (const auto& c : cases) {
		const ring_info before = tc->info(0);
		check(Call{g_event_info[c.event].name, c.event, c.args, 3, {}, Drop::buffer, nullptr, NR_OPENAT});
		EXPECT_EQ(tc->info(0).drops_open_exit, before.drops_open_exit + 1) << g_event_info[c.event].name;
	}
	EXPECT_TRUE(sim::log_matching("corrupted filler").empty()) << "a full buffer is no broken filler";
}

} // namespace
