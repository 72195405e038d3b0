// The file-system conversions from the kernel's numbering (AArch64 user ABI)
// into the schema's vocabularies. Expected values are written by the names
// the vocabularies give them, so that a conversion and its vocabulary cannot
// drift apart unnoticed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encoding/file_conversions.h"
#include "schema/vocabularies.h"
#include "vocabulary_values.h"

namespace {

// The kernel's open flags, one bit each, and what each alone gives (access
// mode 0 reads as O_RDONLY, so every row has it unless the bit is a mode).
const named_case k_open_bits[] = {
	{0x1, {"O_WRONLY"}},
	{0x2, {"O_RDWR"}},
	{0x40, {"O_RDONLY", "O_CREAT"}},
	{0x80, {"O_RDONLY", "O_EXCL"}},
	{0x100, {"O_RDONLY"}},                // O_NOCTTY
	{0x200, {"O_RDONLY", "O_TRUNC"}},
	{0x400, {"O_RDONLY", "O_APPEND"}},
	{0x800, {"O_RDONLY", "O_NONBLOCK"}},
	{0x1000, {"O_RDONLY", "O_DSYNC"}},    // data sync only
	{0x2000, {"O_RDONLY"}},               // FASYNC
	{0x4000, {"O_RDONLY", "O_DIRECTORY"}}, // no temporary file
	{0x8000, {"O_RDONLY"}},               // O_NOFOLLOW
	{0x10000, {"O_RDONLY", "O_DIRECT"}},
	{0x20000, {"O_RDONLY", "O_LARGEFILE"}},
	{0x40000, {"O_RDONLY"}},              // O_NOATIME
	{0x80000, {"O_RDONLY", "O_CLOEXEC"}},
	{0x100000, {"O_RDONLY", "O_SYNC"}},   // __O_SYNC
	{0x200000, {"O_RDONLY"}},             // O_PATH
	{0x400000, {"O_RDONLY", "O_TMPFILE"}}, // __O_TMPFILE
};

const named_case* open_bit_row(u64 bit)
{
	for (const named_case& c : k_open_bits)
		if (c.kernel == bit)
			return &c;
	return nullptr;
}

TEST(FileConversions, EveryOpenFlagAlone)
{
	const std::vector<const char*> rdonly = {"O_RDONLY"};
	for (u32 shift = 0; shift < 64; ++shift) {
		u64 bit = 1ULL << shift;
		SCOPED_TRACE(shift);
		const named_case* row = open_bit_row(bit);
		EXPECT_EQ(open_flags_to_schema(bit), values_of(file_flags, row ? row->names : rdonly));
	}
}

TEST(FileConversions, OpenFlagsTogether)
{
	const named_case cases[] = {
		{0x0, {"O_RDONLY"}},
		{0x3, {"O_RDONLY"}}, // access mode 3 is no mode of its own
		{0x4000 | 0x400000, {"O_RDONLY", "O_DIRECTORY", "O_TMPFILE"}}, // the kernel's O_TMPFILE
		{0x101000, {"O_RDONLY", "O_DSYNC", "O_SYNC"}},                 // the kernel's O_SYNC
		{0x241, {"O_WRONLY", "O_CREAT", "O_TRUNC"}},                   // creat's flags
		{0x4000 | 0x80000, {"O_RDONLY", "O_DIRECTORY", "O_CLOEXEC"}},
		{0x2 | 0x40 | 0x80 | 0x8000 | 0x200000, {"O_RDWR", "O_CREAT", "O_EXCL"}},
		{0x7fffff,
		 {"O_RDONLY", "O_CREAT", "O_EXCL", "O_TRUNC", "O_APPEND", "O_NONBLOCK", "O_DSYNC", "O_DIRECTORY",
		  "O_DIRECT", "O_LARGEFILE", "O_CLOEXEC", "O_SYNC", "O_TMPFILE"}},
		{~0ULL,
		 {"O_RDONLY", "O_CREAT", "O_EXCL", "O_TRUNC", "O_APPEND", "O_NONBLOCK", "O_DSYNC", "O_DIRECTORY",
		  "O_DIRECT", "O_LARGEFILE", "O_CLOEXEC", "O_SYNC", "O_TMPFILE"}},
		{0xffffffff00000000ULL, {"O_RDONLY"}}, // no flag above bit 31
	};
	for (const named_case& c : cases) {
		SCOPED_TRACE(c.kernel);
		EXPECT_EQ(open_flags_to_schema(c.kernel), values_of(file_flags, c.names));
	}
	// The descriptor flags of the exits are bits no open flag gives.
	EXPECT_EQ(open_flags_to_schema(~0ULL) & values_of(file_flags, {"O_F_CREATED", "FD_UPPER_LAYER", "FD_LOWER_LAYER"}),
		  0u);
}

TEST(FileConversions, OpenModeOnlyWhenTheFlagsCreate)
{
	const struct {
		u64 flags;
		u64 mode;
		u32 expected;
	} cases[] = {
		{0x0, 0644, 0},
		{0x40, 0644, 0644},            // O_CREAT
		{0x400000, 0600, 0600},        // __O_TMPFILE
		{0x404000, 0600, 0600},        // O_TMPFILE
		{0x4000, 0755, 0},             // O_DIRECTORY alone creates nothing
		{0x241, 0xffffffffffffffffULL, 0xfff}, // permission, set-id and sticky bits only
		{0x40, 0x81ed, 0x1ed},         // a file type in the mode is dropped
		{0x40, 07777, 07777},
		{0x2 | 0x80 | 0x200, 0644, 0}, // O_EXCL and O_TRUNC create nothing
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.flags << " " << c.mode);
		EXPECT_EQ(open_mode_to_schema(c.flags, c.mode), c.expected);
	}
}

