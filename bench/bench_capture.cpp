// Cost of capture on the event path, measured on the kernel model with the
// module loaded and consumers attached through their devices, as a consumer
// program would set them up. Each BM_<name> has BM_<name>_baseline beside
// it, measured in the same run:
// - a hit that no consumer wants, against an empty indirect call (what
//   calling a probe that does nothing costs at the least);
// - each event, against copying the same bytes into a ring and publishing
//   the new head with a store-release, as the ring's writer does;
// - many CPUs and many consumers, against the same copies on as many
//   threads and rings.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/probes.h"
#include "ovrix/ovrix.h"
#include "port/kernel.h"
#include "platform/sim/sim.h"

namespace {

constexpr int32_t NR_GETUID = 174;
constexpr int32_t NR_CHDIR = 49;
constexpr uint32_t kRingBytes = 8u << 20;
constexpr unsigned kMaxCpus = 8;
constexpr unsigned kMaxConsumers = 5;

// One CPU's ring of a consumer as its program sees it: the ring_info page
// mapped from the device. The benchmarks drain it by moving tail to head
// when it is half full.
struct MappedRing {
	file* f = nullptr;
	ring_info* info = nullptr;

	void drain_if_full()
	{
		uint32_t head = __atomic_load_n(&info->head, __ATOMIC_ACQUIRE);
		uint32_t tail = info->tail;
		uint32_t used = head >= tail ? head - tail : kRingBytes - tail + head;
		if (used > kRingBytes / 2)
			__atomic_store_n(&info->tail, head, __ATOMIC_RELEASE);
	}
	uint64_t drops() const { return info->drops_buffer + info->preempted; }
	uint64_t events() const { return info->events_seen; }
};

// The module loaded on `cpus` CPUs and `consumers` consumers, each its own
// task with every ring open and mapped and every system call and
// tracepoint wanted; the calling thread then runs as a worker task.
struct Capture {
	std::vector<std::vector<MappedRing>> rings; // [consumer][cpu]
	task_struct* worker = nullptr;

	explicit Capture(unsigned cpus = 1, unsigned consumers = 1)
	{
		sim::boot({cpus, cpus});
		sim::load_module();
		for (unsigned k = 0; k < consumers; ++k) {
			sim::set_current(sim::new_task(int32_t(5000 + k), int32_t(5000 + k), "consumer"));
			rings.emplace_back(cpus);
			for (unsigned cpu = 0; cpu < cpus; ++cpu) {
				MappedRing& r = rings.back()[cpu];
				sim::open_device("ovrix" + std::to_string(cpu), &r.f);
				void* addr = nullptr;
				sim::mmap_file(r.f, PAGE_SIZE, true, 0, &addr);
				r.info = static_cast<ring_info*>(addr);
			}
			file* f = rings.back()[0].f;
			for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr)
				sim::ioctl(f, PPM_IOCTL_ENABLE_SYSCALL, nr);
			for (unsigned tp : {0u, 1u, 2u, 3u, 6u})
				sim::ioctl(f, PPM_IOCTL_ENABLE_TP, tp);
		}
		worker = sim::new_task(4242, 4242, "worker");
		sim::set_current(worker);
	}
	~Capture()
	{
		for (auto& consumer : rings)
			for (MappedRing& r : consumer) {
				sim::munmap_file(r.info);
				sim::close_file(r.f);
			}
		sim::unload_module();
	}
	uint64_t drops() const
	{
		uint64_t n = 0;
		for (auto& consumer : rings)
			for (const MappedRing& r : consumer)
				n += r.drops();
		return n;
	}
};

// A ring the baselines write: `bytes` at the head, then the head published.
struct PlainRing {
	std::vector<uint8_t> data = std::vector<uint8_t>(kRingBytes + 4096);
	uint32_t head = 0;
	uint32_t published = 0;

