// The real module's Device: CPU lists and the ring size read from sysfs,
// devices opened by name, errors as negative numbers. Run against small
// directory trees that stand in for /sys and /dev.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "consumer/linux_device.h"

namespace {

using namespace ovrix;
namespace fs = std::filesystem;

TEST(ConsumerLinuxDevice, CpuLists)
{
	struct Case {
		const char* text;
		std::vector<unsigned> cpus;
	};
	const Case good[] = {
		{"0\n", {0}},
		{"0-3\n", {0, 1, 2, 3}},
		{"0-1,4,6-7\n", {0, 1, 4, 6, 7}},
		{"5,2-3", {2, 3, 5}},
		{"3-3", {3}},
		{"\n", {}},
	};
	for (const Case& c : good) {
		auto cpus = parse_cpu_list(c.text);
		ASSERT_TRUE(cpus) << c.text;
		EXPECT_EQ(*cpus, c.cpus) << c.text;
	}
	for (const char* bad : {"x", "1-", "-1", "3-1", "1,,2", "1;2", "0-70000"})
		EXPECT_EQ(parse_cpu_list(bad).error(), -EINVAL) << bad;
}

class ConsumerLinuxDeviceTree : public ::testing::Test {
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/ovrix-linux-device-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		root = pattern;
		fs::create_directories(root / "sys/devices/system/cpu");
		fs::create_directories(root / "sys/module/ovrix/parameters");
		fs::create_directories(root / "dev");
	}
	void TearDown() override { fs::remove_all(root); }

	void write(const fs::path& rel, const std::string& text) { std::ofstream(root / rel) << text; }
	LinuxDevice device() { return LinuxDevice((root / "dev").string(), (root / "sys").string()); }

	fs::path root;
};

TEST_F(ConsumerLinuxDeviceTree, CpusAndRingSizeFromSysfs)
{
	write("sys/devices/system/cpu/online", "0-2,5\n");
	write("sys/devices/system/cpu/possible", "0-7\n");
	write("sys/module/ovrix/parameters/g_buffer_bytes_dim", "8388608\n");
	LinuxDevice dev = device();
	EXPECT_EQ(dev.online_cpus().value(), (std::vector<unsigned>{0, 1, 2, 5}));
	EXPECT_EQ(dev.possible_cpus().value(), 8u);
	EXPECT_EQ(dev.buffer_bytes_dim().value(), 8388608ul);

	write("sys/module/ovrix/parameters/g_buffer_bytes_dim", "lots\n");
	EXPECT_EQ(dev.buffer_bytes_dim().error(), -EINVAL);
}

TEST_F(ConsumerLinuxDeviceTree, WithoutTheModuleEverythingIsAnError)
{
	LinuxDevice dev = device();
	EXPECT_EQ(dev.buffer_bytes_dim().error(), -ENOENT);
	EXPECT_EQ(dev.online_cpus().error(), -ENOENT);
	EXPECT_EQ(dev.open(0), -ENOENT);
	EXPECT_EQ(dev.close(12345), -EBADF);
}

TEST_F(ConsumerLinuxDeviceTree, DevicesAreOpenedByCpuNumber)
{
	write("dev/ovrix3", "not a device");
	LinuxDevice dev = device();
	EXPECT_EQ(dev.open(2), -ENOENT);
	int h = dev.open(3);
	ASSERT_GE(h, 0);
	// Read and write: the ring_info page is mapped shared and writable
	// (the consumer stores tail there), which a read-only file refuses.
	EXPECT_EQ(fcntl(h, F_GETFL) & O_ACCMODE, O_RDWR);
	// A plain file knows no control command; the error comes back as a value.
	EXPECT_EQ(dev.ioctl(h, 0x7318, 0), -ENOTTY);
	EXPECT_EQ(dev.close(h), 0);
	EXPECT_EQ(dev.close(h), -EBADF);
}

} // namespace