TEST(FileConversions, DescriptorFlagsAndCreatLayer)
{
	const struct {
		bool created;
		u8 layer;
		std::vector<const char*> fd_flags;
		std::vector<const char*> creat;
	} cases[] = {
		{false, OVERLAY_NONE, {}, {}},
		{true, OVERLAY_NONE, {"O_F_CREATED"}, {}},
		{false, OVERLAY_UPPER, {"FD_UPPER_LAYER"}, {"FD_UPPER_LAYER_CREAT"}},
		{true, OVERLAY_UPPER, {"O_F_CREATED", "FD_UPPER_LAYER"}, {"FD_UPPER_LAYER_CREAT"}},
		{false, OVERLAY_LOWER, {"FD_LOWER_LAYER"}, {"FD_LOWER_LAYER_CREAT"}},
		{true, OVERLAY_LOWER, {"O_F_CREATED", "FD_LOWER_LAYER"}, {"FD_LOWER_LAYER_CREAT"}},
		{false, 3, {}, {}}, // no layer the port gives
		{true, 0xff, {"O_F_CREATED"}, {}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << c.created << " " << int(c.layer));
		EXPECT_EQ(open_fd_flags_to_schema(c.created, c.layer), values_of(file_flags, c.fd_flags));
		EXPECT_EQ(creat_layer_to_schema(c.layer), values_of(creat_flags, c.creat));
	}
}

TEST(FileConversions, Openat2Resolve)
{
	const named_case cases[] = {
		{0x0, {}},
		{0x1, {"RESOLVE_NO_XDEV"}},
		{0x2, {"RESOLVE_NO_MAGICLINKS"}},
		{0x4, {"RESOLVE_NO_SYMLINKS"}},
		{0x8, {"RESOLVE_BENEATH"}},
		{0x10, {"RESOLVE_IN_ROOT"}},
		{0x20, {"RESOLVE_CACHED"}},
		{0x40, {}},
		{0x9, {"RESOLVE_NO_XDEV", "RESOLVE_BENEATH"}},
		{~0ULL,
		 {"RESOLVE_NO_XDEV", "RESOLVE_NO_MAGICLINKS", "RESOLVE_NO_SYMLINKS", "RESOLVE_BENEATH", "RESOLVE_IN_ROOT",
		  "RESOLVE_CACHED"}},
	};
	for (const named_case& c : cases) {
		SCOPED_TRACE(c.kernel);
		EXPECT_EQ(openat2_resolve_to_schema(c.kernel), values_of(openat2_flags, c.names));
	}
}

