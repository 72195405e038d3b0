// Cost of reading events through the consumer library, per event, against
// the ring reader alone on the same events in the same run.
//
// The rings are real double mappings (a memfd's pages mapped twice back to
// back, as the module maps its buffer), served by a Device of this program,
// so that the reading side runs as over /dev/ovrix*. Their bytes are the
// events the module writes: a generic system call exit (34 bytes: header,
// two lengths, the call's ID and native number), taken once from the module
// running on the kernel model, repeated with rising timestamps until the
// ring is full to its last byte (one longer event closes the lap), so a
// reader can go round it forever. Every iteration publishes kChunk events
// per ring by moving head, as the module would, and reads until nothing is
// left:
//
//   BM_<name>_baseline  RingReader::drain on each ring (one EventView per
//                       event), what Capture::next was built on;
//   BM_read_batch       Capture::read_batch, views in place, ring order;
//   BM_read_batch_time  the same merged by timestamp;
//   BM_next             Capture::next, one event at a time by timestamp;
//   *_params            every parameter of every event walked as well.
//
// Each reader touches every event it reads (timestamp, type, length; the
// parameters in *_params), and each benchmark checks that the events read
// equal the events published; a shortfall fails it.
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "capture/probes.h"
#include "consumer/capture.h"
#include "consumer/device.h"
#include "consumer/ring_reader.h"
#include "ovrix/event_ids.h"
#include "ovrix/ovrix.h"
#include "port/kernel.h"
#include "platform/sim/sim.h"

namespace {

constexpr uint32_t kRingBytes = 8u << 20; // the module's default ring size
constexpr size_t kChunk = 4096;            // events published per ring and iteration

// One generic exit event as the module writes it, from the kernel model.
std::vector<uint8_t> module_generic_exit()
{
	sim::boot({1, 1});
	sim::load_module();
	file* f = nullptr;
	sim::open_device("ovrix0", &f);
	void* info = nullptr;
	void* data = nullptr;
	sim::mmap_file(f, PAGE_SIZE, true, 0, &info);
	sim::mmap_file(f, 2 * size_t(kRingBytes), false, 0, &data);
	sim::ioctl(f, PPM_IOCTL_ENABLE_SYSCALL, 0);
	sim::ioctl(f, PPM_IOCTL_ENABLE_TP, SYS_EXIT);
	const uint64_t none[6] = {};
	pt_regs regs = sim::syscall_exit_regs(0, none, 0);
	syscall_exit_probe(nullptr, &regs, 0);
	std::vector<uint8_t> event;
	ovrix::RingReader reader(static_cast<ring_info*>(info), static_cast<const uint8_t*>(data), kRingBytes);
	reader.drain([&](const ovrix::EventView& ev) { event.assign(ev.bytes(), ev.bytes() + ev.size()); });
	sim::munmap_file(data);
	sim::munmap_file(info);
	sim::close_file(f);
	sim::unload_module();
	return event;
}

const std::vector<uint8_t>& template_event()
{
	static const std::vector<uint8_t> event = module_generic_exit();
	return event;
}

template <typename T>
void put(uint8_t* p, T v)
{
	std::memcpy(p, &v, sizeof(v));
}

// One CPU's ring: a memfd of D bytes, a writable view for filling it, and
// the event boundaries of its one lap.
struct MemoryRing {
	int fd = -1;
	uint8_t* fill = nullptr;
	ring_info* info = nullptr; // the mapping handed to the consumer, once made
	std::vector<uint32_t> starts;
	size_t published = 0; // index (in starts) of the event at head

