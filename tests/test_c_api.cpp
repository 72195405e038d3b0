// The C interface: a capture over the kernel model read in place and
// decoded, a capture file read in batches, and bad arguments, cut files and
// corrupt records each answered with an error, never a crash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "consumer/c_api_internal.h"
#include "consumer/capture_file.h"
#include "ovrix/consumer.h"
#include "ovrix/event_ids.h"
#include "platform/sim/sim.h"
#include "tests/event_bytes.h"
#include "tools/sim/sim_device.h"

namespace {

using namespace ovrix_test;

// Drives the C calls as an outside program would: open a capture from the simulated device or from
// a file, read batches of events, decode their parameters, ask for a ring's status and close.
// CApiFile writes a small two-CPU file before each of its tests, which then read it whole, cut it
// short or patch a byte at an offset found with the C++ reader. params_of is the shared decoding
// loop and needs the capture still open. The last test scans the text of the public header instead
// of calling it.
constexpr int kGetuid = 174;

// Holds copies in its own strings, because ovrix_param is filled again by the next decode and its
// text is then overwritten.
struct Decoded {
	std::string name;
	uint32_t kind;
	int64_t i;
	uint64_t u;
	std::string text;
	std::string bytes;
};

// Every parameter of the event, through the C calls.
std::vector<Decoded> params_of(ovrix_capture* c, const ovrix_event& ev)
{
	std::vector<Decoded> out;
	ovrix_param p;
	// k lives outside the loop so that the check after it can ask for the very index that stopped
	// it.
	uint32_t k = 0;
	for (; ovrix_decode_param(c, &ev, k, &p) == 0; ++k)
		out.push_back({p.name, p.kind, p.int_value, p.uint_value, p.text,
			       std::string(reinterpret_cast<const char*>(p.bytes), p.bytes_len)});
	// The loop ends on any nonzero result, so this tells a normal end from a failure: -ENOENT
	// means the index is past the last parameter, while a record that does not parse would give
	// -EINVAL.
	EXPECT_EQ(ovrix_decode_param(c, &ev, k, &p), -ENOENT);
	return out;
}

TEST(CApiDevices, EventsOfEveryCpuReadInPlaceDecodedAndCounted)
{
	sim::boot({4, 4});
	sim::ModuleParams params;
	params.g_buffer_bytes_dim = "16384";
	ASSERT_EQ(sim::load_module(params), 0);
	sim::set_current(sim::new_task(100, 100, "consumer"));
	{
		// The inner scope destroys the device before the module is unloaded below.
		ovrix::tools::SimDevice device;
		ovrix_capture* c = nullptr;
		ASSERT_EQ(ovrix_capture_from_device(&c, device, nullptr, 0), 0) << ovrix_open_error();
		ASSERT_EQ(ovrix_ring_count(c), 4u);
		// With getuid as the one enabled call and SYS_EXIT as the one enabled tracepoint, each
		// worker's call yields a single event, the exit, which is why two calls give a batch of
		// two.
		EXPECT_EQ(ovrix_enable_syscall(c, kGetuid), 0);
		EXPECT_EQ(ovrix_enable_tracepoint(c, SYS_EXIT), 0);
		EXPECT_EQ(ovrix_set_snaplen(c, 256), 0);
		EXPECT_EQ(ovrix_set_sampling(c, 3), -EINVAL) << "not a power of two";
		EXPECT_NE(std::string(ovrix_error(c)).find("setting the sampling: EINVAL"), std::string::npos)
			<< ovrix_error(c);
		// The two refused settings must leave the earlier ones in force, since the reads below
		// still expect the getuid events.
		EXPECT_EQ(ovrix_enable_tracepoint(c, 99), -EINVAL);

		// CPUs 1 and 3 of the four are used, so rings 0 and 2 stay empty and the reader has to
		// pass over them.
		for (unsigned cpu : {1u, 3u}) {
			std::thread t([cpu] {
				sim::run_on_cpu(cpu);
				sim::set_current(sim::new_task(int32_t(200 + cpu), int32_t(200 + cpu), "worker"));
				uint64_t args[6] = {};
				// The call's return value becomes the event's uid parameter: on CPU 3 it is 1003,
				// from a task whose tid is 203. Each value names its CPU, so an event credited to
				// the wrong ring would show.
				sim::syscall(kGetuid, args, 1000 + cpu);
			});
			// Joining before the next worker starts fixes the order of the two events, and with it
			// the expected CPU list of 1, then 3.
			t.join();
		}
		const ovrix_event* ev = nullptr;
		long n = ovrix_read_batch(c, &ev, 16);
		ASSERT_EQ(n, 2);
		std::vector<unsigned> cpus;
		for (long i = 0; i < n; ++i) {
			cpus.push_back(ev[i].cpu);
			EXPECT_EQ(ev[i].type, PPME_GETUID_X);
			EXPECT_EQ(std::string(ovrix_event_name(ev[i].type)), "getuid");
			EXPECT_EQ(ev[i].tid, int64_t(200 + ev[i].cpu));
			auto p = params_of(c, ev[i]);
			ASSERT_EQ(p.size(), 1u);
			EXPECT_EQ(p[0].name, "uid");
			EXPECT_EQ(p[0].kind, uint32_t(OVRIX_VALUE_UINT));
			EXPECT_EQ(p[0].u, 1000u + ev[i].cpu);
			EXPECT_EQ(p[0].text, std::to_string(1000 + ev[i].cpu));
		}
		EXPECT_EQ(cpus, (std::vector<unsigned>{1, 3}));
		// Both events were consumed by the first batch, and a ring with nothing new gives 0, not
		// an error.
		EXPECT_EQ(ovrix_read_batch(c, &ev, 16), 0);
		ovrix_ring_status s;
		ASSERT_EQ(ovrix_get_ring_status(c, 1, &s), 0);
		EXPECT_EQ(s.cpu, 1u);
		EXPECT_EQ(s.events_read, 1u);
		EXPECT_EQ(s.counters.events_seen, 1u);
		EXPECT_EQ(s.malformed, 0u);
		EXPECT_STREQ(s.error, "");
		// The rings are numbered 0 to 3, so 4 is the first index out of range.
		EXPECT_EQ(ovrix_get_ring_status(c, 4, &s), -EINVAL);
		ovrix_close(c);
		// Closing the capture has to release each file it opened on the device; the device object
		// is still alive here to be asked.
		EXPECT_EQ(device.open_files(), 0u);
	}
	EXPECT_EQ(sim::unload_module(), 0);
	sim::set_current(nullptr);
}

// Gives each test its own file: one event on CPU 0, two on CPU 1, counters for CPU 1 alone, and
// the end. The tests rely on these positions and on the events' exact bytes.
class CApiFile : public ::testing::Test {
protected:
	void SetUp() override
	{
		char name[] = "/tmp/ovrix-capi-XXXXXX";
		// mkstemp fills in the X's and creates the file. The descriptor is closed at once because
		// the writer opens the file again by its path.
		int fd = mkstemp(name);
		ASSERT_GE(fd, 0);
		::close(fd);
		path = name;
		ovrix::CaptureFileInfo info;
		info.cpus = 2;
		auto w = ovrix::CaptureFileWriter::create(path, info);
		ASSERT_TRUE(w);
		// openat's enter: dirfd, name, flags O_RDWR|O_CREAT, mode 0644.
		events = {
			{0, event_frame(PPME_OPENAT_2_E, {s64p(-100), cstr("/tmp/f"), u32p(0x3 | 0x4), u32p(0644)}, 5, 9)},
			{1, event_frame(PPME_WRITE_X, {s64p(2), text("hi")}, 6, 9)},
			{1, event_frame(PPME_CLOSE_X, {s64p(-9)}, 7, 10)},
		};
		// One flush per event: a cut in the last leaves the two before it.
		for (const auto& [cpu, bytes] : events) {
			ASSERT_EQ((*w)->write_events(cpu, bytes), 0);
			ASSERT_EQ((*w)->flush(), 0);
		}
		ring_info counters{};
		counters.events_seen = 4;
		counters.drops_page_fault = 1;
		// The last argument is the number of events read from the ring, here the two that CPU 1
		// has in the file. It is separate from events_seen, which is 4.
		ASSERT_EQ((*w)->write_counters(1, counters, 2), 0);
		// finish writes the end of the capture; a file without it is reported as incomplete when
		// read.
		ASSERT_EQ((*w)->finish(), 0);
	}
	void TearDown() override { ::unlink(path.c_str()); }

