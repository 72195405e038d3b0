// Module load and unload, and the buffer size parameter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/probes.h"
#include "capture/registry.h"
#include "control/devices.h"
#include "control/host.h"
#include "control/module.h"
#include "control/module_info.h"
#include "control/tracepoints.h"
#include "device_files.h"
#include "platform/sim/sim.h"

namespace {

using namespace control_test;

// Nothing of the module is left in the kernel.
void expect_no_devices()
{
	// Nodes, numbers and the class are separate kernel objects, so each is checked by itself: a
	// load that stops halfway may have made some of them and not the others.
	EXPECT_TRUE(sim::device_nodes().empty());
	EXPECT_EQ(sim::reserved_device_numbers(), 0u);
	EXPECT_FALSE(sim::device_class_exists("ovrix"));
}

// Boots a machine with 4 possible and 4 online CPUs and loads no module, so that each test can
// first choose parameters, remove tracepoints or arm failures.
class ControlModule : public ::testing::Test, protected DeviceFiles {
protected:
	void SetUp() override { sim::boot({4, 4}); }
	void TearDown() override
	{
		// The files go first, because an open device makes an ordinary unload return -EBUSY.
		close_all();
		// Tests of a refused load, and those that unload by themselves, get here without a module.
		if (sim::module_loaded()) {
			EXPECT_EQ(sim::unload_module(), 0);
		}
	}
};

class ControlModuleCpus : public ControlModule, public ::testing::WithParamInterface<unsigned> {};

TEST_P(ControlModuleCpus, LoadCreatesADevicePerPossibleCpu)
{
	const unsigned n = GetParam();
	// Replaces the machine of the fixture by one with n possible CPUs and a single one online.
	// With n = 8 the test wants 8 nodes, so a load that counted online CPUs would stop at 1 and
	// fail.
	sim::boot({n, 1});
	ASSERT_EQ(sim::load_module(), 0);
	EXPECT_TRUE(logged(sim::LogLevel::info, "ovrix: driver loading, ovrix 10.2.0+driver"));
	EXPECT_TRUE(sim::device_class_exists("ovrix"));
	EXPECT_EQ(sim::reserved_device_numbers(), n + 1) << "one number more than devices";

	auto nodes = sim::device_nodes();
	ASSERT_EQ(nodes.size(), n);
	for (unsigned j = 0; j < n; ++j) {
		EXPECT_EQ(nodes[j].name, "ovrix" + std::to_string(j));
		// The minor number is the CPU number, which is how an open finds its ring.
		EXPECT_EQ(nodes[j].minor, j);
		EXPECT_EQ(nodes[j].major, nodes[0].major);
		EXPECT_EQ(nodes[j].mode, 0400);
	}
	EXPECT_EQ(g_ppm_numdevs, n);
	EXPECT_EQ(g_ppm_major, nodes[0].major);

	sim::clear_log();
	ASSERT_EQ(sim::unload_module(), 0);
	EXPECT_TRUE(logged(sim::LogLevel::info, "ovrix: driver unloading"));
	expect_no_devices();
}

INSTANTIATE_TEST_SUITE_P(, ControlModuleCpus, ::testing::Values(1u, 4u, 8u));

TEST_F(ControlModule, DevnodeGivesOwnerReadOnlyAndKeepsTheName)
{
	u16 mode = 0;
	// A null return leaves the default node name in place; the callback only fills in the mode.
	EXPECT_EQ(ppm_devnode(nullptr, &mode), nullptr);
	EXPECT_EQ(mode, 0400);
	// The mode pointer may be null, and the callback must then write nothing.
	EXPECT_EQ(ppm_devnode(nullptr, nullptr), nullptr);
}

// The parameter pairs the tracepoint to remove with the full error line that the load must log.
class ControlModuleMissingTracepoint : public ControlModule,
				       public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(ControlModuleMissingTracepoint, LoadFailsBeforeReservingAnything)
{
	// This has to come between the boot in SetUp and the load, since the load is what looks the
	// tracepoints up.
	sim::remove_tracepoint(GetParam().first);
	EXPECT_EQ(sim::load_module(), -ENOENT);
	EXPECT_TRUE(logged(sim::LogLevel::error, GetParam().second));
	EXPECT_EQ(sim::log_matching("failed to find").size(), 1u) << "only the first missing one is named";
	// The lookup precedes every registration, so its error path has nothing to undo.
	expect_no_devices();
}

// Five messages give the bare name and two put it in quotes, so the lines are spelled out here and
// not built from the name.
INSTANTIATE_TEST_SUITE_P(
	, ControlModuleMissingTracepoint,
	::testing::Values(std::pair{"sys_enter", "ovrix: failed to find sys_enter tracepoint"},
			  std::pair{"sys_exit", "ovrix: failed to find sys_exit tracepoint"},
			  std::pair{"sched_process_exit", "ovrix: failed to find sched_process_exit tracepoint"},
			  std::pair{"sched_switch", "ovrix: failed to find sched_switch tracepoint"},
			  std::pair{"signal_deliver", "ovrix: failed to find signal_deliver tracepoint"},
			  std::pair{"sched_process_exec", "ovrix: failed to find 'sched_process_exec' tracepoint"},
			  std::pair{"sched_process_fork", "ovrix: failed to find 'sched_process_fork' tracepoint"}));

TEST_F(ControlModule, MissingTracepointsAreCheckedInTheirOrder)
{
	// Removed in the reverse of the lookup order: the message has to follow the order of the
	// module's checks, not that of the removals.
	sim::remove_tracepoint("sched_process_fork");
	sim::remove_tracepoint("signal_deliver");
	EXPECT_EQ(sim::load_module(), -ENOENT);
	EXPECT_TRUE(logged(sim::LogLevel::error, "ovrix: failed to find signal_deliver tracepoint"));
	EXPECT_EQ(sim::log_matching("sched_process_fork").size(), 0u);
}

TEST_F(ControlModule, LoadFindsTheTracepointsOfTheKernelItRunsIn)
{
	// A full load and unload first, so that the module has once held valid handles for all its
	// tracepoints. The reboot then makes a kernel in which one of them is missing, and a handle
	// kept from before would hide that.
	ASSERT_EQ(sim::load_module(), 0);
	ASSERT_EQ(sim::unload_module(), 0);
	sim::boot({4, 4});
	sim::remove_tracepoint("sched_process_fork");
	EXPECT_EQ(sim::load_module(), -ENOENT) << "handles of an earlier load count for nothing";
	EXPECT_TRUE(logged(sim::LogLevel::error, "ovrix: failed to find 'sched_process_fork' tracepoint"));
}

struct LoadFailure {
	sim::Alloc kind;
	// Counts from 1 among the allocations of this kind. {device, 3} lets two devices be created
	// and fails the third, so the error path has two to take down.
	int nth;
	int result;
	const char* message;
};

class ControlModuleLoadFailure : public ControlModule, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(ControlModuleLoadFailure, FailedLoadLeavesNothingBehind)
{
	const LoadFailure& p = GetParam();
	// Counted before the load, so the comparison after the failure shows whether the device
	// records were given back.
	const uint64_t kmalloc_blocks = sim::memory_stats().kmalloc_blocks;
	sim::fail_allocation(p.kind, p.nth);
	EXPECT_EQ(sim::load_module(), p.result);
	EXPECT_TRUE(logged(sim::LogLevel::error, p.message)) << p.message;
	// Counts every error line, whatever its text: an error path that ran on into the next step's
	// message would make it 2.
	size_t errors = 0;
	for (const auto& line : sim::log())
		errors += line.level == sim::LogLevel::error;
	EXPECT_EQ(errors, 1u) << "one message, of the failing step";
	expect_no_devices();
	EXPECT_EQ(sim::memory_stats().kmalloc_blocks, kmalloc_blocks) << "the device records are freed";
	EXPECT_FALSE(sim::module_loaded());

