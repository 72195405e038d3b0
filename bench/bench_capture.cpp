// Cost of capture on the event path, measured on the kernel model with the
// module loaded and one consumer attached through its device, as a consumer
// program would set it up. Baselines in the same run: a plain copy of an
// event's bytes, and the cost of a hit that no consumer wants.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "capture/probes.h"
#include "ovrix/ovrix.h"
#include "port/kernel.h"
#include "platform/sim/sim.h"

namespace {

constexpr int32_t NR_GETUID = 174;
constexpr uint32_t kRingBytes = 8u << 20;

// One consumer with every system call and tracepoint wanted, ring of CPU 0
// mapped; the benchmark drains it by moving tail to head when it fills.
struct Capture {
	file* f = nullptr;
	ring_info* info = nullptr;

	Capture()
	{
		sim::boot({1, 1});
		sim::load_module();
		sim::open_device("ovrix0", &f);
		void* addr = nullptr;
		sim::mmap_file(f, PAGE_SIZE, true, 0, &addr);
		info = static_cast<ring_info*>(addr);
		for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr)
			sim::ioctl(f, PPM_IOCTL_ENABLE_SYSCALL, nr);
		for (unsigned tp : {0u, 1u, 2u, 3u, 6u})
			sim::ioctl(f, PPM_IOCTL_ENABLE_TP, tp);
	}
	~Capture()
	{
		sim::munmap_file(info);
		sim::close_file(f);
		sim::unload_module();
	}
	void drain_if_full()
	{
		uint32_t head = __atomic_load_n(&info->head, __ATOMIC_ACQUIRE);
		uint32_t tail = info->tail;
		uint32_t used = head >= tail ? head - tail : kRingBytes - tail + head;
		if (used > kRingBytes / 2)
			__atomic_store_n(&info->tail, head, __ATOMIC_RELEASE);
	}
	uint64_t drops() const { return info->drops_buffer + info->preempted; }
};

void BM_baseline_copy_event(benchmark::State& state)
{
	// What writing a 32-byte event costs at the least: its bytes copied.
	std::vector<uint8_t> ring(1 << 20);
	uint8_t event[32] = {};
	size_t pos = 0;
	for (auto _ : state) {
		std::memcpy(ring.data() + pos, event, sizeof(event));
		pos = (pos + sizeof(event)) & (ring.size() - 1);
		benchmark::DoNotOptimize(ring.data());
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_baseline_copy_event);

void BM_exit_hit_not_wanted(benchmark::State& state)
{
	Capture cap;
	sim::ioctl(cap.f, PPM_IOCTL_DISABLE_SYSCALL, NR_GETUID);
	const uint64_t none[6] = {};
	pt_regs regs = sim::syscall_exit_regs(NR_GETUID, none, 1000);
	for (auto _ : state)
		syscall_exit_probe(nullptr, &regs, 1000);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_exit_hit_not_wanted);

void BM_getuid_exit_event(benchmark::State& state)
{
	Capture cap;
	const uint64_t none[6] = {};
	pt_regs regs = sim::syscall_exit_regs(NR_GETUID, none, 1000);
	for (auto _ : state) {
		syscall_exit_probe(nullptr, &regs, 1000);
		cap.drain_if_full();
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["drops"] = double(cap.drops());
}
BENCHMARK(BM_getuid_exit_event);

void BM_generic_exit_event(benchmark::State& state)
{
	Capture cap;
	const uint64_t none[6] = {};
	pt_regs regs = sim::syscall_exit_regs(0, none, 0);
	for (auto _ : state) {
		syscall_exit_probe(nullptr, &regs, 0);
		cap.drain_if_full();
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["drops"] = double(cap.drops());
}
BENCHMARK(BM_generic_exit_event);

void BM_chdir_exit_event_with_user_path(benchmark::State& state)
{
	Capture cap;
	static const char path[] = "/var/lib/ovrix/some/directory";
	const uint64_t args[6] = {uint64_t(uintptr_t(path))};
	pt_regs regs = sim::syscall_exit_regs(49, args, 0);
	for (auto _ : state) {
		syscall_exit_probe(nullptr, &regs, 0);
		cap.drain_if_full();
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["drops"] = double(cap.drops());
}
BENCHMARK(BM_chdir_exit_event_with_user_path);

} // namespace

BENCHMARK_MAIN();
