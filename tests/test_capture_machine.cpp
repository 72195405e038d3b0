// The machine of a capture file's events: the header names it, `ovrix read`
// names the generic events by that machine's calls on any host (in its
// lines and its summary), files from before the field are AArch64's, and a
// machine the reader does not know is refused with a message.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "consumer/capture_file.h"
#include "consumer/linux_device.h"
#include "ovrix/event_ids.h"
#include "tests/event_bytes.h"
#include "tools/read.h"
#include "tools/sim/sim_device.h"

namespace {

using namespace ovrix;
using namespace ovrix::tools;
using namespace ovrix_test;

// A generic exit event of native number `nr`.
Blob generic_exit(uint16_t nr, uint64_t ts)
{
	return event_frame(PPME_SYSCALL_X, {u16p(0), u16p(nr)}, ts, 40);
}

class CaptureMachineTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		char name[] = "/tmp/ovrix-machine-XXXXXX";
		int fd = mkstemp(name);
		ASSERT_GE(fd, 0);
		::close(fd);
		path = name;
	}
	void TearDown() override { ::unlink(path.c_str()); }

	// A file of the generic exits of `numbers`, recorded on `m`.
	void write_file(machine m, const std::vector<uint16_t>& numbers)
	{
		CaptureFileInfo info;
		info.cpus = 1;
		info.events_machine = m;
		auto w = CaptureFileWriter::create(path, info);
		ASSERT_TRUE(w);
		uint64_t ts = 1000;
		for (uint16_t nr : numbers)
			ASSERT_EQ((*w)->write_events(0, generic_exit(nr, ts++)), 0);
		ASSERT_EQ((*w)->finish(), 0);
	}

	Blob file_bytes()
	{
		std::ifstream in(path, std::ios::binary);
		return Blob(std::istreambuf_iterator<char>(in), {});
	}

	// Rewrites the header's minor version and machine field, checksum too.
	void rewrite_header(uint16_t minor, uint32_t elf_machine)
	{
		Blob b = file_bytes();
		capture_store<uint16_t>(&b[10], minor);
		capture_store<uint32_t>(&b[kCaptureHeaderMachineAt], elf_machine);
		capture_store<uint64_t>(&b[kCaptureHeaderChecksumAt], 0);
		capture_store<uint64_t>(&b[kCaptureHeaderChecksumAt],
		                        capture_header_checksum(std::span<const uint8_t>(b.data(), kCaptureFileHeaderBytes)));
		std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()),
		                                                               std::streamsize(b.size()));
	}

	int read(ReadOptions o, std::string* out, std::string* err)
	{
		o.path = path;
		std::ostringstream so, se;
		int status = run_read(o, so, se);
		*out = so.str();
		*err = se.str();
		return status;
	}

	std::string path;
};

bool has(const std::string& text, const std::string& part)
{
	return text.find(part) != std::string::npos;
}

TEST_F(CaptureMachineTest, TheWriterNamesTheMachineInTheHeader)
{
	const struct {
		machine m;
		uint32_t elf;
	} cases[] = {{machine::aarch64, 183}, {machine::x86_64, 62}};
	for (const auto& c : cases) {
		write_file(c.m, {2});
		Blob b = file_bytes();
		ASSERT_GE(b.size(), kCaptureFileHeaderBytes);
		EXPECT_EQ(capture_load<uint16_t>(&b[10]), kCaptureFormatMinor);
		EXPECT_EQ(capture_load<uint32_t>(&b[kCaptureHeaderMachineAt]), c.elf);
		std::string why;
		auto r = CaptureFileReader::open(path, &why);
		ASSERT_TRUE(r) << why;
		EXPECT_EQ((*r)->info().events_machine, c.m);
	}
}