	std::string path;
	// Kept in the order written, so that tests can compare bytes and work out offsets from an
	// event's size.
	std::vector<std::pair<unsigned, Blob>> events;
};

TEST_F(CApiFile, BatchesDecodedParametersWithNamesAndTheCounters)
{
	ovrix_capture* c = nullptr;
	ASSERT_EQ(ovrix_open_file(&c, path.c_str()), 0) << ovrix_open_error();
	EXPECT_EQ(ovrix_ring_count(c), 2u);
	EXPECT_EQ(ovrix_enable_all_syscalls(c), -EOPNOTSUPP);
	EXPECT_STREQ(ovrix_error(c), "a capture file has no settings");
	const ovrix_event* ev = nullptr;
	// The file has three events, so batches of at most two come back as 2, 1 and then 0.
	ASSERT_EQ(ovrix_read_batch(c, &ev, 2), 2);
	EXPECT_EQ(ev[0].cpu, 0u);
	EXPECT_EQ(ev[0].len, events[0].second.size());
	// The record's bytes are the event exactly as it was written, header included.
	EXPECT_EQ(std::memcmp(ev[0].bytes, events[0].second.data(), ev[0].len), 0);
	auto open = params_of(c, ev[0]);
	ASSERT_EQ(open.size(), 4u);
	EXPECT_EQ(open[0].name, "dirfd");
	EXPECT_EQ(open[0].kind, uint32_t(OVRIX_VALUE_INT));
	EXPECT_EQ(open[0].i, -100);
	EXPECT_EQ(open[1].name, "name");
	EXPECT_EQ(open[1].kind, uint32_t(OVRIX_VALUE_TEXT));
	EXPECT_EQ(open[1].bytes, "/tmp/f") << "a text's bytes end before its NUL";
	EXPECT_EQ(open[2].name, "flags");
	// The number keeps the raw bits, 0x3 | 0x4 = 7, while the text spells out the flag names.
	EXPECT_EQ(open[2].u, 7u);
	EXPECT_NE(open[2].text.find("O_CREAT"), std::string::npos) << open[2].text;
	EXPECT_NE(open[2].text.find("O_RDWR"), std::string::npos) << open[2].text;
	EXPECT_EQ(open[3].text, "0644");
	auto write = params_of(c, ev[1]);
	// The count comes from the event itself: this write event was built with two parameters, so
	// two are decoded.
	ASSERT_EQ(write.size(), 2u);
	EXPECT_EQ(write[1].kind, uint32_t(OVRIX_VALUE_BYTES));
	// Data is given as bytes with a length, unlike the name above, whose kind is text.
	EXPECT_EQ(write[1].bytes, "hi");

	ASSERT_EQ(ovrix_read_batch(c, &ev, 2), 1);
	EXPECT_EQ(params_of(c, ev[0])[0].i, -9);
	EXPECT_EQ(ovrix_read_batch(c, &ev, 2), 0);
	ovrix_ring_status s;
	ASSERT_EQ(ovrix_get_ring_status(c, 1, &s), 0);
	EXPECT_EQ(s.events_read, 2u);
	EXPECT_EQ(s.counters.events_seen, 4u);
	EXPECT_EQ(s.counters.drops_page_fault, 1u);
	EXPECT_EQ(s.malformed, 0u);
	EXPECT_STREQ(s.error, "") << "a file read to its end is sound";
	ovrix_close(c);
}

TEST_F(CApiFile, CutFilesCorruptRecordsAndBadArgumentsAreErrors)
{
	// A file cut in its last event: the whole events, then the error once,
	// then the end.
	{
		std::string why;
		auto r = ovrix::CaptureFileReader::open(path, &why);
		ASSERT_TRUE(r) << why;
		ovrix::FileEvent fe;
		uint64_t third = 0;
		// Each pass overwrites the offset, so the loop leaves that of the last event, the third.
		while ((*r)->next(&fe))
			third = fe.offset;
		std::ifstream in(path, std::ios::binary);
		// The whole file has to be in memory before the next statement, which empties it on
		// opening. What goes back ends 10 bytes into the third event, inside its header.
		Blob bytes((std::istreambuf_iterator<char>(in)), {});
		std::ofstream(path, std::ios::trunc | std::ios::binary)
			.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(third + 10));
	}
	ovrix_capture* c = nullptr;
	ASSERT_EQ(ovrix_open_file(&c, path.c_str()), 0) << ovrix_open_error();
	const ovrix_event* ev = nullptr;
	// Asking for 100 returns the two whole events without the error; the fault is held back for
	// the next call so that no good event is lost with it.
	EXPECT_EQ(ovrix_read_batch(c, &ev, 100), 2);
	EXPECT_EQ(ovrix_read_batch(c, &ev, 100), -EIO) << "a cut file is no good end";
	EXPECT_NE(std::string(ovrix_error(c)).find("truncated"), std::string::npos) << ovrix_error(c);
	EXPECT_EQ(ovrix_read_batch(c, &ev, 100), 0) << "the error comes once";
	ovrix_ring_status s;
	// The fault is found in ring 0's status although the event that was cut belonged to CPU 1.
	ASSERT_EQ(ovrix_get_ring_status(c, 0, &s), 0);
	EXPECT_EQ(s.malformed, 1u);
	EXPECT_NE(std::string(s.error).find("truncated"), std::string::npos);

