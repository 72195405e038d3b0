// Cost of printing events as the live dump prints them (decode, format into
// the batch's lines, one write of the batch to a stream), per event, against copying the same events' bytes to the
// same stream in the same run.
//
// The events are a mix a shell command makes: a generic system call exit, an
// openat exit with its path and flags, a failed openat, and a read exit with
// 80 bytes of payload, built as the module lays them out in a ring. Every
// iteration prints kBatch of them to /dev/null:
//
//   BM_print_baseline  each event's bytes written to the stream as they are;
//   BM_print_text      decoded and printed as text lines;
//   BM_print_json      decoded and printed as JSON lines.
#include <benchmark/benchmark.h>

#include <fstream>
#include <vector>

#include "consumer/decode.h"
#include "consumer/format.h"
#include "consumer/ring_reader.h"
#include "ovrix/event_ids.h"
#include "tests/event_bytes.h"

namespace {

using namespace ovrix_test;

constexpr size_t kBatch = 1024;

Blob frame(uint16_t type, const std::vector<Blob>& params, uint64_t ts, int64_t tid)
{
	uint32_t len = EVENT_HEADER_SIZE + 2 * uint32_t(params.size());
	for (const Blob& p : params)
		len += uint32_t(p.size());
	Blob b = cat({le(ts), le(tid), le(len), le(type), le(uint32_t(params.size()))});
	for (const Blob& p : params) {
		Blob l = le(uint16_t(p.size()));
		b.insert(b.end(), l.begin(), l.end());
	}
	for (const Blob& p : params)
		b.insert(b.end(), p.begin(), p.end());
	return b;
}

// kBatch events of the mix, back to back, with rising timestamps.
struct Events {
	Events()
	{
		uint64_t ts = 1766260000123456789ull;
		for (size_t i = 0; i < kBatch; ++i, ts += 1000) {
			Blob b;
			switch (i % 4) {
			case 0: // getpid through the generic event
				b = frame(PPME_SYSCALL_X, {le(uint16_t(0)), le(uint16_t(172))}, ts, 40);
				break;
			case 1:
				b = frame(PPME_OPENAT_2_X,
					  {le(int64_t(3)), le(int64_t(-100)), cstr("/etc/passwd"), le(uint32_t(0x1001)),
					   le(uint32_t(0)), le(uint32_t(0x801)), le(uint64_t(1234))},
					  ts, 40);
				break;
			case 2:
				b = frame(PPME_OPENAT_2_X,
					  {le(int64_t(-2)), le(int64_t(-100)), cstr("/nonexistent"), le(uint32_t(0x1001)),
					   le(uint32_t(0)), le(uint32_t(0)), le(uint64_t(0))},
					  ts, 40);
				break;
			default:
				b = frame(PPME_READ_X, {le(int64_t(80)), pattern(80, uint8_t(i)), le(int64_t(3)), le(uint32_t(4096))},
					  ts, 40);
				break;
			}
			offsets.push_back(bytes.size());
			bytes.insert(bytes.end(), b.begin(), b.end());
		}
		offsets.push_back(bytes.size());
		for (size_t i = 0; i < kBatch; ++i) {
			ovrix::EventView v;
			if (!v.parse(bytes.data() + offsets[i], uint32_t(offsets[i + 1] - offsets[i])))
				std::abort();
			views.push_back(v);
		}
	}
	Blob bytes;
	std::vector<size_t> offsets;
	std::vector<ovrix::EventView> views;
};

// Built before main, so that no benchmark counts the building.
const Events g_events;

const Events& events() { return g_events; }

void BM_print_baseline(benchmark::State& state)
{
	std::ofstream out("/dev/null");
	const Events& e = events();
	for (auto _ : state) {
		for (const ovrix::EventView& v : e.views)
			out.write(reinterpret_cast<const char*>(v.bytes()), v.size());
		out.flush();
	}
	state.SetItemsProcessed(int64_t(state.iterations() * kBatch));
}
BENCHMARK(BM_print_baseline);

// Every event of the batch formatted by `append` into one buffer, written
// once, as the dump loop does.
template <void (ovrix::EventPrinter::*append)(std::string&, unsigned, const ovrix::DecodedEvent&)>
void print_batches(benchmark::State& state)
{
	std::ofstream out("/dev/null");
	const Events& e = events();
	ovrix::EventPrinter printer;
	std::string lines;
	for (auto _ : state) {
		for (const ovrix::EventView& v : e.views)
			(printer.*append)(lines, 1, ovrix::decode_event(v));
		out.write(lines.data(), std::streamsize(lines.size()));
		out.flush();
		lines.clear();
	}
	state.SetItemsProcessed(int64_t(state.iterations() * kBatch));
}

void BM_print_text(benchmark::State& state) { print_batches<&ovrix::EventPrinter::append_text>(state); }
BENCHMARK(BM_print_text);

void BM_print_json(benchmark::State& state) { print_batches<&ovrix::EventPrinter::append_json>(state); }
BENCHMARK(BM_print_json);

} // namespace

BENCHMARK_MAIN();