TEST_F(CaptureMachineTest, GenericEventsAreNamedByTheFilesMachine)
{
	// The same numbers name other calls on each machine.
	const struct {
		machine m;
		std::vector<std::string> named, not_named;
	} cases[] = {
		{machine::x86_64, {"set_tid_address <", "arch_prctl <", "open <"}, {"request_key", "getgroups", "io_submit"}},
		{machine::aarch64, {"request_key <", "getgroups <", "io_submit <"}, {"set_tid_address", "arch_prctl"}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(std::string(machine_name(c.m)));
		write_file(c.m, {218, 158, 2});
		std::string out, err;
		ASSERT_EQ(read({}, &out, &err), 0) << err;
		for (const std::string& n : c.named)
			EXPECT_TRUE(has(out, n)) << n << " in\n" << out;
		for (const std::string& n : c.not_named)
			EXPECT_FALSE(has(out, n)) << n << " in\n" << out;

		ReadOptions summary;
		summary.summary = true;
		ASSERT_EQ(read(summary, &out, &err), 0) << err;
		EXPECT_TRUE(has(out, c.named[0].substr(0, c.named[0].size() - 2))) << out;
		EXPECT_FALSE(has(out, c.not_named[0])) << out;

		// A filter by a call's name keeps that machine's call.
		ReadOptions filtered;
		filtered.filters = {"event=" + c.named[1].substr(0, c.named[1].size() - 2)};
		ASSERT_EQ(read(filtered, &out, &err), 0) << err;
		EXPECT_TRUE(has(out, c.named[1])) << out;
		EXPECT_FALSE(has(out, c.named[0])) << out;
	}
}

TEST_F(CaptureMachineTest, FilesWithoutTheFieldAreAarch64s)
{
	// Minor 1 wrote the field as zero; so may a later writer that left it.
	for (uint16_t minor : {uint16_t(1), uint16_t(2)}) {
		SCOPED_TRACE(minor);
		write_file(machine::x86_64, {218});
		rewrite_header(minor, 0);
		std::string why;
		auto r = CaptureFileReader::open(path, &why);
		ASSERT_TRUE(r) << why;
		EXPECT_EQ((*r)->info().events_machine, machine::aarch64);
		std::string out, err;
		ASSERT_EQ(read({}, &out, &err), 0) << err;
		EXPECT_TRUE(has(out, "request_key <")) << out;
	}
	// The committed file of format 1.0.
	std::string why;
	auto r = CaptureFileReader::open(std::string(OVRIX_SOURCE_DIR) + "/tests/data/capture-format-1.0.ovrixcap", &why);
	ASSERT_TRUE(r) << why;
	EXPECT_EQ((*r)->info().format_minor, 0);
	EXPECT_EQ((*r)->info().events_machine, machine::aarch64);
}

TEST_F(CaptureMachineTest, AMachineTheReaderDoesNotKnowIsRefused)
{
	for (uint32_t elf : {3u, 40u, 243u, 0x10000u + 62u}) {
		SCOPED_TRACE(elf);
		write_file(machine::aarch64, {218});
		rewrite_header(2, elf);
		std::string why;
		EXPECT_FALSE(CaptureFileReader::open(path, &why));
		EXPECT_TRUE(has(why, "its events are of ELF machine " + std::to_string(elf))) << why;
		EXPECT_TRUE(has(why, "aarch64 (183) and x86_64 (62)")) << why;
		std::string out, err;
		EXPECT_EQ(read({}, &out, &err), 1);
		EXPECT_EQ(out, "");
		EXPECT_TRUE(has(err, "ELF machine " + std::to_string(elf))) << err;
	}
}

TEST(CaptureMachineDevices, TheModelIsAarch64sAndTheModuleTheBuildMachines)
{
	// dump decodes and writes the events as its device's machine recorded
	// them: the model on every host, the real module on the machine the
	// program was built for.
	SimDevice model;
	EXPECT_EQ(model.events_machine(), machine::aarch64);
	LinuxDevice module("/nonexistent-dev", "/nonexistent-sys");
	EXPECT_EQ(module.events_machine(), build_machine());
#if defined(__x86_64__)
	EXPECT_EQ(build_machine(), machine::x86_64);
#else
	EXPECT_EQ(build_machine(), machine::aarch64);
#endif
}

} // namespace