	// A record that does not describe a sound event is refused.
	Blob frame = events[1].second;
	ovrix_event forged{};
	forged.bytes = frame.data();
	forged.len = uint32_t(frame.size());
	forged.nparams = 2;
	forged.type = PPME_WRITE_X;
	ovrix_param p;
	// The unaltered record decodes first, which shows that the refusals below come from the one
	// field changed before each.
	EXPECT_EQ(ovrix_decode_param(c, &forged, 0, &p), 0);
	forged.len = 20; // shorter than its header
	EXPECT_EQ(ovrix_decode_param(c, &forged, 0, &p), -EINVAL);
	EXPECT_NE(std::string(ovrix_error(c)).find("the event does not parse"), std::string::npos);
	forged.bytes = nullptr;
	EXPECT_EQ(ovrix_decode_param(c, &forged, 0, &p), -EINVAL);
	EXPECT_EQ(ovrix_decode_param(c, nullptr, 0, &p), -EINVAL);
	EXPECT_EQ(ovrix_read_batch(c, nullptr, 1), -EINVAL);
	ovrix_close(c);

	EXPECT_EQ(ovrix_open_file(nullptr, path.c_str()), -EINVAL);
	EXPECT_EQ(ovrix_open_file(&c, "/nonexistent/f"), -ENOENT);
	EXPECT_NE(std::string(ovrix_open_error()).find("/nonexistent/f"), std::string::npos);
	// c still held the closed capture's pointer before this call, so a null here proves that a
	// failed open clears it.
	EXPECT_EQ(c, nullptr);
	std::ofstream(path, std::ios::trunc) << "not a capture";
	EXPECT_EQ(ovrix_open_file(&c, path.c_str()), -EINVAL);
	EXPECT_NE(std::string(ovrix_open_error()).find("not a capture file"), std::string::npos);
	// Calls on a null capture answer with a neutral value: no rings, an empty message, and a close
	// that does nothing.
	EXPECT_EQ(ovrix_ring_count(nullptr), 0u);
	EXPECT_STREQ(ovrix_error(nullptr), "");
	EXPECT_STREQ(ovrix_strerror(-22), "EINVAL (Invalid argument)");
	ovrix_close(nullptr);
}