	void copy_and_publish(const uint8_t* event, size_t bytes)
	{
		std::memcpy(data.data() + head, event, bytes);
		uint32_t next = head + uint32_t(bytes);
		if (next >= kRingBytes)
			next = 0;
		head = next;
		__atomic_store_n(&published, next, __ATOMIC_RELEASE);
		benchmark::ClobberMemory();
	}
};

// The bytes one exit hit of `nr` writes into a ring: measured by recording
// one, so that a baseline copies exactly what its event is.
uint32_t event_bytes(int32_t nr, const uint64_t (&args)[6], int64_t ret)
{
	Capture cap;
	pt_regs regs = sim::syscall_exit_regs(nr, args, ret);
	syscall_exit_probe(nullptr, &regs, long(ret));
	return __atomic_load_n(&cap.rings[0][0].info->head, __ATOMIC_ACQUIRE);
}

void copy_baseline(benchmark::State& state, uint32_t bytes)
{
	PlainRing ring;
	uint8_t event[512] = {};
	for (auto _ : state) {
		benchmark::DoNotOptimize(event);
		ring.copy_and_publish(event, bytes);
	}
	state.SetItemsProcessed(state.iterations());
	state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
	state.counters["event_bytes"] = bytes;
}

void exit_event(benchmark::State& state, int32_t nr, const uint64_t (&args)[6], int64_t ret)
{
	const uint32_t bytes = event_bytes(nr, args, ret);
	Capture cap;
	MappedRing& ring = cap.rings[0][0];
	pt_regs regs = sim::syscall_exit_regs(nr, args, ret);
	for (auto _ : state) {
		syscall_exit_probe(nullptr, &regs, long(ret));
		ring.drain_if_full();
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["drops"] = double(cap.drops());
	state.counters["event_bytes"] = bytes;
}

// --- a hit no consumer wants ------------------------------------------------

__attribute__((noinline)) void empty_probe(void*, pt_regs* regs, long)
{
	__asm__ __volatile__("" : : "r"(regs) : "memory");
}

void BM_exit_hit_not_wanted_baseline(benchmark::State& state)
{
	void (*volatile probe)(void*, pt_regs*, long) = empty_probe;
	const uint64_t none[6] = {};
	pt_regs regs = sim::syscall_exit_regs(NR_GETUID, none, 1000);
	for (auto _ : state)
		probe(nullptr, &regs, 1000);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_exit_hit_not_wanted_baseline);

void BM_exit_hit_not_wanted(benchmark::State& state)
{
	Capture cap;
	sim::ioctl(cap.rings[0][0].f, PPM_IOCTL_DISABLE_SYSCALL, NR_GETUID);
	void (*volatile probe)(void*, pt_regs*, long) = syscall_exit_probe;
	const uint64_t none[6] = {};
	pt_regs regs = sim::syscall_exit_regs(NR_GETUID, none, 1000);
	for (auto _ : state)
		probe(nullptr, &regs, 1000);
	state.SetItemsProcessed(state.iterations());
	state.counters["events"] = double(cap.rings[0][0].events());
}
BENCHMARK(BM_exit_hit_not_wanted);

// --- one event, one consumer ------------------------------------------------

const uint64_t kNoArgs[6] = {};
const char kPath[] = "/var/lib/ovrix/some/directory";
const uint64_t kPathArgs[6] = {uint64_t(uintptr_t(kPath))};

void BM_getuid_exit_event_baseline(benchmark::State& state)
{
	copy_baseline(state, event_bytes(NR_GETUID, kNoArgs, 1000));
}
BENCHMARK(BM_getuid_exit_event_baseline);

void BM_getuid_exit_event(benchmark::State& state) { exit_event(state, NR_GETUID, kNoArgs, 1000); }
BENCHMARK(BM_getuid_exit_event);

// A call without a route of its own: the generic exit event (34 bytes).
void BM_generic_exit_event_baseline(benchmark::State& state) { copy_baseline(state, event_bytes(0, kNoArgs, 0)); }
BENCHMARK(BM_generic_exit_event_baseline);

void BM_generic_exit_event(benchmark::State& state) { exit_event(state, 0, kNoArgs, 0); }
BENCHMARK(BM_generic_exit_event);

void BM_chdir_exit_event_with_user_path_baseline(benchmark::State& state)
{
	copy_baseline(state, event_bytes(NR_CHDIR, kPathArgs, 0));
}
BENCHMARK(BM_chdir_exit_event_with_user_path_baseline);

void BM_chdir_exit_event_with_user_path(benchmark::State& state) { exit_event(state, NR_CHDIR, kPathArgs, 0); }
BENCHMARK(BM_chdir_exit_event_with_user_path);

// --- many CPUs ----------------------------------------------------------------
// One thread per model CPU, each making generic exit events on its own CPU
// into its own ring of one consumer. Scaling is items/s at N threads over
// items/s at one; the baseline's threads copy into rings of their own.

std::unique_ptr<Capture> g_shared;

void setup_cpus(const benchmark::State& state)
{
	g_shared = std::make_unique<Capture>(unsigned(state.threads()), 1);
}
void teardown_cpus(const benchmark::State&) { g_shared.reset(); }

void BM_generic_exit_event_cpus_baseline(benchmark::State& state)
{
	static const uint32_t bytes = event_bytes(0, kNoArgs, 0);
	PlainRing ring;
	uint8_t event[64] = {};
	for (auto _ : state) {
		benchmark::DoNotOptimize(event);
		ring.copy_and_publish(event, bytes);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_generic_exit_event_cpus_baseline)->ThreadRange(1, kMaxCpus)->UseRealTime();

void BM_generic_exit_event_cpus(benchmark::State& state)
{
	sim::run_on_cpu(unsigned(state.thread_index()));
	sim::set_current(g_shared->worker);
	MappedRing& ring = g_shared->rings[0][unsigned(state.thread_index())];
	pt_regs regs = sim::syscall_exit_regs(0, kNoArgs, 0);
	for (auto _ : state) {
		syscall_exit_probe(nullptr, &regs, 0);
		ring.drain_if_full();
	}
	state.SetItemsProcessed(state.iterations());
	if (state.thread_index() == 0)
		state.counters["drops"] = double(g_shared->drops());
}
BENCHMARK(BM_generic_exit_event_cpus)
	->ThreadRange(1, kMaxCpus)
	->UseRealTime()
	->Setup(setup_cpus)
	->Teardown(teardown_cpus);

// --- many consumers -------------------------------------------------------------
// One hit recorded by N consumers: an item is one event in one consumer's
// ring, so a flat time per item is a cost that grows with the consumers
// only by their events. The baseline copies the event into N rings.

void BM_generic_exit_event_consumers_baseline(benchmark::State& state)
{
	const uint32_t bytes = event_bytes(0, kNoArgs, 0);
	const size_t n = size_t(state.range(0));
	std::vector<PlainRing> rings(n);
	uint8_t event[64] = {};
	for (auto _ : state) {
		benchmark::DoNotOptimize(event);
		for (PlainRing& r : rings)
			r.copy_and_publish(event, bytes);
	}
	state.SetItemsProcessed(int64_t(state.iterations() * n));
}
BENCHMARK(BM_generic_exit_event_consumers_baseline)->DenseRange(1, kMaxConsumers);

void BM_generic_exit_event_consumers(benchmark::State& state)
{
	const unsigned n = unsigned(state.range(0));
	Capture cap(1, n);
	pt_regs regs = sim::syscall_exit_regs(0, kNoArgs, 0);
	for (auto _ : state) {
		syscall_exit_probe(nullptr, &regs, 0);
		for (auto& consumer : cap.rings)
			consumer[0].drain_if_full();
	}
	state.SetItemsProcessed(int64_t(state.iterations() * n));
	state.counters["drops"] = double(cap.drops());
}
BENCHMARK(BM_generic_exit_event_consumers)->DenseRange(1, kMaxConsumers);

} // namespace

BENCHMARK_MAIN();
