// Kernel to schema value conversions of the socket, transfer and
// descriptor-list parameters. The kernel numbers are those of the target's
// user ABI (Linux on AArch64 or x86-64, which number these alike).
#include "encoding/conversions.h"

namespace {

// Kernel values.
constexpr s32 KERNEL_SOL_SOCKET = 1;
constexpr s32 KERNEL_SOL_TCP = 6;
constexpr u32 KERNEL_SOCK_NONBLOCK = 0x800;
constexpr u32 KERNEL_SOCK_CLOEXEC = 0x80000;

// Schema values (sockopt_levels, file_flags, shutdown_how).
constexpr u8 SCHEMA_SOL_SOCKET = 0x1;
constexpr u8 SCHEMA_SOL_TCP = 0x2;
constexpr u8 SCHEMA_SOCKOPT_LEVEL_UNKNOWN = 0x0;
constexpr u32 SCHEMA_O_NONBLOCK = 0x40;
constexpr u32 SCHEMA_O_CLOEXEC = 0x1000;
constexpr u32 SCHEMA_SHUT_UNKNOWN = 0xffff;
constexpr u32 SCHEMA_SHUT_RDWR = 0x2;

// socket_families names the kernel's address families up to 39 by their own
// numbers, except 27 (AF_IB) and 28 (AF_MPLS), which it does not name.
constexpr u32 LAST_SCHEMA_FAMILY = 39;

constexpr bool family_in_schema(u32 family)
{
	return family <= LAST_SCHEMA_FAMILY && family != 27 && family != 28;
}

// Socket-level option numbers to sockopt_options values, indexed by the
// kernel's option number (eight per line). Most options keep their number.
// The time-out options exist in an old (20, 21) and a new (66, 67) form that
// share one schema value; SO_MEMINFO (55), SO_COOKIE (57) and SO_PEERGROUPS
// (59) are renumbered. The old timestamp options (29, 35, 37) and every
// option not named give 0, UNKNOWN.
constexpr u8 SCHEMA_SO_UNKNOWN = 0x0;

constexpr u8 g_sockopt_to_schema[] = {
	/*  0 */ 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
	/*  8 */ 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
	/* 16 */ 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
	/* 24 */ 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x00, 0x1e, 0x1f,
	/* 32 */ 0x20, 0x21, 0x22, 0x00, 0x24, 0x00, 0x26, 0x27,
	/* 40 */ 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f,
	/* 48 */ 0x30, 0x31, 0x32, 0x00, 0x00, 0x00, 0x00, 0x34,
	/* 56 */ 0x00, 0x35, 0x00, 0x33, 0x00, 0x00, 0x00, 0x00,
	/* 64 */ 0x00, 0x00, 0x14, 0x15,
};

constexpr u32 SOCKOPT_MAX = sizeof(g_sockopt_to_schema) - 1;

static_assert(SOCKOPT_MAX == 67, "the last option with a schema value is 67");
static_assert(g_sockopt_to_schema[20] == 0x14 && g_sockopt_to_schema[66] == 0x14, "SO_RCVTIMEO, both forms");
static_assert(g_sockopt_to_schema[21] == 0x15 && g_sockopt_to_schema[67] == 0x15, "SO_SNDTIMEO, both forms");
static_assert(g_sockopt_to_schema[55] == 0x34 && g_sockopt_to_schema[57] == 0x35 && g_sockopt_to_schema[59] == 0x33,
	      "renumbered options");

// Kernel poll event bits and the poll_flags bit each one becomes.
struct poll_bit {
	u32 kernel;
	u16 schema;
};

constexpr poll_bit g_poll_bits[] = {
	{0x0001, 0x001}, // POLLIN
	{0x0002, 0x002}, // POLLPRI
	{0x0004, 0x004}, // POLLOUT
	{0x0008, 0x010}, // POLLERR
	{0x0010, 0x020}, // POLLHUP
	{0x0020, 0x040}, // POLLNVAL
	{0x0040, 0x080}, // POLLRDNORM
	{0x0080, 0x100}, // POLLRDBAND
	{0x0100, 0x200}, // POLLWRNORM
	{0x0200, 0x400}, // POLLWRBAND
	{0x2000, 0x008}, // POLLRDHUP
};

constexpr u32 SPLICE_FLAGS_MASK = 0xf;

} // namespace

OVRIX_EVENT_PATH u32 socket_family_to_schema(u32 domain)
{
	u32 family = domain & 0xff;
	return family_in_schema(family) ? family : 0;
}

OVRIX_EVENT_PATH u32 socket_flags_to_schema(u32 type)
{
	u32 flags = 0;
	if (type & KERNEL_SOCK_CLOEXEC)
		flags |= SCHEMA_O_CLOEXEC;
	if (type & KERNEL_SOCK_NONBLOCK)
		flags |= SCHEMA_O_NONBLOCK;
	return flags;
}

OVRIX_EVENT_PATH u8 shutdown_how_to_schema(u32 how)
{
	u32 low = how & 0xff;
	u32 value = low <= SCHEMA_SHUT_RDWR ? low : SCHEMA_SHUT_UNKNOWN;
	return static_cast<u8>(value);
}

OVRIX_EVENT_PATH u8 sockopt_level_to_schema(s32 level)
{
	switch (level) {
	case KERNEL_SOL_SOCKET:
		return SCHEMA_SOL_SOCKET;
	case KERNEL_SOL_TCP:
		return SCHEMA_SOL_TCP;
	default:
		return SCHEMA_SOCKOPT_LEVEL_UNKNOWN;
	}
}

OVRIX_EVENT_PATH u8 sockopt_optname_to_schema(s32 level, s32 optname)
{
	if (level != KERNEL_SOL_SOCKET || optname < 0 || static_cast<u32>(optname) > SOCKOPT_MAX)
		return SCHEMA_SO_UNKNOWN;
	return g_sockopt_to_schema[optname];
}

OVRIX_EVENT_PATH u16 poll_events_to_schema(u32 kernel_events)
{
	u16 flags = 0;
	for (const poll_bit& bit : g_poll_bits)
		if (kernel_events & bit.kernel)
			flags |= bit.schema;
	return flags;
}

OVRIX_EVENT_PATH u32 splice_flags_to_schema(u32 flags)
{
	return flags & SPLICE_FLAGS_MASK;
}
