// Mapping a ring into its consumer: the ring_info page, the data buffer
// twice in a row, and the requests that are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture/registry.h"
#include "control/devices.h"
#include "device_files.h"
#include "platform/sim/sim.h"

namespace {

using namespace control_test;

// A model kernel of 4 CPUs with the module loaded, one consumer task with
// its devices open; mappings and files go at the end of the test.
class ControlMmap : public ::testing::Test, protected DeviceFiles {
protected:
	// Every test starts with 16384-byte buffers; one that needs another size or verbose messages
	// calls start() again, which replaces this kernel.
	void SetUp() override { start(16384); }
	// The mappings and files go before the module is unloaded, because each of them keeps a ring,
	// and so the consumer, in use.
	void TearDown() override
	{
		finish();
		EXPECT_EQ(sim::unload_module(), 0);
	}

	// Boots a fresh kernel and opens all four devices as one task, so the four files share one
	// consumer. It may be called again within a test; every ring pointer, mapping and file taken
	// before that is then stale. `dim` is the buffer size in bytes.
	void start(unsigned long dim, bool verbose = false)
	{
		finish();
		// False on a first call from SetUp with nothing loaded, true when a test restarts with
		// other parameters.
		if (sim::module_loaded()) {
			ASSERT_EQ(sim::unload_module(), 0);
		}
		sim::boot({4, 4});
		ASSERT_EQ(sim::load_module({verbose ? "1" : "", "", std::to_string(dim)}), 0);
		D = dim;
		owner = sim::new_task(100, 100, "consumer");
		for (unsigned cpu = 0; cpu < 4; ++cpu)
			dev[cpu] = open_as(owner, cpu);
		// The pointer stays good as long as one of the consumer's rings is open, so a test may
		// close a single device and go on using it.
		c = find_consumer(owner);
		ASSERT_NE(c, nullptr);
		// Creating the consumer logs lines even without verbose; they are dropped here so that a
		// test counts only the messages of its own mappings.
		sim::clear_log();
	}
	// Harmless when nothing is mapped or open, as on the first start(). The list is emptied after
	// the unmapping, so a second call unmaps nothing twice.
	void finish()
	{
		for (void* m : maps)
			sim::munmap_file(m);
		maps.clear();
		close_all();
	}

	// The mapping's address, or null; `*err` gets the result.
	void* map(file* f, size_t length, bool writable, unsigned long pgoff = 0, int* err = nullptr)
	{
		void* addr = nullptr;
		// The last argument is left at its default, a shared mapping; ControlMmapPrivate passes
		// false there to ask for a private one.
		int ret = sim::mmap_file(f, length, writable, pgoff, &addr);
		if (err)
			*err = ret;
		// Only a granted mapping is recorded, so finish() never gets a null address to unmap.
		if (ret == 0)
			maps.push_back(addr);
		return ret == 0 ? addr : nullptr;
	}

	cpu_ring* ring(unsigned cpu) { return consumer_ring(c, cpu); }

