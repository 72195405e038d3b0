// Character devices of the kernel model, driven through the port the way
// the module drives them, with a small driver of the test's own (its file
// operations installed in place of the module's): nodes and
// their modes, opens that reach the open handler with the node's minor,
// release on the last close, and mappings that hold the file and obey the
// driver's write ban.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/kernel.h"
#include "platform/sim/sim.h"

namespace {

// Minors 0 to 2 each get a cdev and a node. The region reserves kDevices + 1 numbers, so minor 3
// is reserved but has neither.
constexpr unsigned kDevices = 3;

// What the test driver's handlers saw.
struct Call {
	// Name of the handler that ran; calls() selects on an exact match.
	std::string what;
	unsigned minor;
	// Current task at the moment of the call, which for a release may differ from the opener.
	task_struct* current;
	void* private_data;
};

// Guards g_calls, because a handler may run on a thread other than the test's own.
std::mutex g_calls_mutex;
std::vector<Call> g_calls;
// Indexed by minor and returned unchanged by test_open, so a test can make a single device refuse
// its opens.
int g_open_result[kDevices];
int g_release_result;
u8* g_pages; // the driver's two pages, mapped by its mmap handler

void record(const char* what, const file* filp)
{
	std::lock_guard<std::mutex> lock(g_calls_mutex);
	g_calls.push_back({what, file_minor(filp), get_current(), file_private_data(filp)});
}

// Returns a copy in call order, so a test can inspect it without holding the lock.
std::vector<Call> calls(const std::string& what)
{
	std::lock_guard<std::mutex> lock(g_calls_mutex);
	std::vector<Call> out;
	for (const Call& c : g_calls)
		if (c.what == what)
			out.push_back(c);
	return out;
}

int test_open(inode* ino, file* filp)
{
	EXPECT_EQ(sim::inode_minor(ino), file_minor(filp));
	// Set before record(), so that the logged open already carries its private data. Later
	// handlers on the same file then show who opened it, whoever is current by then.
	file_set_private_data(filp, get_current());
	record("open", filp);
	return g_open_result[file_minor(filp)];
}

int test_release(inode*, file* filp)
{
	record("release", filp);
	return g_release_result;
}

// Maps the driver's pages at page offset 0 only; a read-only request is
// made read-only for good.
int test_mmap(file* filp, vm_area_struct* vma)
{
	record("mmap", filp);
	// Refused before any page is inserted, which gives the failed-mmap test an error that comes
	// from the driver itself.
	if (vma_pgoff(vma) != 0)
		return -EIO;
	if (!vma_is_writable(vma))
		vma_forbid_write(vma);
	// The offset wraps after two pages, so a longer mapping repeats them: four pages show driver
	// pages 0, 1, 0, 1.
	for (unsigned long a = vma_start(vma), off = 0; a < vma_end(vma); a += PAGE_SIZE, off += PAGE_SIZE) {
		int err = vm_insert_page(vma, a, vmalloc_to_page(g_pages + off % (2 * PAGE_SIZE)));
		if (err)
			return err;
	}
	return 0;
}

long test_ioctl(file* filp, unsigned int cmd, unsigned long arg)
{
	record("ioctl", filp);
	// Mixes both arguments into the result, so a lost or swapped one shows: 0x7304 (29444) with 80
	// gives 29444080.
	return long(cmd) * 1000 + long(arg);
}

const file_operations g_test_fops = {
	.owner = nullptr,
	.open = test_open,
	.release = test_release,
	.mmap = test_mmap,
	.unlocked_ioctl = test_ioctl,
};

// Supplies only the mode and returns null for the name; the nodes are expected under the names
// passed to device_create_named.
char* read_only_node(const device*, u16* mode)
{
	if (mode)
		*mode = 0400;
	return nullptr;
}

// Builds a fresh set of devices for each test: handlers installed, numbers reserved, then a class
// whose devnode callback is set before the first device is created, since the nodes take their
// mode from it. The handlers report through the globals above, which SetUp resets.
class SimDevices : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot();
		{
			std::lock_guard<std::mutex> lock(g_calls_mutex);
			g_calls.clear();
		}
		for (int& r : g_open_result)
			r = 0;
		g_release_result = 0;
		g_pages = static_cast<u8*>(vmalloc(2 * PAGE_SIZE));
		// 251 does not divide the page size, so the two pages differ (with 4096-byte pages the
		// second starts at 80) and a mapping with its pages in the wrong order fails the
		// comparison.
		for (size_t i = 0; i < 2 * PAGE_SIZE; ++i)
			g_pages[i] = u8(i % 251);