TEST_F(CApiFile, ACorruptBlockIsReturnedOnceAndTheReadingGoesOn)
{
	// Flip a byte inside the second event's block (its data "hi").
	std::string why;
	uint64_t second = 0;
	{
		auto r = ovrix::CaptureFileReader::open(path, &why);
		ASSERT_TRUE(r) << why;
		ovrix::FileEvent fe;
		// Stops after two events, leaving the offset of the second one.
		for (int i = 0; i < 2 && (*r)->next(&fe); ++i)
			second = fe.offset;
	}
	std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
	// The offset plus the size minus one is the event's last byte, so \"hi\" becomes \"h!\". The
	// lengths stay right and the checksum alone can reveal the change.
	f.seekp(std::streamoff(second + events[1].second.size() - 1));
	f.put('!');
	// Closing flushes the changed byte to the file before the capture is opened on it.
	f.close();
	ovrix_capture* c = nullptr;
	ASSERT_EQ(ovrix_open_file(&c, path.c_str()), 0) << ovrix_open_error();
	const ovrix_event* ev = nullptr;
	// The batch ends ahead of the corrupt block. Each event was flushed into a block of its own,
	// so one event is lost and the third is still readable.
	ASSERT_EQ(ovrix_read_batch(c, &ev, 100), 1);
	EXPECT_EQ(ev[0].type, PPME_OPENAT_2_E);
	EXPECT_EQ(ovrix_read_batch(c, &ev, 100), -EBADMSG);
	EXPECT_NE(std::string(ovrix_error(c)).find("checksum does not match"), std::string::npos) << ovrix_error(c);
	ASSERT_EQ(ovrix_read_batch(c, &ev, 100), 1) << "the block after the corrupt one";
	EXPECT_EQ(ev[0].type, PPME_CLOSE_X);
	EXPECT_EQ(ovrix_read_batch(c, &ev, 100), 0);
	ovrix_close(c);
}