	// Disarmed so that the second load can run to its end; it then has to meet no number, class or
	// node left by the first.
	sim::clear_allocation_failures();
	EXPECT_EQ(sim::load_module(), 0) << "nothing is in the way of the next load";
	EXPECT_EQ(sim::device_nodes().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
	, ControlModuleLoadFailure,
	::testing::Values(
		LoadFailure{sim::Alloc::chrdev_region, 1, -ENOMEM, "ovrix: could not allocate major number for ovrix"},
		LoadFailure{sim::Alloc::device_class, 1, -EFAULT, "ovrix: can't allocate device class"},
		LoadFailure{sim::Alloc::kmalloc, 1, -ENOMEM, "ovrix: can't allocate devices"},
		LoadFailure{sim::Alloc::cdev, 1, -EFAULT, "ovrix: could not allocate chrdev for ovrix"},
		LoadFailure{sim::Alloc::cdev, 4, -EFAULT, "ovrix: could not allocate chrdev for ovrix"},
		LoadFailure{sim::Alloc::device, 1, -EFAULT, "ovrix: error creating the device for  ovrix"},
		LoadFailure{sim::Alloc::device, 3, -EFAULT, "ovrix: error creating the device for  ovrix"}));

TEST_F(ControlModule, LoadsAgainAfterAnUnload)
{
	// Several rounds, because state that an unload forgets to reset would only show in a later
	// load.
	for (int round = 0; round < 3; ++round) {
		// The third parameter is the buffer size; 16384 is the smallest one accepted and keeps the
		// rings small.
		ASSERT_EQ(sim::load_module({"", "", "16384"}), 0);
		task_struct* t = sim::new_task(100 + round, 100 + round, "consumer");
		file* f = open_as(t, 1);
		EXPECT_EQ(sim::ioctl(f, PPM_IOCTL_ENABLE_TP, SYS_ENTER), 0);
		EXPECT_EQ(sim::probes_on("sys_enter"), 1);
		EXPECT_EQ(sim::unload_module(), -EBUSY) << "an open device holds the module";
		// The file is closed by hand on the next line, so the fixture's list must drop it or
		// close_all would close it a second time.
		files.clear();
		EXPECT_EQ(sim::close_file(f), 0);
		// Nobody disabled the tracepoint. Closing the last ring removes the consumer, and that
		// gives up the tracepoints it held.
		EXPECT_EQ(sim::probes_on("sys_enter"), 0);
		ASSERT_EQ(sim::unload_module(), 0);
		expect_no_devices();
	}
}

// A consumer may open a device the moment its node appears, while the load
// is still making the others: whatever it attaches then is the module's to
// detach later.
TEST_F(ControlModule, ConsumersThatOpenDevicesAsTheyAppearKeepTheirProbes)
{
	// Indexed by minor number: the opener of device j enables ids[j], so each tracepoint has
	// exactly one holder.
	const u32 ids[] = {SYS_ENTER, SYS_EXIT, SCHED_SWITCH, SIGNAL_DELIVER};
	std::vector<file*> early;
	// Runs inside load_module, once for each node as it appears. Every call uses a new task, which
	// makes four separate consumers, within the default limit of 5.
	sim::on_device_node([&](const sim::DeviceNode& node) {
		const unsigned j = node.minor;
		file* f = nullptr;
		// A failed ASSERT in a lambda leaves only the lambda, not the test. The size check on
		// early after the load is what stops the test in that case.
		ASSERT_EQ(open(sim::new_task(int32_t(100 + j), int32_t(100 + j), "early"), j, &f), 0) << node.name;
		EXPECT_EQ(sim::ioctl(f, PPM_IOCTL_ENABLE_TP, ids[j]), 0) << node.name;
		early.push_back(f);
	});
	ASSERT_EQ(sim::load_module({"", "", "16384"}), 0);
	// The callback refers to locals of this test and must not outlive them.
	sim::on_device_node(nullptr);
	ASSERT_EQ(early.size(), 4u);

	u32 attached = 0;
	for (u32 id : ids) {
		attached |= 1u << id;
		EXPECT_EQ(sim::probes_on(kmod_prog_names[id]), 1) << kmod_prog_names[id];
	}
	// Compares the whole mask, so both a lost bit and an extra one fail. A lost bit would mean a
	// probe that no later close detaches.
	EXPECT_EQ(g_tracepoints_attached, attached) << "the load forgot attachments made during it";

	close_all();
	for (u32 id : ids)
		EXPECT_EQ(sim::probes_on(kmod_prog_names[id]), 0) << kmod_prog_names[id] << " stays after its holder left";
	EXPECT_EQ(sim::log_matching("WARNING").size(), 0u);
}

// rmmod -f while a consumer holds tracepoints: nothing of the module may run
// once its code is gone.
TEST_F(ControlModule, AForcedUnloadDetachesEveryProbeBeforeItReturns)
{
	ASSERT_EQ(sim::load_module({"", "", "16384"}), 0);
	task_struct* t = sim::new_task(100, 100, "held");
	file* f = open_as(t, 0);
	// Four tracepoints held by one consumer through a file that stays open across the unload.
	for (u32 id : {SYS_ENTER, SYS_EXIT, SCHED_SWITCH, PAGE_FAULT_USER})
		ASSERT_EQ(sim::ioctl(f, PPM_IOCTL_ENABLE_TP, id), 0);
	ASSERT_EQ(sim::probes_on("sys_exit"), 1);
	// Taken before the unload, so that only waits made by the unload itself can raise the count.
	const uint64_t waits = sim::grace_period_waits();

	// An ordinary unload would return -EBUSY here, as the file is still open.
	ASSERT_EQ(sim::force_unload_module(), 0);
	EXPECT_FALSE(sim::module_loaded());
	for (const char* name : {"sys_enter", "sys_exit", "sched_switch"})
		EXPECT_EQ(sim::probes_on(name), 0) << name;
	// A zero mask also covers PAGE_FAULT_USER, which the list of names above leaves out.
	EXPECT_EQ(g_tracepoints_attached, 0u);
	// Detaching stops new calls only. A probe already running on another CPU may still be inside
	// the module's code until a grace period has passed.
	EXPECT_GT(sim::grace_period_waits(), waits) << "the unload waits for the probes it detached";
	expect_no_devices();

	// The workload goes on and meets no probe of the module.
	const uint64_t hits_before = g_n_tracepoint_hit[0].hits;
	// The hit counter read above is that of CPU 0, so the system call has to run there for a
	// surviving probe to show.
	sim::run_on_cpu(0);
	sim::set_current(t);
	const uint64_t args[6] = {};
	sim::syscall(172, args, 100);
	EXPECT_EQ(g_n_tracepoint_hit[0].hits, hits_before);

	// The file left open goes with the next image of the module.
	ASSERT_EQ(sim::load_module({"", "", "16384"}), 0);
	EXPECT_EQ(close(f), 0);
	EXPECT_EQ(find_consumer(t), nullptr);
}

// The buffer size parameter: powers of two from 16384 up to 2^31.
struct DimCase {
	const char* text;
	// Expected both from the load with this value and from a write to the loaded module.
	int result;
	const char* message; // null: accepted
};

class ControlModuleBufferDim : public ControlModule, public ::testing::WithParamInterface<DimCase> {};

TEST_P(ControlModuleBufferDim, SetterAcceptsPowersOfTwoFrom16384)
{
	const DimCase& p = GetParam();
	// At load: a refused value fails it.
	EXPECT_EQ(sim::load_module({"", "", p.text}), p.result);
	if (p.message) {
		EXPECT_TRUE(logged(sim::LogLevel::error, p.message)) << p.message;
		expect_no_devices();
		// The refused load left no module, and the second half needs one to write to.
		ASSERT_EQ(sim::load_module(), 0);
	} else {
		EXPECT_EQ(sim::read_param("g_buffer_bytes_dim"), p.text);
	}

	// While loaded: a refused value leaves the parameter as it was.
	const std::string before = sim::read_param("g_buffer_bytes_dim");
	// The load above may have logged the very same line, which would satisfy the check after the
	// write.
	sim::clear_log();
	EXPECT_EQ(sim::write_param("g_buffer_bytes_dim", p.text), p.result);
	if (p.message) {
		EXPECT_TRUE(logged(sim::LogLevel::error, p.message));
		// The value has to be checked before it is stored: a refused write must not change what
		// the next consumer gets.
		EXPECT_EQ(sim::read_param("g_buffer_bytes_dim"), before);
	} else {
		EXPECT_EQ(sim::read_param("g_buffer_bytes_dim"), p.text);
	}
}

// The number is only turned into text and never evaluated, so literals beyond the range of any
// signed type work too. The same digits go into the parameter and into the expected message.
#define REFUSED(v)                                                                                     \
	DimCase                                                                                        \
	{                                                                                              \
		#v, -EINVAL,                                                                           \
			"ovrix: the specified per-CPU ring buffer dimension (" #v                      \
			") is not allowed! Please use a power of 2 and a multiple of the actual page_size " \
			"(4096)!"                                                                      \
	}
// Takes a string, since values such as "16384 " with its trailing space would not survive being
// turned into text by a macro.
#define UNPARSED(text) DimCase{text, -EINVAL, "ovrix: parsing of 'g_buffer_bytes_dim' failed!"}

// The edges are 16384 and 2147483648 (2^31). 8192 is a power of two and a multiple of the page
// size but too small; 12288 is three pages but no power of two. 2^63 still parses as 64 bits and
// is refused for its size, while 2^64 does not fit and fails in the parser.
INSTANTIATE_TEST_SUITE_P(, ControlModuleBufferDim,
			 ::testing::Values(DimCase{"16384", 0, nullptr}, DimCase{"32768", 0, nullptr},
					   DimCase{"8388608", 0, nullptr}, DimCase{"1073741824", 0, nullptr},
					   DimCase{"2147483648", 0, nullptr},
					   REFUSED(8192), REFUSED(4096), REFUSED(12288), REFUSED(0), REFUSED(8388609),
					   REFUSED(16385), REFUSED(2048),
					   // Past what u32 offsets into the double mapping reach.
					   REFUSED(4294967296), REFUSED(1099511627776), REFUSED(9223372036854775808),
					   UNPARSED("8M"), UNPARSED("0x4000"), UNPARSED("-16384"),
					   UNPARSED("16384 "), UNPARSED("18446744073709551616")));

TEST_F(ControlModule, BufferSizeChangeReachesOnlyLaterConsumers)
{
	// Two CPUs online means two rings per consumer, which is where the 2 in the last check comes
	// from.
	sim::boot({4, 2});
	ASSERT_EQ(sim::load_module(), 0);
	task_struct* early = sim::new_task(100, 100, "early");
	task_struct* late = sim::new_task(200, 200, "late");
	open_as(early, 0);
	ASSERT_EQ(sim::write_param("g_buffer_bytes_dim", "16777216"), 0);
	open_as(late, 0);
	// A consumer keeps the size it was created with, so its existing rings stay in step with the
	// record when the parameter changes.
	EXPECT_EQ(find_consumer(early)->buffer_bytes_dim, 8388608u);
	EXPECT_EQ(find_consumer(late)->buffer_bytes_dim, 16777216u);
	EXPECT_EQ(sim::log_matching("ovrix: CPU buffer initialized, size=16777216").size(), 2u);
}

// A ring size the machine cannot hold, on whichever CPU the memory runs
// out: the open fails with -ENOMEM and the module's own error lines only
// (no allocation warning, no call trace), and nothing of it stays.
TEST_F(ControlModule, RingsTheMemoryCannotHoldFailTheOpenQuietly)
{
	ASSERT_EQ(sim::load_module({"", "", "2147483648"}), 0);
	// Taken with the module loaded and no consumer, the state that each failed open has to return
	// to.
	const sim::MemoryStats before = sim::memory_stats();
	task_struct* t = sim::new_task(100, 100, "consumer");
	// vmalloc order: the consumer record, then per CPU its buffer and its
	// ring_info.
	for (unsigned cpu = 0; cpu < 4; ++cpu) {
		SCOPED_TRACE("the buffer of CPU " + std::to_string(cpu));
		// Without this the messages of the previous CPU would still be in the log.
		sim::clear_log();
		// CPU 0 gives 2, its buffer right after the record. CPU 3 gives 8, so three finished rings
		// have to be freed again.
		sim::fail_allocation(sim::Alloc::vmalloc, int(2 + 2 * cpu));
		EXPECT_EQ(open(t, 0), -ENOMEM);
		EXPECT_TRUE(logged(sim::LogLevel::error, "ovrix: Error allocating ring memory"));
		EXPECT_TRUE(logged(sim::LogLevel::error, "ovrix: can't initialize the ring buffer for CPU " +
								 std::to_string(cpu)));
		// The module logs its own lines as info or error; a warning or trace from the allocator
		// would stand at the level other.
		for (const auto& line : sim::log())
			EXPECT_NE(line.level, sim::LogLevel::other) << line.text;
		EXPECT_EQ(find_consumer(t), nullptr);
		const sim::MemoryStats after = sim::memory_stats();
		EXPECT_EQ(after.vmalloc_areas, before.vmalloc_areas);
		EXPECT_EQ(after.vmalloc_bytes, before.vmalloc_bytes);
		EXPECT_EQ(after.pages, before.pages);
	}
}

TEST_F(ControlModule, ModuleInformation)
{
	EXPECT_STREQ(OVRIX_MODULE_NAME, "ovrix");
	EXPECT_STREQ(OVRIX_MODULE_LICENSE, "Dual MIT/GPL");
	EXPECT_STREQ(OVRIX_MODULE_VERSION, "10.2.0+driver");
	EXPECT_STREQ(OVRIX_MODULE_BUILD_COMMIT, "10.2.0+driver");
	EXPECT_STREQ(OVRIX_MODULE_SCHEMA_VERSION, "4.5.1");
	EXPECT_STREQ(OVRIX_MODULE_API_VERSION, "10.1.0");
	EXPECT_EQ(OVRIX_PARAM_VERBOSE_PERM, 0444);
	EXPECT_EQ(OVRIX_PARAM_MAX_CONSUMERS_PERM, 0444);
	// The buffer size is the only one of the three that can be written while the module is loaded;
	// the other two are fixed at load.
	EXPECT_EQ(OVRIX_PARAM_BUFFER_BYTES_DIM_PERM, 0644);
	EXPECT_EQ(BUFFER_BYTES_DIM_DEFAULT, 8388608u);
	EXPECT_EQ(MAX_CONSUMERS_DEFAULT, 5u);
}

} // namespace