// The flags of the calls that create a descriptor (pipe2 and the others),
// timerfd_create, dup3 and epoll_create1.
TEST(FileConversions, DescriptorCreationFlags)
{
	const struct {
		u64 kernel;
		std::vector<const char*> pipe2;  // with O_DIRECT
		std::vector<const char*> others; // eventfd2, inotify_init1, signalfd4, userfaultfd
		bool timerfd_nonblock;
		std::vector<const char*> dup3;
		std::vector<const char*> epoll;
	} cases[] = {
		{0x0, {}, {}, false, {}, {}},
		{0x800, {"O_NONBLOCK"}, {"O_NONBLOCK"}, true, {}, {}},
		{0x80000, {"O_CLOEXEC"}, {"O_CLOEXEC"}, false, {"O_CLOEXEC"}, {"EPOLL_CLOEXEC"}},
		{0x10000, {"O_DIRECT"}, {}, false, {}, {}},
		{0x80800, {"O_NONBLOCK", "O_CLOEXEC"}, {"O_NONBLOCK", "O_CLOEXEC"}, true, {"O_CLOEXEC"}, {"EPOLL_CLOEXEC"}},
		{0x90800, {"O_NONBLOCK", "O_CLOEXEC", "O_DIRECT"}, {"O_NONBLOCK", "O_CLOEXEC"}, true, {"O_CLOEXEC"},
		 {"EPOLL_CLOEXEC"}},
		{0x7fffffff & ~0x90800u, {}, {}, false, {}, {}}, // every other bit below 31
		// EFD_SEMAPHORE and UFFD_USER_MODE_ONLY (bit 0) have no file flag
		{0x1, {}, {}, false, {}, {}},
		{0x80801, {"O_NONBLOCK", "O_CLOEXEC"}, {"O_NONBLOCK", "O_CLOEXEC"}, true, {"O_CLOEXEC"}, {"EPOLL_CLOEXEC"}},
		// bit 31 makes the creation flags invalid; dup3 and epoll_create1 have no such rule
		{0x80000000, {}, {}, false, {}, {}},
		{0x80090800, {}, {}, false, {"O_CLOEXEC"}, {"EPOLL_CLOEXEC"}},
		{0x100090800, {"O_NONBLOCK", "O_CLOEXEC", "O_DIRECT"}, {"O_NONBLOCK", "O_CLOEXEC"}, true, {"O_CLOEXEC"},
		 {"EPOLL_CLOEXEC"}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.kernel);
		EXPECT_EQ(fd_creation_flags_to_schema(c.kernel, true), values_of(file_flags, c.pipe2));
		EXPECT_EQ(fd_creation_flags_to_schema(c.kernel, false), values_of(file_flags, c.others));
		EXPECT_EQ(timerfd_flags_to_schema(c.kernel), c.timerfd_nonblock ? value_of(file_flags, "O_NONBLOCK") : 0u);
		EXPECT_EQ(dup3_flags_to_schema(c.kernel), values_of(file_flags, c.dup3));
		EXPECT_EQ(epoll_create1_flags_to_schema(c.kernel), values_of(epoll_create1_flags, c.epoll));
	}
}

TEST(FileConversions, FcntlCommands)
{
	const struct {
		u64 kernel;
		const char* name;
	} cases[] = {
		{0, "F_DUPFD"},
		{1, "F_GETFD"},
		{2, "F_SETFD"},
		{3, "F_GETFL"},
		{4, "F_SETFL"},
		{5, "F_GETLK"},
		{6, "F_SETLK"},
		{7, "F_SETLKW"},
		{8, "F_SETOWN"},
		{9, "F_GETOWN"},
		{10, "F_SETSIG"},
		{11, "F_GETSIG"},
		{12, "UNKNOWN"}, // the 64-bit lock commands of 32-bit ABIs
		{13, "UNKNOWN"},
		{14, "UNKNOWN"},
		{15, "F_SETOWN_EX"},
		{16, "F_GETOWN_EX"},
		{17, "UNKNOWN"}, // F_GETOWNER_UIDS
		{36, "F_OFD_GETLK"},
		{37, "F_OFD_SETLK"},
		{38, "F_OFD_SETLKW"},
		{1024, "F_SETLEASE"},
		{1025, "F_GETLEASE"},
		{1026, "F_NOTIFY"},
		{1027, "UNKNOWN"},
		{1028, "UNKNOWN"},
		{1029, "F_CANCELLK"},
		{1030, "F_DUPFD_CLOEXEC"},
		{1031, "F_SETPIPE_SZ"},
		{1032, "F_GETPIPE_SZ"},
		{1033, "UNKNOWN"}, // F_ADD_SEALS
		{0x100000000ULL | 1, "UNKNOWN"}, // compared in all 64 bits
		{0xffffffff00000000ULL, "UNKNOWN"},
		{~0ULL, "UNKNOWN"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.kernel);
		EXPECT_EQ(fcntl_cmd_to_schema(c.kernel), value_of(fcntl_commands, c.name));
	}
}

