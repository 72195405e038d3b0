// Kernel to schema value conversions of the file-system parameters. The
// kernel numbers are those of the target's user ABI (Linux on AArch64 or
// x86-64): the ones that differ come from encoding/user_abi.h.
#include "encoding/file_conversions.h"

#include "encoding/user_abi.h"

namespace {

// Kernel open flags (the same on both machines but where user_abi.h says).
constexpr u64 KERNEL_O_ACCMODE = 0x3;
constexpr u64 KERNEL_O_WRONLY = 0x1;
constexpr u64 KERNEL_O_RDWR = 0x2;
constexpr u64 KERNEL_O_CREAT = 0x40;
constexpr u64 KERNEL_O_EXCL = 0x80;
constexpr u64 KERNEL_O_TRUNC = 0x200;
constexpr u64 KERNEL_O_APPEND = 0x400;
constexpr u64 KERNEL_O_NONBLOCK = 0x800;
constexpr u64 KERNEL_O_DSYNC = 0x1000;
constexpr u64 KERNEL_O_DIRECTORY = k_user_abi.o_directory;
constexpr u64 KERNEL_O_DIRECT = k_user_abi.o_direct;
constexpr u64 KERNEL_O_LARGEFILE = k_user_abi.o_largefile;
constexpr u64 KERNEL_O_CLOEXEC = 0x80000;
constexpr u64 KERNEL___O_SYNC = 0x100000;
constexpr u64 KERNEL___O_TMPFILE = 0x400000;

// The kernel reads the mode argument only for these.
constexpr u64 KERNEL_OPEN_MODE_FLAGS = KERNEL_O_CREAT | KERNEL___O_TMPFILE;
constexpr u64 MODE_PERMISSION_BITS = 0xfff;

// Other kernel values.
constexpr u64 KERNEL_RESOLVE_NO_XDEV = 0x1;
constexpr u64 KERNEL_RESOLVE_NO_MAGICLINKS = 0x2;
constexpr u64 KERNEL_RESOLVE_NO_SYMLINKS = 0x4;
constexpr u64 KERNEL_RESOLVE_BENEATH = 0x8;
constexpr u64 KERNEL_RESOLVE_IN_ROOT = 0x10;
constexpr u64 KERNEL_RESOLVE_CACHED = 0x20;
constexpr u64 FD_CREATION_INVALID_BIT = 1ULL << 31;
constexpr u64 KERNEL_TFD_NONBLOCK = KERNEL_O_NONBLOCK;
constexpr u64 KERNEL_EPOLL_CLOEXEC = KERNEL_O_CLOEXEC;
constexpr u64 KERNEL_S_IFMT = 0xf000;
constexpr u64 KERNEL_S_IFIFO = 0x1000;
constexpr u64 KERNEL_S_IFCHR = 0x2000;
constexpr u64 KERNEL_S_IFBLK = 0x6000;
constexpr u64 KERNEL_S_IFREG = 0x8000;
constexpr u64 KERNEL_S_IFSOCK = 0xc000;
constexpr u64 KERNEL_SEEK_END = 2;
constexpr u64 KERNEL_MS_MGC_MSK = 0xffff0000;
constexpr u64 KERNEL_MS_MGC_VAL = 0xc0ed0000;
constexpr u64 MOUNT_FLAGS_BELOW_MAGIC = 0xffff;
constexpr u64 KERNEL_AT_SYMLINK_NOFOLLOW = 0x100;
constexpr u64 KERNEL_AT_EMPTY_PATH = 0x1000;

// Schema values (file_flags, openat2_flags, creat_flags,
// epoll_create1_flags, fcntl_commands, fchownat_flags).
constexpr u32 SCHEMA_O_RDONLY = 0x1;
constexpr u32 SCHEMA_O_WRONLY = 0x2;
constexpr u32 SCHEMA_O_RDWR = 0x3;
constexpr u32 SCHEMA_O_CREAT = 0x4;
constexpr u32 SCHEMA_O_APPEND = 0x8;
constexpr u32 SCHEMA_O_DSYNC = 0x10;
constexpr u32 SCHEMA_O_EXCL = 0x20;
constexpr u32 SCHEMA_O_NONBLOCK = 0x40;
constexpr u32 SCHEMA_O_SYNC = 0x80;
constexpr u32 SCHEMA_O_TRUNC = 0x100;
constexpr u32 SCHEMA_O_DIRECT = 0x200;
constexpr u32 SCHEMA_O_DIRECTORY = 0x400;
constexpr u32 SCHEMA_O_LARGEFILE = 0x800;
constexpr u32 SCHEMA_O_CLOEXEC = 0x1000;
constexpr u32 SCHEMA_O_TMPFILE = 0x2000;
constexpr u32 SCHEMA_O_F_CREATED = 0x4000;
constexpr u32 SCHEMA_FD_UPPER_LAYER = 0x8000;
constexpr u32 SCHEMA_FD_LOWER_LAYER = 0x10000;
constexpr u32 SCHEMA_FD_UPPER_LAYER_CREAT = 0x1;
constexpr u32 SCHEMA_FD_LOWER_LAYER_CREAT = 0x2;
constexpr u32 SCHEMA_RESOLVE_BENEATH = 0x1;
constexpr u32 SCHEMA_RESOLVE_IN_ROOT = 0x2;
constexpr u32 SCHEMA_RESOLVE_NO_MAGICLINKS = 0x4;
constexpr u32 SCHEMA_RESOLVE_NO_SYMLINKS = 0x8;
constexpr u32 SCHEMA_RESOLVE_NO_XDEV = 0x10;
constexpr u32 SCHEMA_RESOLVE_CACHED = 0x20;
constexpr u32 SCHEMA_EPOLL_CLOEXEC = 0x1;
constexpr u8 SCHEMA_FCNTL_UNKNOWN = 0x0;
constexpr u32 SCHEMA_AT_SYMLINK_NOFOLLOW = 0x400;
constexpr u32 SCHEMA_AT_EMPTY_PATH = 0x1000;
// mknod_mode's file types are the kernel's values.
constexpr u32 SCHEMA_S_IFREG = 0x8000;

// A kernel bit and the schema bits it sets.
struct flag_bit {
	u64 kernel;
	u32 schema;
};

// The open flags after the access mode. Each row is tested on its own.
constexpr flag_bit g_open_bits[] = {
	{KERNEL_O_CREAT, SCHEMA_O_CREAT},
	// the kernel's O_TMPFILE is __O_TMPFILE | O_DIRECTORY: O_DIRECTORY alone is a directory open
	{KERNEL___O_TMPFILE, SCHEMA_O_TMPFILE},
	{KERNEL_O_APPEND, SCHEMA_O_APPEND},
	{KERNEL_O_EXCL, SCHEMA_O_EXCL},
	{KERNEL_O_NONBLOCK, SCHEMA_O_NONBLOCK},
	// the kernel's O_SYNC is __O_SYNC | O_DSYNC: O_DSYNC alone syncs data only
	{KERNEL_O_DSYNC, SCHEMA_O_DSYNC},
	{KERNEL___O_SYNC, SCHEMA_O_SYNC},
	{KERNEL_O_TRUNC, SCHEMA_O_TRUNC},
	{KERNEL_O_DIRECT, SCHEMA_O_DIRECT},
	{KERNEL_O_DIRECTORY, SCHEMA_O_DIRECTORY},
	{KERNEL_O_LARGEFILE, SCHEMA_O_LARGEFILE},
	{KERNEL_O_CLOEXEC, SCHEMA_O_CLOEXEC},
};

// The access mode (flags & 3) to its schema value; 3 is no mode of its own.
constexpr u32 g_access_mode[] = {SCHEMA_O_RDONLY, SCHEMA_O_WRONLY, SCHEMA_O_RDWR, SCHEMA_O_RDONLY};

static_assert(g_access_mode[KERNEL_O_WRONLY] == SCHEMA_O_WRONLY && g_access_mode[KERNEL_O_RDWR] == SCHEMA_O_RDWR,
	      "access modes");

constexpr flag_bit g_resolve_bits[] = {
	{KERNEL_RESOLVE_NO_XDEV, SCHEMA_RESOLVE_NO_XDEV},
	{KERNEL_RESOLVE_NO_MAGICLINKS, SCHEMA_RESOLVE_NO_MAGICLINKS},
	{KERNEL_RESOLVE_NO_SYMLINKS, SCHEMA_RESOLVE_NO_SYMLINKS},
	{KERNEL_RESOLVE_BENEATH, SCHEMA_RESOLVE_BENEATH},
	{KERNEL_RESOLVE_IN_ROOT, SCHEMA_RESOLVE_IN_ROOT},
	{KERNEL_RESOLVE_CACHED, SCHEMA_RESOLVE_CACHED},
};

// A kernel fcntl command and its fcntl_commands value.
struct fcntl_command {
	u64 kernel;
	u8 schema;
};

constexpr fcntl_command g_fcntl_commands[] = {
	{0, 1},     // F_DUPFD
	{1, 2},     // F_GETFD
	{2, 3},     // F_SETFD
	{3, 4},     // F_GETFL
	{4, 5},     // F_SETFL
	{5, 6},     // F_GETLK
	{6, 8},     // F_SETLK
	{7, 9},     // F_SETLKW
	{8, 10},    // F_SETOWN
	{9, 12},    // F_GETOWN
	{10, 13},   // F_SETSIG
	{11, 15},   // F_GETSIG
	{15, 21},   // F_SETOWN_EX
	{16, 22},   // F_GETOWN_EX
	{36, 30},   // F_OFD_GETLK
	{37, 31},   // F_OFD_SETLK
	{38, 32},   // F_OFD_SETLKW
	{1024, 23}, // F_SETLEASE
	{1025, 24}, // F_GETLEASE
	{1026, 27}, // F_NOTIFY
	{1029, 25}, // F_CANCELLK
	{1030, 26}, // F_DUPFD_CLOEXEC
	{1031, 28}, // F_SETPIPE_SZ
	{1032, 29}, // F_GETPIPE_SZ
};

// Device numbers: the kernel's internal form keeps a 12-bit major above a
// 20-bit minor; the user encoding puts the major in bits 8-19 and the
// minor's upper 12 bits in bits 20-31.
constexpr u32 DEV_LOW_BYTE = 0xff;
constexpr u32 DEV_MIDDLE = 0xfff00;
constexpr u32 DEV_HIGH = 0xfff00000;
constexpr u32 DEV_FIELD_SHIFT = 12;

} // namespace