	// Buffer size in bytes of the latest start(); the data mapping is 2 * D long.
	unsigned long D = 0;
	task_struct* owner = nullptr;
	consumer* c = nullptr;
	file* dev[4] = {};
	// Addresses still mapped. A test that unmaps one itself has to take it out of this list, or
	// finish() would unmap it again.
	std::vector<void*> maps;
};

TEST_F(ControlMmap, RingInfoPageIsSharedWithTheModule)
{
	void* m = map(dev[1], PAGE_SIZE, true);
	ASSERT_NE(m, nullptr);
	// The stores below go through `info`, another address for the same memory. Volatile makes each
	// read here a real load from the mapping.
	auto* user = static_cast<volatile ring_info*>(m);
	ring_info* info = ring(1)->info;

	info->head = 123;
	info->events_seen = 5;
	info->context_switches = 9;
	EXPECT_EQ(user->head, 123u);
	EXPECT_EQ(user->events_seen, 5u);
	EXPECT_EQ(user->context_switches, 9u);

	user->tail = 77;
	EXPECT_EQ(info->tail, 77u) << "the consumer's tail reaches the record the engine reads";

	const auto* bytes = static_cast<const uint8_t*>(m);
	// A consumer can read the whole page, so whatever lies behind the record is exposed to it as
	// well.
	std::vector<uint8_t> zeros(PAGE_SIZE - RING_INFO_SIZE, 0);
	EXPECT_EQ(memcmp(bytes + RING_INFO_SIZE, zeros.data(), zeros.size()), 0)
		<< "the rest of the page shows nothing but zeros";
}

TEST_F(ControlMmap, EachDeviceMapsTheRingOfItsCpu)
{
	// Each CPU gets its own number before anything is mapped, so a mixed-up ring shows in the
	// value: device 2 has to read 1002.
	for (unsigned cpu = 0; cpu < 4; ++cpu)
		ring(cpu)->info->head = 1000 + cpu;
	for (unsigned cpu = 0; cpu < 4; ++cpu) {
		auto* user = static_cast<const ring_info*>(map(dev[cpu], PAGE_SIZE, false));
		ASSERT_NE(user, nullptr);
		EXPECT_EQ(user->head, 1000 + cpu);
	}
}

class ControlMmapData : public ControlMmap, public ::testing::WithParamInterface<unsigned long> {};

TEST_P(ControlMmapData, DataBufferIsMappedTwiceBackToBack)
{
	start(GetParam());
	// buffer_area holds the D bytes once, while `buffer` is the writer's view of them twice in a
	// row.
	auto* pages = static_cast<uint8_t*>(ring(2)->buffer_area);
	// x * 7 alone repeats every 256 bytes and would make all pages alike. Adding the page number
	// tells neighbours apart: page 0 starts with 0, page 1 with 1, so pages mapped in the wrong
	// order are noticed.
	for (unsigned long x = 0; x < D; ++x)
		pages[x] = uint8_t(x * 7 + x / 4096);

	const auto* user = static_cast<const uint8_t*>(map(dev[2], 2 * D, false));
	ASSERT_NE(user, nullptr);
	EXPECT_EQ(memcmp(user, pages, D), 0);
	EXPECT_EQ(memcmp(user + D, pages, D), 0) << "the second half is the first again";

	// The writer's view of the ring, twice over too: a byte it writes
	// shows in both halves of the consumer's mapping.
	uint8_t* view = ring(2)->buffer;
	// One write in the first half, one past D and one on the last byte. With D = 16384, offset
	// 16390 is ring byte 6, and ring byte 16383 shows again at 32767 in the consumer's mapping.
	view[5] = 0xa5;
	view[D + 6] = 0xa6;
	view[D - 1] = 0x5a;
	EXPECT_EQ(user[5], 0xa5);
	EXPECT_EQ(user[D + 5], 0xa5) << "both halves are the same pages";
	EXPECT_EQ(user[6], 0xa6) << "the writer's bytes past D are the ring's first bytes";
	EXPECT_EQ(user[2 * D - 1], 0x5a);
}

INSTANTIATE_TEST_SUITE_P(, ControlMmapData, ::testing::Values(16384ul, 8388608ul));

TEST_F(ControlMmap, DataBufferStaysReadOnly)
{
	int err = 0;
	EXPECT_EQ(map(dev[0], 2 * D, true, 0, &err), nullptr);
	EXPECT_EQ(err, -EIO);
	// Asserted before the entry is indexed below, since an empty result has no element 0.
	ASSERT_EQ(sim::log_matching("ovrix: invalid mmap flags 0x").size(), 1u);
	// The whole flags word of a shared, writable mapping: VM_READ, VM_WRITE,
	// VM_SHARED and the VM_MAY* bits.
	EXPECT_EQ(sim::log_matching("ovrix: invalid mmap flags 0x")[0].text, "ovrix: invalid mmap flags 0xbb");
	EXPECT_EQ(sim::log_matching("ovrix: invalid mmap flags 0x")[0].level, sim::LogLevel::error);

	void* data = map(dev[0], 2 * D, false);
	ASSERT_NE(data, nullptr);
	// Refusing a writable mapping is not enough: a consumer could map the buffer read-only and
	// then ask for write access, so that step has to fail too.
	EXPECT_EQ(sim::mprotect_mapping(data, true), -EACCES) << "a read-only data mapping cannot be made writable";
	EXPECT_EQ(sim::mprotect_mapping(data, false), 0);

	void* info = map(dev[0], PAGE_SIZE, false);
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(sim::mprotect_mapping(info, true), 0) << "the ring_info page may be written";
}

// A private mapping of either area is refused as a request with refused
// flags would be: the ring_info page would become the consumer's own copy
// at its first store, and the module would never see the tail it writes.
// The shared mapping of the same area still works.
struct PrivateCase {
	// Becomes the suffix of the test's name, where gtest takes only letters, digits and
	// underscores.
	const char* name;
	bool data; // the data buffer, else the ring_info page
	bool writable;
	const char* message;
};

class ControlMmapPrivate : public ControlMmap, public ::testing::WithParamInterface<PrivateCase> {};

TEST_P(ControlMmapPrivate, PrivateMappingIsRefused)
{
	const PrivateCase& p = GetParam();
	// The length is one the module accepts for that area, which leaves the private flag as the
	// reason for the refusal.
	const size_t length = p.data ? 2 * D : PAGE_SIZE;
	void* addr = nullptr;
	EXPECT_EQ(sim::mmap_file(dev[0], length, p.writable, 0, &addr, false), -EIO);
	// Runs only if the mapping was granted after all. It is then kept for cleanup, and a store
	// shows whether it reaches the module's record.
	if (addr) {
		maps.push_back(addr);
		if (p.writable && !p.data) {
			static_cast<volatile ring_info*>(addr)->tail = 99;
			EXPECT_EQ(ring(0)->info->tail, 0u) << "a private store reached the module's ring_info";
		}
	}
	EXPECT_TRUE(logged(sim::LogLevel::error, p.message)) << p.message;

	EXPECT_NE(map(dev[0], length, !p.data), nullptr) << "the shared mapping";
}

// The flags word of a private mapping: VM_READ, VM_MAYREAD, VM_MAYWRITE and
// VM_WRITE when asked for.
INSTANTIATE_TEST_SUITE_P(, ControlMmapPrivate,
			 ::testing::Values(PrivateCase{"InfoWritable", false, true, "ovrix: invalid mmap flags 0x33"},
					   PrivateCase{"InfoReadOnly", false, false, "ovrix: invalid mmap flags 0x31"},
					   PrivateCase{"DataReadOnly", true, false, "ovrix: invalid mmap flags 0x31"},
					   PrivateCase{"DataWritable", true, true, "ovrix: invalid mmap flags 0x33"}),
			 [](const auto& info) { return std::string(info.param.name); });

struct Refusal {
	// In quarters so that half a buffer can be written as a whole number: 2 is D / 2, 4 is D, 12
	// is 3 * D, and 8 is 2 * D, the accepted length.
	size_t length_in_d; // in units of D / 4 (0: one page)
	unsigned long pgoff;
	bool writable;
	const char* message; // %D stands for the length in bytes
};

class ControlMmapRefusal : public ControlMmap, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ControlMmapRefusal, RefusedRequestIsIoErrorWithItsMessage)
{
	const Refusal& p = GetParam();
	size_t length = p.length_in_d ? p.length_in_d * D / 4 : PAGE_SIZE;
	// A marker that must survive: a refused request leaves the ring as it was.
	ring(0)->info->head = 42;
	int err = 0;
	EXPECT_EQ(map(dev[0], length, p.writable, p.pgoff, &err), nullptr);
	EXPECT_EQ(err, -EIO);
	std::string message = p.message;
	if (auto at = message.find("%D"); at != std::string::npos)
		message.replace(at, 2, std::to_string(length));
	EXPECT_TRUE(logged(sim::LogLevel::error, message)) << message;
	EXPECT_EQ(ring(0)->info->head, 42u);
}