TEST(FileConversions, MknodMode)
{
	const struct {
		u64 kernel;
		std::vector<const char*> names;
	} cases[] = {
		{0644, {"S_IFREG", "S_IRUSR", "S_IWUSR", "S_IRGRP", "S_IROTH"}}, // type 0 is a regular file
		{0x8000 | 0600, {"S_IFREG", "S_IRUSR", "S_IWUSR"}},
		{0x1000 | 0600, {"S_IFIFO", "S_IRUSR", "S_IWUSR"}},
		{0x2000 | 0620, {"S_IFCHR", "S_IRUSR", "S_IWUSR", "S_IWGRP"}},
		{0x6000 | 0660, {"S_IFBLK", "S_IRUSR", "S_IWUSR", "S_IRGRP", "S_IWGRP"}},
		{0xc000 | 0777,
		 {"S_IFSOCK", "S_IRUSR", "S_IWUSR", "S_IXUSR", "S_IRGRP", "S_IWGRP", "S_IXGRP", "S_IROTH", "S_IWOTH",
		  "S_IXOTH"}},
		{0x4000 | 0755, {"S_IRUSR", "S_IWUSR", "S_IXUSR", "S_IRGRP", "S_IXGRP", "S_IROTH", "S_IXOTH"}}, // S_IFDIR
		{0xa000 | 0700, {"S_IRUSR", "S_IWUSR", "S_IXUSR"}}, // S_IFLNK
		{0xe000, {}},                                       // a type that is none
		{0xf000 | 04000, {"S_ISUID"}},
		{0x8000 | 07000, {"S_IFREG", "S_ISUID", "S_ISGID", "S_ISVTX"}},
		{0xffff0000ULL | 0x1000, {"S_IFIFO"}}, // bits above the type are dropped
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.kernel);
		EXPECT_EQ(mknod_mode_to_schema(c.kernel), values_of(mknod_mode, c.names));
	}
}

// The kernel's internal device number and the user encoding, each built from
// a major and minor the way the kernel builds them.
constexpr u32 kernel_mkdev(u32 major, u32 minor)
{
	return (major << 20) | minor;
}

constexpr u32 user_encode_dev(u32 major, u32 minor)
{
	return (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
}

TEST(FileConversions, DeviceNumbersExchangeTheirFields)
{
	const struct {
		u32 major;
		u32 minor;
	} cases[] = {
		{0, 0}, {8, 1}, {259, 0x12345}, {0xfff, 0xfffff}, {1, 0x100}, {0x800, 0xff}, {0, 0x80000},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << c.major << ":" << c.minor);
		u32 kernel = kernel_mkdev(c.major, c.minor);
		EXPECT_EQ(dev_to_schema(kernel), user_encode_dev(c.major, c.minor));
		// mknod's dev goes through the same exchange, which undoes itself
		EXPECT_EQ(dev_to_schema(dev_to_schema(kernel)), kernel);
	}
	EXPECT_EQ(dev_to_schema(kernel_mkdev(8, 1)), 0x801u);
	EXPECT_EQ(dev_to_schema(kernel_mkdev(259, 0x12345)), 0x12310345u);
}

TEST(FileConversions, LseekWhence)
{
	const struct {
		u64 kernel;
		const char* name;
	} cases[] = {
		{0, "SEEK_SET"},
		{1, "SEEK_CUR"},
		{2, "SEEK_END"},
		{3, "SEEK_SET"}, // SEEK_DATA
		{4, "SEEK_SET"}, // SEEK_HOLE
		{0x100000001ULL, "SEEK_SET"},
		{~0ULL, "SEEK_SET"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.kernel);
		EXPECT_EQ(lseek_whence_to_schema(c.kernel), value_of(lseek_whence, c.name));
	}
}

TEST(FileConversions, MountFlagsDropTheMagic)
{
	const struct {
		u64 kernel;
		u32 expected;
	} cases[] = {
		{0xc0ed0001, value_of(mount_flags, "RDONLY")},
		{0x1, value_of(mount_flags, "RDONLY")},
		{0xc0ee0001, 0xc0ee0001},
		{0xc0ed0000 | 0x1000 | 0x4000, values_of(mount_flags, {"BIND", "REC"})},
		{0xc0edffff, 0xffff},
		{0x00ed0001, 0x00ed0001},
		{0x100000, value_of(mount_flags, "SHARED")}, // flags above bit 15 without the magic are kept
		{0x1c0ed0001ULL, value_of(mount_flags, "RDONLY")},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.kernel);
		EXPECT_EQ(mount_flags_to_schema(c.kernel), c.expected);
	}
}

TEST(FileConversions, FchownatFlags)
{
	const named_case cases[] = {
		{0x0, {}},
		{0x100, {"AT_SYMLINK_NOFOLLOW"}}, // the kernel's no-follow flag
		{0x1000, {"AT_EMPTY_PATH"}},
		{0x1100, {"AT_SYMLINK_NOFOLLOW", "AT_EMPTY_PATH"}},
		{0x400, {}}, // AT_SYMLINK_FOLLOW means nothing to fchownat
		{0x200, {}},
		{0x800, {}},
		{~0ULL, {"AT_SYMLINK_NOFOLLOW", "AT_EMPTY_PATH"}},
		{~0x1100ULL, {}},
	};
	for (const named_case& c : cases) {
		SCOPED_TRACE(c.kernel);
		EXPECT_EQ(fchownat_flags_to_schema(c.kernel), values_of(fchownat_flags, c.names));
	}
}

} // namespace
