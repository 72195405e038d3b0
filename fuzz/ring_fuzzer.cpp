// libFuzzer harness for the consumer library's reader and decoder: a ring
// whose ring_info page and data bytes come from the fuzzer (layout in
// ring_input.h), read the way a consumer reads it (RingReader over a double
// mapping, two snapshots of head, every event decoded and printed in both
// forms), read again in batches in place (the bulk path, every parameter
// walked by its cursor), the same bytes parsed as one frame held in a block
// of exactly their size, and fed whole to the capture file reader. The harness traps itself when the reader hands out an event
// outside the mapping or more bytes than lay before head, or stores a tail
// outside the ring; AddressSanitizer catches any read past either block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "consumer/capture_file.h"
#include "consumer/decode.h"
#include "consumer/format.h"
#include "consumer/ring_reader.h"
#include "fuzz/ring_input.h"

namespace {

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

void use(const ovrix::EventView& ev)
{
	ovrix::DecodedEvent decoded = ovrix::decode_event(ev);
	check(decoded.params.size() <= ev.nparams());
	for (const ovrix::Param& p : decoded.params)
		check(p.raw.data() >= ev.bytes() && p.raw.data() + p.raw.size() <= ev.bytes() + ev.size());
	std::string json = ovrix::format_json(0, decoded);
	std::string text = ovrix::format_text(0, decoded);
	check(!json.empty() && !text.empty());
}

// The input's ring as the module maps it, its ring_info, and a reader of it.
struct MappedRing {
	explicit MappedRing(const ovrix_fuzz::RingInput& r)
	    : D(r.ring_bytes), map(ovrix_fuzz::double_mapping(r)), map_end(map.get() + 2 * size_t(D)),
	      info(std::make_unique<ring_info>())
	{
		info->head = r.head;
		info->tail = r.tail;
	}
	const uint32_t D;
	std::unique_ptr<uint8_t[]> map;
	const uint8_t* map_end;
	std::unique_ptr<ring_info> info;
};

void read_ring(const ovrix_fuzz::RingInput& r)
{
	MappedRing m(r);
	const uint32_t D = m.D;
	const uint8_t* const map_end = m.map_end;
	const std::unique_ptr<uint8_t[]>& map = m.map;
	const std::unique_ptr<ring_info>& info = m.info;
	ovrix::RingReader reader(info.get(), map.get(), D);
	for (uint32_t snapshot : {r.head, r.second_head}) {
		info->head = snapshot;
		uint32_t unread = reader.refresh();
		check(unread < D || reader.malformed());
		ovrix::EventView ev;
		uint64_t read = 0;
		while (reader.next(&ev)) {
			check(ev.bytes() >= map.get() && ev.bytes() + ev.size() <= map_end);
			read += ev.size();
			check(read <= unread);
			use(ev);
		}
		reader.release();
		check(reader.malformed() == !reader.error().empty());
		check(info->tail < D || info->tail == r.tail);
	}
}

// The same ring read in batches of a few events, in place: every event and
// every parameter its cursor hands out lie within the mapping and the event.
void read_ring_in_batches(const ovrix_fuzz::RingInput& r)
{
	MappedRing m(r);
	const uint32_t D = m.D;
	const uint8_t* const map_end = m.map_end;
	const std::unique_ptr<uint8_t[]>& map = m.map;
	const std::unique_ptr<ring_info>& info = m.info;
	ovrix::RingReader reader(info.get(), map.get(), D);
	for (uint32_t snapshot : {r.head, r.second_head}) {
		info->head = snapshot;
		uint32_t unread = reader.refresh();
		uint64_t read = 0;
		ovrix::EventRef refs[5];
		for (size_t got; (got = reader.read(refs, std::size(refs), 3)) > 0;) {
			for (size_t i = 0; i < got; ++i) {
				const ovrix::EventRef& ev = refs[i];
				check(ev.cpu == 3 && ev.data >= map.get() && ev.data + ev.len <= map_end);
				read += ev.len;
				check(read <= unread);
				ovrix::ParamCursor cursor = ev.params();
				ovrix::ParamRef p;
				uint32_t n = 0;
				while (cursor.next(&p)) {
					check(p.data >= ev.data && p.data + p.len <= ev.data + ev.len);
					++n;
				}
				check(n <= ev.nparams);
				check(ovrix::decode_event(ev).params.size() <= ev.nparams);
			}
			if (got < std::size(refs))
				break;
		}
		reader.release();
		check(reader.malformed() == !reader.error().empty());
		check(info->tail < D || info->tail == r.tail);
	}
}

// The whole input as a capture file: every event handed out lies within
// the file's bytes, and a reading that stops says why.
void read_capture_file(const uint8_t* in, size_t n)
{
	std::vector<uint8_t> bytes(in, in + n);
	auto file = ovrix::CaptureFileReader::from_bytes(bytes, nullptr);
	if (!file)
		return;
	ovrix::FileEvent ev;
	while ((*file)->next(&ev)) {
		check(ev.offset + ev.view.size() <= n);
		use(ev.view);
	}
	check((*file)->complete() || !(*file)->error().empty());
}

// The ring's bytes as one frame held in a block of exactly their size.
void parse_frame(const ovrix_fuzz::RingInput& r)
{
	std::vector<uint8_t> frame(r.bytes, r.bytes + r.nbytes);
	ovrix::EventView ev;
	std::string why;
	if (ev.parse(frame.data(), uint32_t(frame.size()), &why)) {
		check(ev.size() <= frame.size());
		use(ev);
	} else {
		check(!why.empty());
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t n)
{
	ovrix_fuzz::RingInput r;
	if (!ovrix_fuzz::read_ring_input(in, n, &r) || r.nbytes > UINT32_MAX)
		return 0;
	read_ring(r);
	read_ring_in_batches(r);
	parse_frame(r);
	read_capture_file(in, n);
	return 0;
}
