// libFuzzer harness for the capture file reader and the C API's file path:
// the input is a capture file. The reader reads it to its end, past every
// fault it can read on from, and each event it hands out is decoded; then
// the same bytes are opened through ovrix_open_file (as a memfd) and read
// in batches of every size from 1 to 7, every parameter decoded, looked up
// by name and copied out. The harness traps when an event lies outside
// the reader's memory, when the C API returns more faults than the file
// has sections, anything but a count, -EBADMSG or -EIO, or anything but 0
// after its end; AddressSanitizer catches any read past a block.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "consumer/capture_file.h"
#include "consumer/decode.h"
#include "consumer/format.h"
#include "ovrix/consumer.h"

namespace {

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

void read_with_the_reader(const uint8_t* data, size_t size)
{
	auto r = ovrix::CaptureFileReader::from_bytes(std::vector<uint8_t>(data, data + size), nullptr);
	if (!r)
		return;
	ovrix::FileEvent ev;
	uint64_t events = 0;
	// Each false is a fault or the end; the faults can be no more than the
	// sections, and a section is at least 16 bytes.
	for (size_t stops = 0; stops <= size / 16 + 1; ++stops) {
		while ((*r)->next(&ev)) {
			++events;
			check(ev.offset + ev.view.size() <= size);
			ovrix::DecodedEvent d = ovrix::decode_event(ev.view);
			check(!ovrix::format_text(ev.cpu, d).empty());
		}
		if ((*r)->done())
			break;
	}
	check((*r)->done());
	check((*r)->events_read() == events);
}

void read_with_the_c_api(const uint8_t* data, size_t size)
{
	int fd = memfd_create("capture", MFD_CLOEXEC);
	if (fd < 0)
		return;
	if (size && ::write(fd, data, size) != ssize_t(size)) {
		::close(fd);
		return;
	}
	const std::string path = "/proc/self/fd/" + std::to_string(fd);
	ovrix_capture* c = nullptr;
	if (ovrix_open_file(&c, path.c_str()) == 0) {
		size_t faults = 0;
		const ovrix_event* ev = nullptr;
		for (size_t round = 0; round < size + 2; ++round) {
			long n = ovrix_read_batch(c, &ev, 1 + round % 7);
			if (n == 0) {
				check(ovrix_read_batch(c, &ev, 1) == 0);
				break;
			}
			if (n < 0) {
				check(n == -EBADMSG || n == -EIO);
				check(++faults <= size / 16 + 1);
				continue;
			}
			for (long i = 0; i < n; ++i) {
				ovrix_param p;
				char text[32];
				for (uint32_t k = 0; ovrix_decode_param(c, &ev[i], k, &p) == 0; ++k) {
					check(ovrix_param_text(c, &ev[i], k, text, sizeof(text)) >= 0);
					if (p.name[0])
						check(ovrix_find_param(c, &ev[i], p.name, &p) >= 0);
				}
				(void)ovrix_event_direction(ev[i].type);
				(void)ovrix_category_class_name(ovrix_event_category(ev[i].type));
			}
		}
		for (size_t k = 0; k < ovrix_ring_count(c); ++k) {
			ovrix_ring_status s;
			check(ovrix_get_ring_status(c, k, &s) == 0);
		}
		ovrix_close(c);
	}
	::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	read_with_the_reader(data, size);
	read_with_the_c_api(data, size);
	return 0;
}