TEST_F(CApiFile, ParametersByNameTextsTheCallerOwnsDirectionsAndCategories)
{
	ovrix_capture* c = nullptr;
	ASSERT_EQ(ovrix_open_file(&c, path.c_str()), 0) << ovrix_open_error();
	const ovrix_event* ev = nullptr;
	ASSERT_EQ(ovrix_read_batch(c, &ev, 3), 3);
	ovrix_param p;
	// The result is the parameter's index, 1 for name, after dirfd at 0.
	EXPECT_EQ(ovrix_find_param(c, &ev[0], "name", &p), 1);
	EXPECT_STREQ(p.text, "/tmp/f");
	EXPECT_EQ(ovrix_find_param(c, &ev[0], "nonesuch", &p), -ENOENT);
	EXPECT_NE(std::string(ovrix_error(c)).find("no parameter named nonesuch"), std::string::npos);

	// A text copied out stays when the next decode overwrites p.text.
	char name[64];
	EXPECT_EQ(ovrix_param_text(c, &ev[0], 1, name, sizeof(name)), 6);
	// Decodes another event into p, so that the comparison after it proves name to be an
	// independent copy.
	ASSERT_EQ(ovrix_decode_param(c, &ev[2], 0, &p), 0);
	EXPECT_STREQ(name, "/tmp/f");
	char small[4];
	// Four bytes hold \"/tm\" and the NUL. A result of 6, not below the buffer's size, is how a
	// caller learns that the text was cut.
	EXPECT_EQ(ovrix_param_text(c, &ev[0], 1, small, sizeof(small)), 6) << "the whole length, as snprintf";
	EXPECT_STREQ(small, "/tm");
	// A null buffer of size 0 is a way to ask for the length; a null buffer with a size, as two
	// lines further down, is an error.
	EXPECT_EQ(ovrix_param_text(c, &ev[0], 1, nullptr, 0), 6);
	EXPECT_EQ(ovrix_param_text(c, &ev[0], 9, name, sizeof(name)), -ENOENT);
	EXPECT_EQ(ovrix_param_text(c, &ev[0], 1, nullptr, 8), -EINVAL);

	const struct {
		uint16_t type;
		int direction;
		const char* source;
		const char* cls;
	} types[] = {
		{PPME_OPENAT_2_E, OVRIX_DIRECTION_ENTER, "syscall", "file"},
		{PPME_WRITE_X, OVRIX_DIRECTION_EXIT, "syscall", "io_write"},
		{PPME_CLOSE_X, OVRIX_DIRECTION_EXIT, "syscall", "io_other"},
	};
	for (const auto& t : types) {
		EXPECT_EQ(ovrix_event_direction(t.type), t.direction) << t.type;
		EXPECT_STREQ(ovrix_category_source_name(ovrix_event_category(t.type)), t.source) << t.type;
		EXPECT_STREQ(ovrix_category_class_name(ovrix_event_category(t.type)), t.cls) << t.type;
	}
	// PPM_EVENT_MAX is the first number past the event types, so the direction is an error and the
	// category 0.
	EXPECT_EQ(ovrix_event_direction(PPM_EVENT_MAX), -EINVAL);
	EXPECT_EQ(ovrix_event_category(PPM_EVENT_MAX), 0u);
	// An unknown class gives an empty string, not a null pointer, so the result can be printed as
	// it is.
	EXPECT_STREQ(ovrix_category_class_name(0xffff), "");
	ovrix_close(c);
}