	explicit MemoryRing(unsigned cpu)
	{
		fd = memfd_create("ovrix-bench-ring", MFD_CLOEXEC);
		if (fd < 0 || ftruncate(fd, kRingBytes) != 0)
			abort();
		fill = static_cast<uint8_t*>(::mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
		if (fill == MAP_FAILED)
			abort();
		const std::vector<uint8_t>& ev = template_event();
		const uint32_t n = uint32_t(ev.size());
		uint32_t pos = 0;
		uint64_t ts = 1766300000000000000ull + cpu;
		while (kRingBytes - pos >= 2 * n) {
			starts.push_back(pos);
			std::memcpy(fill + pos, ev.data(), n);
			put(fill + pos + offsetof(event_header, ts), ts);
			ts += 8;
			pos += n;
		}
		// The lap's last event takes the rest: the same header, the second
		// parameter as long as it must be.
		uint32_t rest = kRingBytes - pos;
		starts.push_back(pos);
		std::memset(fill + pos, 0, rest);
		std::memcpy(fill + pos, ev.data(), EVENT_HEADER_SIZE + 4 + 2);
		put(fill + pos + offsetof(event_header, ts), ts);
		put(fill + pos + offsetof(event_header, len), rest);
		put(fill + pos + EVENT_HEADER_SIZE + 2, uint16_t(rest - EVENT_HEADER_SIZE - 4 - 2));
	}
	~MemoryRing()
	{
		::munmap(fill, kRingBytes);
		::close(fd);
	}

	// Moves head on by `events` events, as the module's commits would.
	void publish(size_t events)
	{
		published = (published + events) % starts.size();
		__atomic_store_n(&info->head, starts[published], __ATOMIC_RELEASE);
	}
};

// The rings of `cpus` CPUs, mapped as the module maps them.
class MemoryDevice : public ovrix::Device {
public:
	explicit MemoryDevice(unsigned cpus)
	{
		for (unsigned c = 0; c < cpus; ++c)
			rings.push_back(std::make_unique<MemoryRing>(c));
	}

