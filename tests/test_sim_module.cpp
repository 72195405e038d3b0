// Loading the module into the kernel model: parameters parsed as the
// kernel parses them and an unload refused while a device file holds the
// module.
#include <gtest/gtest.h>

#include <string>

#include "control/host.h"
#include "port/kernel.h"
#include "platform/sim/sim.h"

namespace {

// Each test gets a freshly booted model with two CPUs and hands it back with no module loaded, so
// no test depends on what an earlier one left behind.
class SimModule : public ::testing::Test {
protected:
	void SetUp() override { sim::boot({2, 2}); }
	void TearDown() override
	{
		// A test may end either way, and unloading an absent module gives -ENOENT, so ask first.
		// Expecting 0 also catches a test that forgot to close a device file, which would give
		// -EBUSY.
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

	// The close has to come first: it drops the hold that made the same unload call fail above.
	EXPECT_EQ(sim::close_file(f), 0);
	EXPECT_EQ(sim::unload_module(), 0);
	EXPECT_FALSE(sim::module_loaded());
	EXPECT_TRUE(sim::device_nodes().empty());
	EXPECT_EQ(sim::reserved_device_numbers(), 0u);
	EXPECT_EQ(sim::unload_module(), -ENOENT);
}

TEST_F(SimModule, EachLoadStartsFromTheDefaultParameters)
{
	// Values are given by position, and read back in the kernel's own form: "1" as Y, hexadecimal
	// 0x7 as decimal 7.
	ASSERT_EQ(sim::load_module({"1", "0x7", "16384"}), 0);
	EXPECT_EQ(sim::read_param("verbose"), "Y");
	EXPECT_EQ(sim::read_param("max_consumers"), "7");
	EXPECT_EQ(sim::read_param("g_buffer_bytes_dim"), "16384");
	ASSERT_EQ(sim::unload_module(), 0);
	EXPECT_EQ(sim::read_param("verbose"), "") << "no parameters without the module";

	// Had the first load's values survived, these reads would give Y, 7 and 16384.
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
	// Init's own message is absent, so the load stopped while parsing.
	EXPECT_TRUE(sim::log_matching("driver loading").empty());
}

TEST_F(SimModule, OnlyTheBufferSizeIsWritableWhileLoaded)
{
	// Without the module the parameter does not exist, hence -ENOENT; a loaded but read-only one
	// gives -EACCES.
	EXPECT_EQ(sim::write_param("g_buffer_bytes_dim", "16384"), -ENOENT);
	ASSERT_EQ(sim::load_module(), 0);
	EXPECT_EQ(sim::write_param("verbose", "1"), -EACCES);
	EXPECT_EQ(sim::write_param("max_consumers", "9"), -EACCES);
	// A trailing newline, as echo sends it, is accepted and is not part of the value read back.
	EXPECT_EQ(sim::write_param("g_buffer_bytes_dim", "16777216\n"), 0);
	EXPECT_EQ(sim::read_param("g_buffer_bytes_dim"), "16777216");
	EXPECT_EQ(sim::read_param("verbose"), "N");
	EXPECT_EQ(sim::read_param("max_consumers"), "5");
}

// compat_syscalls: the probes' per-CPU counts summed, read only, from zero
// at each load; its setter (which a load naming it would run) refuses.
TEST_F(SimModule, CompatCallsAreAReadOnlyCountOfTheLoad)
{
	ASSERT_EQ(sim::load_module(), 0);
	EXPECT_EQ(sim::read_param("compat_syscalls"), "0");
	// One slot for each booted CPU: 2 + 5 must read as 7, so summing just one slot would show.
	g_n_tracepoint_hit[0].compat_syscalls = 2; // as the exit probe counts them
	g_n_tracepoint_hit[1].compat_syscalls = 5;
	EXPECT_EQ(sim::read_param("compat_syscalls"), "7");
	EXPECT_EQ(sim::write_param("compat_syscalls", "0"), -EACCES);
	EXPECT_EQ(sim::read_param("compat_syscalls"), "7");

	// Clearing first makes the count of 1 below belong to this direct setter call, whose -EPERM
	// differs from the -EACCES of a write.
	sim::clear_log();
	EXPECT_EQ(set_compat_syscalls("0", nullptr), -EPERM);
	EXPECT_EQ(sim::log_matching("compat_syscalls is a count the module keeps and cannot be set").size(), 1u);
	EXPECT_EQ(sim::read_param("compat_syscalls"), "7");

	// The slots still hold 2 and 5 here, so the 0 below must come from the new load.
	ASSERT_EQ(sim::unload_module(), 0);
	ASSERT_EQ(sim::load_module(), 0);
	EXPECT_EQ(sim::read_param("compat_syscalls"), "0");
}

} // namespace