// The offset cases use accepted lengths, one page or 2 * D, so only the offset can be at fault. A
// writable request of length D is reported for its size, not its flags.
INSTANTIATE_TEST_SUITE_P(, ControlMmapRefusal,
			 ::testing::Values(Refusal{4, 0, false, "ovrix: Invalid mmap size %D"},
					   Refusal{2, 0, false, "ovrix: Invalid mmap size %D"},
					   Refusal{12, 0, false, "ovrix: Invalid mmap size %D"},
					   Refusal{4, 0, true, "ovrix: Invalid mmap size %D"},
					   Refusal{0, 1, true, "ovrix: invalid pgoff 1, must be 0"},
					   Refusal{8, 1, false, "ovrix: invalid pgoff 1, must be 0"},
					   Refusal{8, 5, true, "ovrix: invalid pgoff 5, must be 0"}));

TEST_F(ControlMmap, FileWhoseOpenerHasNoConsumerMapsNothing)
{
	task_struct* stranger = sim::new_task(200, 200, "stranger");
	// The consumer is looked up by the task stored in the file, so swapping that task is enough to
	// make the lookup fail.
	file_set_private_data(dev[0], stranger);
	int err = 0;
	EXPECT_EQ(map(dev[0], PAGE_SIZE, true, 0, &err), nullptr);
	EXPECT_EQ(err, -EIO);
	EXPECT_TRUE(logged(sim::LogLevel::error, "ovrix: mmap: unknown consumer " + ptr(stranger)));
	// Has to be undone before the files are closed: a release for the stranger would be refused
	// and the owner's consumer would stay registered.
	file_set_private_data(dev[0], owner);
}