OVRIX_EVENT_PATH u32 open_flags_to_schema(u64 flags)
{
	u32 result = g_access_mode[flags & KERNEL_O_ACCMODE];
	for (const flag_bit& bit : g_open_bits)
		if (flags & bit.kernel)
			result |= bit.schema;
	return result;
}

OVRIX_EVENT_PATH u32 open_mode_to_schema(u64 flags, u64 mode)
{
	// the kernel's creation-mode test is O_CREAT | __O_TMPFILE; O_DIRECTORY alone creates nothing
	if (flags & KERNEL_OPEN_MODE_FLAGS)
		return static_cast<u32>(mode & MODE_PERMISSION_BITS);
	return 0;
}

OVRIX_EVENT_PATH u32 open_fd_flags_to_schema(bool created, u8 overlay_layer)
{
	u32 flags = created ? SCHEMA_O_F_CREATED : 0;
	if (overlay_layer == OVERLAY_UPPER)
		flags |= SCHEMA_FD_UPPER_LAYER;
	else if (overlay_layer == OVERLAY_LOWER)
		flags |= SCHEMA_FD_LOWER_LAYER;
	return flags;
}

OVRIX_EVENT_PATH u32 creat_layer_to_schema(u8 overlay_layer)
{
	switch (overlay_layer) {
	case OVERLAY_UPPER:
		return SCHEMA_FD_UPPER_LAYER_CREAT;
	case OVERLAY_LOWER:
		return SCHEMA_FD_LOWER_LAYER_CREAT;
	default:
		return 0;
	}
}

