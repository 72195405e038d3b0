// The shared ABI as a consumer sees it.
#include <gtest/gtest.h>

#include "ovrix/ovrix.h"

// Checks the numbers a consumer depends on: the encoding of the ioctl commands, the fields packed
// into the version constants, and the agreement of C and C++ on the same header. The function
// declared here is defined in a C source, and C linkage lets this C++ test call it by its plain
// name.
extern "C" int ovrix_abi_check_c(const ring_info* info);

namespace {

TEST(Abi, CommandValuesAreIoSOfTheirNumber)
{
	struct Case {
		ovrix_u32 value;
		unsigned n;
	} cases[] = {
		{PPM_IOCTL_DISABLE_DROPPING_MODE, 2}, {PPM_IOCTL_ENABLE_DROPPING_MODE, 3},
		{PPM_IOCTL_SET_SNAPLEN, 4},           {PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN, 8},
		{PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN, 9}, {PPM_IOCTL_GET_INNER_TID, 10},
		{PPM_IOCTL_GET_INNER_TGID, 11},       {PPM_IOCTL_GET_CURRENT_TID, 12},
		{PPM_IOCTL_GET_CURRENT_PID, 13},      {PPM_IOCTL_GET_PROCLIST, 16},
		{PPM_IOCTL_GET_N_TRACEPOINT_HIT, 20}, {PPM_IOCTL_GET_DRIVER_VERSION, 21},
		{PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, 22}, {PPM_IOCTL_SET_STATSD_PORT, 23},
		{PPM_IOCTL_GET_API_VERSION, 24},      {PPM_IOCTL_GET_SCHEMA_VERSION, 25},
		{PPM_IOCTL_ENABLE_SYSCALL, 29},       {PPM_IOCTL_DISABLE_SYSCALL, 30},
		{PPM_IOCTL_ENABLE_TP, 31},            {PPM_IOCTL_DISABLE_TP, 32},
		{PPM_IOCTL_ENABLE_DROP_FAILED, 33},   {PPM_IOCTL_DISABLE_DROP_FAILED, 34},
	};
	// Ties the table to the command count, so a command added to the header without a row here
	// fails the test.
	EXPECT_EQ(std::size(cases), size_t(PPM_IOCTL_COUNT));
	for (const auto& c : cases) {
		// _IO('s', n): no direction, no size, type 's'.
		EXPECT_EQ(c.value >> 16, 0u);
		// For example, 0x731f splits into 0x73, which is 's', and 0x1f, which is 31.
		EXPECT_EQ((c.value >> 8) & 0xff, unsigned('s'));
		EXPECT_EQ(c.value & 0xff, c.n);
	}
}

TEST(Abi, VersionsDecodeToTheirText)
{
	EXPECT_EQ(OVRIX_VERSION_MAJOR(OVRIX_API_VERSION), 10u);
	EXPECT_EQ(OVRIX_VERSION_MINOR(OVRIX_API_VERSION), 1u);
	EXPECT_EQ(OVRIX_VERSION_PATCH(OVRIX_API_VERSION), 0u);
	EXPECT_EQ(OVRIX_VERSION_MAJOR(OVRIX_SCHEMA_VERSION), 4u);
	EXPECT_EQ(OVRIX_VERSION_MINOR(OVRIX_SCHEMA_VERSION), 5u);
	EXPECT_EQ(OVRIX_VERSION_PATCH(OVRIX_SCHEMA_VERSION), 1u);
	EXPECT_EQ(sizeof(OVRIX_DRIVER_VERSION), size_t(OVRIX_DRIVER_VERSION_SIZE));
}

TEST(Abi, HeaderCompilesAsCAndAgreesWithCxx)
{
	ring_info info{};
	info.head = 5;
	// The C side reads head through its own view of the struct and adds its own enum values, so a
	// difference in either changes the sum.
	EXPECT_EQ(ovrix_abi_check_c(&info), 5 + PARAM_ENUM32 + FMT_OCT);
}

} // namespace