	int open(unsigned cpu) override { return cpu < rings.size() ? int(cpu) : -ENOENT; }
	ovrix::Result<void*> mmap(int handle, size_t length, bool) override
	{
		MemoryRing& r = *rings.at(size_t(handle));
		if (length == ovrix::kRingInfoMapBytes) {
			void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
			if (p == MAP_FAILED)
				return ovrix::Result<void*>::failure(-errno);
			r.info = static_cast<ring_info*>(p);
			return p;
		}
		if (length != 2 * size_t(kRingBytes))
			return ovrix::Result<void*>::failure(-EIO);
		// Reserve 2 * D, then put the same pages at both halves.
		auto* base = static_cast<uint8_t*>(::mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
		if (base == MAP_FAILED)
			return ovrix::Result<void*>::failure(-errno);
		for (size_t half : {size_t(0), size_t(kRingBytes)})
			if (::mmap(base + half, kRingBytes, PROT_READ, MAP_SHARED | MAP_FIXED, r.fd, 0) == MAP_FAILED)
				return ovrix::Result<void*>::failure(-errno);
		return static_cast<void*>(base);
	}
	int munmap(void* addr, size_t length) override { return ::munmap(addr, length) ? -errno : 0; }
	long ioctl(int, unsigned, unsigned long) override { return 0; }
	int close(int) override { return 0; }
	ovrix::Result<std::vector<unsigned>> online_cpus() override
	{
		std::vector<unsigned> all;
		for (unsigned c = 0; c < rings.size(); ++c)
			all.push_back(c);
		return all;
	}
	ovrix::Result<unsigned> possible_cpus() override { return unsigned(rings.size()); }
	ovrix::Result<unsigned long> buffer_bytes_dim() override { return kRingBytes; }

	void publish(size_t events)
	{
		for (auto& r : rings)
			r->publish(events);
	}

	std::vector<std::unique_ptr<MemoryRing>> rings;
};

// What every reader does with an event: fold its timestamp, type and length.
inline uint64_t touch(uint64_t ts, uint16_t type, uint32_t len) { return ts ^ (uint64_t(type) << 32) ^ len; }

void check_count(benchmark::State& state, uint64_t read, unsigned cpus)
{
	uint64_t published = uint64_t(state.iterations()) * kChunk * cpus;
	state.SetItemsProcessed(int64_t(read));
	if (read != published)
		state.SkipWithError(("read " + std::to_string(read) + " of " + std::to_string(published) + " events").c_str());
}

std::unique_ptr<ovrix::Capture> open_capture(MemoryDevice& device)
{
	auto opened = ovrix::Capture::open(device);
	if (!opened)
		abort();
	return std::move(*opened);
}

// --- the ring reader alone -----------------------------------------------------

template <bool Params>
void ring_reader(benchmark::State& state)
{
	const unsigned cpus = unsigned(state.range(0));
	MemoryDevice device(cpus);
	// Each ring mapped as Capture maps it, read by a RingReader of its own.
	std::vector<ovrix::RingReader> readers;
	std::vector<std::pair<void*, size_t>> maps;
	for (unsigned c = 0; c < cpus; ++c) {
		auto info = device.mmap(int(c), ovrix::kRingInfoMapBytes, true);
		auto data = device.mmap(int(c), 2 * size_t(kRingBytes), false);
		if (!info || !data)
			abort();
		maps.push_back({*info, ovrix::kRingInfoMapBytes});
		maps.push_back({*data, 2 * size_t(kRingBytes)});
		readers.emplace_back(static_cast<ring_info*>(*info), static_cast<const uint8_t*>(*data), kRingBytes);
	}
	uint64_t sum = 0, read = 0;
	for (auto _ : state) {
		device.publish(kChunk);
		for (auto& reader : readers)
			read += reader.drain([&](const ovrix::EventView& ev) {
				sum += touch(ev.ts(), ev.type(), ev.size());
				if constexpr (Params)
					for (uint32_t i = 0; i < ev.nparams(); ++i) {
						auto p = ev.param(i);
						sum += p.size() + (p.empty() ? 0 : p[0]);
					}
			});
	}
	benchmark::DoNotOptimize(sum);
	check_count(state, read, cpus);
	for (auto [addr, length] : maps)
		device.munmap(addr, length);
}

// --- the consumer library ------------------------------------------------------------

template <bool Params>
void read_batch(benchmark::State& state, ovrix::Capture::Order order)
{
	const unsigned cpus = unsigned(state.range(0));
	MemoryDevice device(cpus);
	auto capture = open_capture(device);
	uint64_t sum = 0, read = 0;
	for (auto _ : state) {
		device.publish(kChunk);
		for (;;) {
			auto batch = capture->read_batch(ovrix::Capture::kBatchEvents, order);
			if (batch.empty())
				break;
			for (const ovrix::EventRef& ev : batch) {
				sum += touch(ev.ts, ev.type, ev.len);
				if constexpr (Params)
					for (std::span<const uint8_t> p : ev.params())
						sum += p.size() + (p.empty() ? 0 : p[0]);
			}
			read += batch.size();
		}
	}
	benchmark::DoNotOptimize(sum);
	check_count(state, read, cpus);
}

void next(benchmark::State& state)
{
	const unsigned cpus = unsigned(state.range(0));
	MemoryDevice device(cpus);
	auto capture = open_capture(device);
	uint64_t sum = 0, read = 0;
	ovrix::CapturedEvent ev;
	for (auto _ : state) {
		device.publish(kChunk);
		while (capture->next(&ev)) {
			sum += touch(ev.view.ts(), ev.view.type(), ev.view.size());
			++read;
		}
	}
	benchmark::DoNotOptimize(sum);
	check_count(state, read, cpus);
}

void BM_read_batch(benchmark::State& state) { read_batch<false>(state, ovrix::Capture::Order::ring); }
void BM_read_batch_baseline(benchmark::State& state) { ring_reader<false>(state); }
void BM_read_batch_params(benchmark::State& state) { read_batch<true>(state, ovrix::Capture::Order::ring); }
void BM_read_batch_params_baseline(benchmark::State& state) { ring_reader<true>(state); }
void BM_read_batch_time(benchmark::State& state) { read_batch<false>(state, ovrix::Capture::Order::time); }
void BM_read_batch_time_baseline(benchmark::State& state) { ring_reader<false>(state); }
void BM_next(benchmark::State& state) { next(state); }
void BM_next_baseline(benchmark::State& state) { ring_reader<false>(state); }

// One CPU's ring, and four read by one thread.
BENCHMARK(BM_read_batch_baseline)->Arg(1)->Arg(4);
BENCHMARK(BM_read_batch)->Arg(1)->Arg(4);
BENCHMARK(BM_read_batch_params_baseline)->Arg(1);
BENCHMARK(BM_read_batch_params)->Arg(1);
BENCHMARK(BM_read_batch_time_baseline)->Arg(4);
BENCHMARK(BM_read_batch_time)->Arg(4);
BENCHMARK(BM_next_baseline)->Arg(1)->Arg(4);
BENCHMARK(BM_next)->Arg(1)->Arg(4);

} // namespace

BENCHMARK_MAIN();