TEST_F(ControlMmap, BufferSizeIsTheOneTheConsumerWasCreatedWith)
{
	// Changes the parameter for consumers created from now on; the existing one keeps its 16384
	// bytes, so 32768 is still its mapping length and 65536 is refused.
	ASSERT_EQ(sim::write_param("g_buffer_bytes_dim", "32768"), 0);
	EXPECT_NE(map(dev[0], 2 * 16384, false), nullptr);
	int err = 0;
	EXPECT_EQ(map(dev[0], 2 * 32768, false, 0, &err), nullptr);
	EXPECT_EQ(err, -EIO);
	EXPECT_TRUE(logged(sim::LogLevel::error, "ovrix: Invalid mmap size 65536"));

	task_struct* later = sim::new_task(200, 200, "later");
	file* f = open_as(later, 0);
	EXPECT_EQ(find_consumer(later)->buffer_bytes_dim, 32768u);
	EXPECT_NE(map(f, 2 * 32768, false), nullptr);
	EXPECT_EQ(map(f, 2 * 16384, false, 0, &err), nullptr);
	EXPECT_EQ(err, -EIO);
}

TEST_F(ControlMmap, MappingOutlivesTheDescriptor)
{
	const auto* user = static_cast<const uint8_t*>(map(dev[3], 2 * D, false));
	ASSERT_NE(user, nullptr);
	// The test closes this file itself, so it leaves the list that close_all() works through.
	std::erase(files, dev[3]);
	EXPECT_EQ(sim::close_file(dev[3]), 0);
	ASSERT_TRUE(ring(3)->open) << "the mapping holds the file, so the ring stays";
	ring(3)->buffer[10] = 0x77;
	EXPECT_EQ(user[10], 0x77);

	// Drops the last hold on the file, which runs its release. The other three rings are still
	// open, so the consumer lives on and ring(3) may be read afterwards.
	ASSERT_EQ(sim::munmap_file(maps.back()), 0);
	maps.pop_back();
	EXPECT_FALSE(ring(3)->open);
}

class ControlMmapVerbose : public ControlMmap, public ::testing::WithParamInterface<bool> {};

TEST_P(ControlMmapVerbose, MessagesOfAMapping)
{
	const bool on = GetParam();
	start(16384, on);
	auto* info = static_cast<char*>(map(dev[1], PAGE_SIZE, true));
	ASSERT_NE(info, nullptr);
	// The module prints the start address in decimal, hence the conversion through an integer.
	std::string start_text = std::to_string(reinterpret_cast<uintptr_t>(info));
	EXPECT_EQ(logged(sim::LogLevel::info, "ovrix: mmap for consumer " + ptr(owner) + ", CPU 1, start=" + start_text +
						      " len=4096 page_size=4096"),
		  on);
	EXPECT_EQ(logged(sim::LogLevel::info, "ovrix: mapping the ring info"), on);

	sim::clear_log();
	ASSERT_NE(map(dev[1], 2 * D, false), nullptr);
	EXPECT_EQ(logged(sim::LogLevel::info, "ovrix: mapping the data buffer"), on);
	// With verbose on, the two lines are the general one about the request and the one naming the
	// area.
	EXPECT_EQ(sim::log().size(), on ? 2u : 0u);

	sim::clear_log();
	int err = 0;
	map(dev[1], 2 * D, true, 0, &err);
	EXPECT_EQ(err, -EIO);
	EXPECT_EQ(logged(sim::LogLevel::info, "ovrix: mapping the data buffer"), on)
		<< "the refusal of a writable request comes after it";
}

INSTANTIATE_TEST_SUITE_P(, ControlMmapVerbose, ::testing::Bool(),
			 [](const auto& info) { return info.param ? "On" : "Off"; });

} // namespace