		sim::install_file_operations(&g_test_fops);
		ASSERT_EQ(alloc_chrdev_region(&region, 0, kDevices + 1, "simdev"), 0);
		cls = class_create("simdev");
		ASSERT_NE(cls, nullptr);
		class_set_devnode(cls, read_only_node);
		for (unsigned j = 0; j < kDevices; ++j) {
			cdevs[j] = cdev_alloc_init();
			// One cdev per minor, so a test can delete one device's cdev and leave the others
			// working.
			ASSERT_EQ(cdev_add(cdevs[j], MKDEV(MAJOR(region), j), 1), 0);
			ASSERT_NE(device_create_named(cls, MKDEV(MAJOR(region), j), ("simdev" + std::to_string(j)).c_str()),
				  nullptr);
		}
	}

	void TearDown() override { remove_devices(); }

	// Undoes SetUp in reverse order. A null cls marks the work as done, so a test may call this
	// itself and TearDown's later call does nothing.
	void remove_devices()
	{
		if (!cls)
			return;
		for (unsigned j = 0; j < kDevices; ++j) {
			device_destroy(cls, MKDEV(MAJOR(region), j));
			cdev_del(cdevs[j]);
		}
		class_destroy(cls);
		unregister_chrdev_region(region, kDevices + 1);
		cls = nullptr;
		vfree(g_pages);
	}

	// A failure here is only recorded and does not stop the test, so callers check the result for
	// null before using it.
	file* open(const std::string& name)
	{
		file* f = nullptr;
		EXPECT_EQ(sim::open_device(name, &f), 0) << name;
		return f;
	}

	devnum_t region = 0;
	class_* cls = nullptr;
	cdev* cdevs[kDevices] = {};
};

TEST_F(SimDevices, NodesCarryTheModeTheDevnodeCallbackSetsAndGoAway)
{
	auto nodes = sim::device_nodes();
	ASSERT_EQ(nodes.size(), kDevices);
	for (unsigned j = 0; j < kDevices; ++j) {
		EXPECT_EQ(nodes[j].name, "simdev" + std::to_string(j));
		EXPECT_EQ(nodes[j].major, MAJOR(region));
		EXPECT_EQ(nodes[j].minor, j);
		EXPECT_EQ(nodes[j].mode, 0400);
	}
	EXPECT_EQ(sim::reserved_device_numbers(), kDevices + 1);
	EXPECT_TRUE(sim::device_class_exists("simdev"));

	remove_devices();
	EXPECT_TRUE(sim::device_nodes().empty());
	EXPECT_EQ(sim::reserved_device_numbers(), 0u);
	EXPECT_FALSE(sim::device_class_exists("simdev"));
}

TEST_F(SimDevices, OpenReachesTheOpenHandlerWithTheNodesMinorAsTheCurrentTask)
{
	for (unsigned j = 0; j < kDevices; ++j) {
		task_struct* opener = sim::new_task(int32_t(100 + j), int32_t(100 + j), "opener");
		// Must come before the open, because test_open stores the current task as the file's
		// private data.
		sim::set_current(opener);
		file* f = open("/dev/simdev" + std::to_string(j));
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(file_minor(f), j);
		EXPECT_EQ(file_private_data(f), opener);
		EXPECT_EQ(sim::close_file(f), 0);
	}
	auto opens = calls("open");
	ASSERT_EQ(opens.size(), kDevices);
	for (unsigned j = 0; j < kDevices; ++j) {
		EXPECT_EQ(opens[j].minor, j);
		EXPECT_EQ(opens[j].current->pid, int32_t(100 + j));
	}
	sim::set_current(nullptr);
}

TEST_F(SimDevices, AFailedOpenReturnsTheHandlersErrorAndNeverReleases)
{
	g_open_result[1] = -EBUSY;
	// A non-null start value proves that the failed open clears the pointer rather than leaving it
	// alone.
	file* f = reinterpret_cast<file*>(1);
	EXPECT_EQ(sim::open_device("simdev1", &f), -EBUSY);
	EXPECT_EQ(f, nullptr);
	EXPECT_EQ(calls("open").size(), 1u);
	EXPECT_TRUE(calls("release").empty());
}

TEST_F(SimDevices, OpenWithoutANodeOrACharacterDeviceFails)
{
	// Deletes the cdev but keeps the node, which separates the two errors: simdev9 has no node at
	// all (-ENOENT), while simdev2 has a node with no device behind it (-ENXIO).
	cdev_del(cdevs[2]);
	cdevs[2] = nullptr;
	struct Case {
		const char* name;
		int result;
	} const cases[] = {{"simdev9", -ENOENT}, {"simdev2", -ENXIO}};
	for (const auto& c : cases) {
		file* f = nullptr;
		EXPECT_EQ(sim::open_device(c.name, &f), c.result) << c.name;
	}
	EXPECT_TRUE(calls("open").empty());
}