TEST(CApiFileHostile, AHeaderAskingForEveryCpuIsRefusedNotAllocated)
{
	// 80 bytes whose header says 2^32 - 1 CPUs: refused with a message.
	Blob bytes(80, 0);
	std::memcpy(bytes.data(), ovrix::kCaptureFileMagic, 8);
	// Major version 1 with the minor left at 0. A header of format 1.0 carries no checksum, so the
	// reader gets as far as the CPU count.
	bytes[8] = 1;
	bytes[12] = 64;
	// The CPU count is the four bytes at offset 40; all ones make 4294967295.
	std::memset(&bytes[40], 0xff, 4);
	char name[] = "/tmp/ovrix-capi-hostile-XXXXXX";
	int fd = mkstemp(name);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
	::close(fd);
	ovrix_capture* c = nullptr;
	EXPECT_EQ(ovrix_open_file(&c, name), -EINVAL);
	EXPECT_NE(std::string(ovrix_open_error()).find("a capture of 4294967295 CPUs"), std::string::npos)
		<< ovrix_open_error();
	EXPECT_EQ(c, nullptr);
	::unlink(name);
}

TEST(CApiMachine, ACapturesMachineAndItsCallNames)
{
	// A file names its machine in the header; the model's devices are AArch64.
	for (ovrix::machine m : {ovrix::machine::x86_64, ovrix::machine::aarch64}) {
		char name[] = "/tmp/ovrix-capi-machine-XXXXXX";
		int fd = mkstemp(name);
		ASSERT_GE(fd, 0);
		::close(fd);
		ovrix::CaptureFileInfo info;
		info.cpus = 1;
		info.events_machine = m;
		auto w = ovrix::CaptureFileWriter::create(name, info);
		ASSERT_TRUE(w);
		// A capture without events or counters is still complete, and its header is enough to tell
		// the machine.
		ASSERT_EQ((*w)->finish(), 0);
		ovrix_capture* c = nullptr;
		ASSERT_EQ(ovrix_open_file(&c, name), 0) << ovrix_open_error();
		EXPECT_EQ(ovrix_capture_machine(c), uint32_t(m));
		ovrix_close(c);
		::unlink(name);
	}
	sim::boot({1, 1});
	ASSERT_EQ(sim::load_module({}), 0);
	sim::set_current(sim::new_task(100, 100, "consumer"));
	{
		ovrix::tools::SimDevice device;
		ovrix_capture* c = nullptr;
		ASSERT_EQ(ovrix_capture_from_device(&c, device, nullptr, 0), 0) << ovrix_open_error();
		// The machine numbers are those of the ELF header, where 183 is AArch64 and 62, used in
		// the table below, is x86-64.
		EXPECT_EQ(ovrix_capture_machine(c), 183u);
		ovrix_close(c);
	}
	EXPECT_EQ(sim::unload_module(), 0);
	EXPECT_EQ(ovrix_capture_machine(nullptr), 0u);

	const struct {
		uint32_t machine, nr;
		const char* name;
	} cases[] = {
		{62, 218, "set_tid_address"}, {183, 96, "set_tid_address"}, {62, 2, "open"},  {183, 2, "io_submit"},
		{62, 511, ""},                {183, 244, ""},               {40, 2, ""},      {0, 96, ""},
		{62, 0x40000000u, ""},
	};
	// The same number means different calls on each machine: 2 is open on 62 but io_submit on 183.
	// An unknown machine, a gap in the table or a number past its end gives an empty string.
	for (const auto& c : cases)
		EXPECT_STREQ(ovrix_syscall_name(c.machine, c.nr), c.name) << c.machine << " " << c.nr;
}

