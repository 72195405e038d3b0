// Time of the kernel model: the real clock or one the test drives.
#include "port/kernel.h"
#include "platform/sim/sim.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<bool> g_fake_clock{false};
std::atomic<uint64_t> g_fake_now{0};

uint64_t clock_ns(clockid_t id)
{
	timespec ts;
	clock_gettime(id, &ts);
	// Seconds are widened before the multiplication, so it is done in 64 bits: 2 s and 5 ns give
	// 2000000005.
	return uint64_t(ts.tv_sec) * 1000000000ULL + uint64_t(ts.tv_nsec);
}
} // namespace

namespace sim {
void set_clock(uint64_t wall_ns)
{
	g_fake_now.store(wall_ns);
	g_fake_clock.store(true);
}
// Shows only in TK_OFFS_REAL readings while the fake clock is on: set_clock(1000), then
// advance_clock(500), reads 1500.
void advance_clock(uint64_t ns) { g_fake_now.fetch_add(ns); }
void use_real_clock() { g_fake_clock.store(false); }
} // namespace sim

extern "C" u64 ktime_get_with_offset(tk_offsets offs)
{
	switch (offs) {
	case TK_OFFS_REAL:
		// Boot, TAI and monotonic time stay real even under a fake clock.
		return g_fake_clock.load(std::memory_order_relaxed) ? g_fake_now.load(std::memory_order_relaxed)
								     : clock_ns(CLOCK_REALTIME);
	case TK_OFFS_BOOT:
		return clock_ns(CLOCK_BOOTTIME);
	case TK_OFFS_TAI:
		return clock_ns(CLOCK_TAI);
	}
	return clock_ns(CLOCK_MONOTONIC);
}