TEST_F(SimDevices, TheReleaseHandlerRunsOnceOnTheLastCloseAsTheClosingTask)
{
	task_struct* opener = sim::new_task(200, 200, "opener");
	task_struct* closer = sim::new_task(300, 300, "closer");
	sim::set_current(opener);
	file* f = open("simdev0");
	ASSERT_NE(f, nullptr);
	// The open and the two get_file calls make three references, so the two closes below leave one
	// and release must not have run yet.
	EXPECT_EQ(sim::get_file(f), f);
	sim::get_file(f);
	EXPECT_EQ(sim::close_file(f), 0);
	EXPECT_EQ(sim::close_file(f), 0);
	EXPECT_TRUE(calls("release").empty());

	g_release_result = -EBUSY;
	int result = 0;
	// The last close happens on another thread under another task, so the logged call must show
	// closer as current and still opener as private data. The handler's -EBUSY comes back from
	// close_file.
	std::thread other([&] {
		sim::set_current(closer);
		result = sim::close_file(f);
	});
	other.join();
	EXPECT_EQ(result, -EBUSY);
	auto releases = calls("release");
	ASSERT_EQ(releases.size(), 1u);
	EXPECT_EQ(releases[0].current, closer);
	EXPECT_EQ(releases[0].private_data, opener);
	EXPECT_EQ(releases[0].minor, 0u);
	sim::set_current(nullptr);
}

TEST_F(SimDevices, AMappingShowsTheDriversPagesAndKeepsTheFileOpen)
{
	file* f = open("simdev1");
	ASSERT_NE(f, nullptr);
	void* addr = nullptr;
	ASSERT_EQ(sim::mmap_file(f, 4 * PAGE_SIZE, false, 0, &addr), 0);
	ASSERT_NE(addr, nullptr);
	auto* view = static_cast<const u8*>(addr);
	EXPECT_EQ(memcmp(view, g_pages, 2 * PAGE_SIZE), 0);
	EXPECT_EQ(memcmp(view + 2 * PAGE_SIZE, g_pages, 2 * PAGE_SIZE), 0);
	// A store made after mapping must appear in the view, and in its second repetition, which
	// shows that the pages are shared and not copied.
	g_pages[7] = 0xee;
	EXPECT_EQ(view[2 * PAGE_SIZE + 7], 0xee);

	EXPECT_EQ(sim::close_file(f), 0);
	EXPECT_TRUE(calls("release").empty()) << "the mapping still holds the file";
	EXPECT_EQ(sim::munmap_file(addr), 0);
	EXPECT_EQ(calls("release").size(), 1u);
	// The mapping is already gone, so its address is no longer accepted.
	EXPECT_EQ(sim::munmap_file(addr), -EINVAL);
}

TEST_F(SimDevices, AMappingTheDriverMadeReadOnlyCannotBecomeWritable)
{
	// A read-only request makes test_mmap forbid writing for good, so the later upgrade fails; a
	// writable one keeps the right to it. Dropping write access succeeds in both cases.
	struct Case {
		bool writable;
		int upgrade;
	} const cases[] = {{false, -EACCES}, {true, 0}};
	file* f = open("simdev0");
	ASSERT_NE(f, nullptr);
	for (const auto& c : cases) {
		void* addr = nullptr;
		ASSERT_EQ(sim::mmap_file(f, PAGE_SIZE, c.writable, 0, &addr), 0);
		EXPECT_EQ(sim::mprotect_mapping(addr, true), c.upgrade) << "mapped writable: " << c.writable;
		EXPECT_EQ(sim::mprotect_mapping(addr, false), 0);
		EXPECT_EQ(sim::munmap_file(addr), 0);
	}
	EXPECT_EQ(sim::close_file(f), 0);
}

TEST_F(SimDevices, AFailedMmapUndoesTheMappingAndItsFileReference)
{
	file* f = open("simdev2");
	ASSERT_NE(f, nullptr);
	void* addr = reinterpret_cast<void*>(1);
	// Page offset 1 makes test_mmap return -EIO. The close below must then be the last one, which
	// it is only if the failed mapping gave its file reference back.
	EXPECT_EQ(sim::mmap_file(f, PAGE_SIZE, false, 1, &addr), -EIO);
	EXPECT_EQ(addr, nullptr);
	EXPECT_EQ(sim::close_file(f), 0);
	EXPECT_EQ(calls("release").size(), 1u) << "no reference of the failed mapping is left";
}

TEST_F(SimDevices, IoctlGoesToTheHandlerOfTheFile)
{
	file* f = open("simdev1");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(sim::ioctl(f, 0x7304, 80), 0x7304L * 1000 + 80);
	auto ioctls = calls("ioctl");
	ASSERT_EQ(ioctls.size(), 1u);
	EXPECT_EQ(ioctls[0].minor, 1u);
	EXPECT_EQ(sim::close_file(f), 0);
}

} // namespace
