// Loading the module into the kernel model: parameters parsed as the
// kernel parses them, an unload refused while a device file holds the
// module, and the kernel's number parser and unsigned long setter.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "port/kernel.h"
#include "platform/sim/sim.h"

namespace {

class SimModule : public ::testing::Test {
protected:
	void SetUp() override { sim::boot({2, 2}); }
	void TearDown() override
	{
		if (sim::module_loaded()) {
			EXPECT_EQ(sim::unload_module(), 0);
		}
	}
};

TEST_F(SimModule, UnloadIsRefusedWhileADeviceFileIsOpen)
{
	ASSERT_EQ(sim::load_module(), 0);
	EXPECT_EQ(sim::load_module(), -EEXIST);
	ASSERT_EQ(sim::device_nodes().size(), 2u);

	file* f = nullptr;
	ASSERT_EQ(sim::open_device("ovrix0", &f), 0);
	EXPECT_EQ(sim::unload_module(), -EBUSY);
	EXPECT_TRUE(sim::module_loaded());
	EXPECT_EQ(sim::device_nodes().size(), 2u);

	EXPECT_EQ(sim::close_file(f), 0);
	EXPECT_EQ(sim::unload_module(), 0);
	EXPECT_FALSE(sim::module_loaded());
	EXPECT_TRUE(sim::device_nodes().empty());
	EXPECT_EQ(sim::reserved_device_numbers(), 0u);
	EXPECT_EQ(sim::unload_module(), -ENOENT);
}

TEST_F(SimModule, EachLoadStartsFromTheDefaultParameters)
{
	ASSERT_EQ(sim::load_module({"1", "0x7", "16384"}), 0);
	EXPECT_EQ(sim::read_param("verbose"), "Y");
	EXPECT_EQ(sim::read_param("max_consumers"), "7");
	EXPECT_EQ(sim::read_param("g_buffer_bytes_dim"), "16384");
	ASSERT_EQ(sim::unload_module(), 0);
	EXPECT_EQ(sim::read_param("verbose"), "") << "no parameters without the module";

	ASSERT_EQ(sim::load_module(), 0);
	EXPECT_EQ(sim::read_param("verbose"), "N");
	EXPECT_EQ(sim::read_param("max_consumers"), "5");
	EXPECT_EQ(sim::read_param("g_buffer_bytes_dim"), "8388608");
}

TEST_F(SimModule, ARefusedParameterFailsTheLoadBeforeInit)
{
	EXPECT_EQ(sim::load_module({"", "five", ""}), -EINVAL);
	EXPECT_FALSE(sim::module_loaded());
	EXPECT_TRUE(sim::device_nodes().empty());
	EXPECT_EQ(sim::log_matching("ovrix: `five' invalid for parameter `max_consumers'").size(), 1u);
	EXPECT_TRUE(sim::log_matching("driver loading").empty());
}

TEST_F(SimModule, OnlyTheBufferSizeIsWritableWhileLoaded)
{
	EXPECT_EQ(sim::write_param("g_buffer_bytes_dim", "16384"), -ENOENT);
	ASSERT_EQ(sim::load_module(), 0);
	EXPECT_EQ(sim::write_param("verbose", "1"), -EACCES);
	EXPECT_EQ(sim::write_param("max_consumers", "9"), -EACCES);
	EXPECT_EQ(sim::write_param("g_buffer_bytes_dim", "16777216\n"), 0);
	EXPECT_EQ(sim::read_param("g_buffer_bytes_dim"), "16777216");
	EXPECT_EQ(sim::read_param("verbose"), "N");
	EXPECT_EQ(sim::read_param("max_consumers"), "5");
}

struct ParseCase {
	const char* text;
	unsigned base;
	int result;
	u64 value; // when result is 0
};

TEST(SimParams, KstrtoullParsesAsTheKernelDoes)
{
	const ParseCase cases[] = {
		{"0", 10, 0, 0},
		{"16384", 10, 0, 16384},
		{"16384\n", 10, 0, 16384},         // one trailing newline, as sysfs writes carry
		{"+7", 10, 0, 7},
		{"18446744073709551615", 10, 0, ULLONG_MAX},
		{"18446744073709551616", 10, -ERANGE, 0},
		{"99999999999999999999999", 10, -ERANGE, 0},
		{"", 10, -EINVAL, 0},
		{"\n", 10, -EINVAL, 0},
		{"8M", 10, -EINVAL, 0},
		{"-1", 10, -EINVAL, 0},
		{" 1", 10, -EINVAL, 0},
		{"1 ", 10, -EINVAL, 0},
		{"1\n\n", 10, -EINVAL, 0},
		{"0x4000", 10, -EINVAL, 0},
		{"0x4000", 16, 0, 0x4000},
		{"ff", 16, 0, 0xff},
		{"0x4000", 0, 0, 0x4000},
		{"010", 0, 0, 8},
		{"09", 0, -EINVAL, 0},
		{"10", 0, 0, 10},
	};
	for (const auto& c : cases) {
		u64 value = 12345;
		EXPECT_EQ(kstrtoull(c.text, c.base, &value), c.result) << '"' << c.text << "\" base " << c.base;
		EXPECT_EQ(value, c.result == 0 ? c.value : 12345u) << '"' << c.text << "\" base " << c.base;
	}
}

TEST(SimParams, ParamSetUlongStoresOnlyWhatItAccepts)
{
	unsigned long variable = 3;
	const kernel_param kp{&variable, "test"};
	EXPECT_EQ(param_set_ulong("4096", &kp), 0);
	EXPECT_EQ(variable, 4096u);
	EXPECT_EQ(param_set_ulong("0x2000\n", &kp), 0);
	EXPECT_EQ(variable, 0x2000u);
	EXPECT_EQ(param_set_ulong("lots", &kp), -EINVAL);
	EXPECT_EQ(variable, 0x2000u);
}

} // namespace