OVRIX_EVENT_PATH u32 openat2_resolve_to_schema(u64 resolve)
{
	u32 result = 0;
	for (const flag_bit& bit : g_resolve_bits)
		if (resolve & bit.kernel)
			result |= bit.schema;
	return result;
}

OVRIX_EVENT_PATH u32 fd_creation_flags_to_schema(u64 flags, bool with_direct)
{
	if (flags & FD_CREATION_INVALID_BIT)
		return 0;
	u32 result = 0;
	if (flags & KERNEL_O_NONBLOCK)
		result |= SCHEMA_O_NONBLOCK;
	if (flags & KERNEL_O_CLOEXEC)
		result |= SCHEMA_O_CLOEXEC;
	if (with_direct && (flags & KERNEL_O_DIRECT))
		result |= SCHEMA_O_DIRECT;
	return result;
}

OVRIX_EVENT_PATH u8 timerfd_flags_to_schema(u64 flags)
{
	if (flags & FD_CREATION_INVALID_BIT)
		return 0;
	return (flags & KERNEL_TFD_NONBLOCK) ? static_cast<u8>(SCHEMA_O_NONBLOCK) : 0;
}

OVRIX_EVENT_PATH u32 dup3_flags_to_schema(u64 flags)
{
	return (flags & KERNEL_O_CLOEXEC) ? SCHEMA_O_CLOEXEC : 0;
}