TEST(CApiHeader, EveryNameTheConsumerHeaderAddsIsPrefixed)
{
	std::ifstream in(OVRIX_SOURCE_DIR "/include/ovrix/consumer.h");
	std::string text((std::istreambuf_iterator<char>(in)), {});
	// Declared names: macros, tags, enumerators, functions, typedefs.
	std::vector<std::string> unprefixed;
	// rfind with position 0 can match at the very start alone, so this is a test for the prefix.
	auto prefixed = [](const std::string& n) { return n.rfind("ovrix_", 0) == 0 || n.rfind("OVRIX_", 0) == 0; };
	std::istringstream lines(text);
	std::string line;
	// Both flags carry over from line to line, as enums and comments span several.
	bool in_enum = false;
	bool in_comment = false;
	while (std::getline(lines, line)) {
		if (in_comment) {
			in_comment = line.find("*/") == std::string::npos;
			continue;
		}
		if (line.rfind("/*", 0) == 0 || line.rfind(" *", 0) == 0) {
			// A comment closed on its own line leaves the flag false, so the next line is scanned
			// again.
			in_comment = line.find("*/") == std::string::npos;
			continue;
		}
		std::istringstream words(line);
		std::string first, second;
		words >> first >> second;
		auto name_of = [](std::string w) {
			// Cuts at the first punctuation: an enumerator written as NAME=1, gives NAME. A word
			// with none of these characters is kept whole.
			size_t end = w.find_first_of("({;, =");
			return w.substr(0, end);
		};
		if (first == "#define" && second != "OVRIX_CONSUMER_H")
			unprefixed.push_back(name_of(second));
		else if ((first == "struct" || first == "enum" || first == "typedef") && !second.empty())
			unprefixed.push_back(name_of(second));
		else if (first == "OVRIX_C_API") {
			// The function's name lies between the opening parenthesis and the last space or star
			// before it, so a pointer return type is not taken into the name.
			size_t paren = line.find('(');
			size_t start = line.find_last_of(" *", paren) + 1;
			unprefixed.push_back(line.substr(start, paren - start));
		} else if (in_enum && !first.empty() && first != "}" && first != "};")
			unprefixed.push_back(name_of(first));
		// Set after the names are collected, so the line that opens the enum is not itself read as
		// an enumerator.
		if (first == "enum")
			in_enum = true;
		if (first.rfind("}", 0) == 0)
			in_enum = false;
	}
	// The second word of a typedef or struct line can be a type or a brace and not a declared
	// name; those are dropped, and ring_info is allowed without the prefix.
	std::erase_if(unprefixed, [&](const std::string& n) { return n.empty() || prefixed(n) || n == "{" ||
		n == "ring_info" || n == "struct" || n == "const" || n == "uint32_t" || n == "uint64_t"; });
	EXPECT_TRUE(unprefixed.empty()) << "unprefixed: " << ::testing::PrintToString(unprefixed);
}

} // namespace