OVRIX_EVENT_PATH u32 epoll_create1_flags_to_schema(u64 flags)
{
	return (flags & KERNEL_EPOLL_CLOEXEC) ? SCHEMA_EPOLL_CLOEXEC : 0;
}

OVRIX_EVENT_PATH u8 fcntl_cmd_to_schema(u64 cmd)
{
	for (const fcntl_command& command : g_fcntl_commands)
		if (command.kernel == cmd)
			return command.schema;
	return SCHEMA_FCNTL_UNKNOWN;
}

OVRIX_EVENT_PATH u32 mknod_mode_to_schema(u64 mode)
{
	u32 result = static_cast<u32>(mode & MODE_PERMISSION_BITS);
	switch (mode & KERNEL_S_IFMT) {
	case 0:
	case KERNEL_S_IFREG:
		result |= SCHEMA_S_IFREG;
		break;
	case KERNEL_S_IFIFO:
	case KERNEL_S_IFCHR:
	case KERNEL_S_IFBLK:
	case KERNEL_S_IFSOCK:
		result |= static_cast<u32>(mode & KERNEL_S_IFMT);
		break;
	default:
		break;
	}
	return result;
}

OVRIX_EVENT_PATH u32 dev_to_schema(u32 dev)
{
	return (dev & DEV_LOW_BYTE) | ((dev & DEV_HIGH) >> DEV_FIELD_SHIFT) | ((dev & DEV_MIDDLE) << DEV_FIELD_SHIFT);
}

OVRIX_EVENT_PATH u8 lseek_whence_to_schema(u64 whence)
{
	return whence <= KERNEL_SEEK_END ? static_cast<u8>(whence) : 0;
}

OVRIX_EVENT_PATH u32 mount_flags_to_schema(u64 flags)
{
	// old callers put the magic 0xC0ED above the flags; the kernel drops it
	if ((flags & KERNEL_MS_MGC_MSK) == KERNEL_MS_MGC_VAL)
		return static_cast<u32>(flags & MOUNT_FLAGS_BELOW_MAGIC);
	return static_cast<u32>(flags);
}

OVRIX_EVENT_PATH u32 fchownat_flags_to_schema(u64 flags)
{
	// the kernel's no-follow flag of fchownat is 0x100; the vocabulary names it at 0x400
	u32 result = 0;
	if (flags & KERNEL_AT_SYMLINK_NOFOLLOW)
		result |= SCHEMA_AT_SYMLINK_NOFOLLOW;
	if (flags & KERNEL_AT_EMPTY_PATH)
		result |= SCHEMA_AT_EMPTY_PATH;
	return result;
}
