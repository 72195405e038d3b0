// A consumer of the module: the devices of a set of CPUs opened and mapped,
// the control commands, and the events of all its rings.
//
//   LinuxDevice device;
//   auto capture = Capture::open(device);          // every online CPU
//   if (!capture) ... error_text(capture.error())
//   (*capture)->enable_all_syscalls();
//   (*capture)->enable_tracepoint(SYS_EXIT);
//   CapturedEvent ev;
//   while ((*capture)->next(&ev)) ... ev.cpu, ev.view
//
// Every open of a device resets the consumer's settings in the module, so
// open() opens all devices first and maps them; configure afterwards.
// Nothing here throws: commands return 0 or a negative error number,
// queries a Result. A Capture is used by one thread at a time; the module
// writes its rings concurrently, which the ring protocol allows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "consumer/device.h"
#include "consumer/result.h"
#include "consumer/ring_reader.h"
#include "ovrix/ovrix.h"

namespace ovrix {

// Length of the ring_info mapping: one page.
constexpr size_t kRingInfoMapBytes = 4096;

struct CaptureOptions {
	// The ring size D of the consumer; 0: the device's buffer_bytes_dim now
	// (right for a consumer that is created by this open).
	unsigned long ring_bytes = 0;
	// CPUs whose devices are opened; empty: every CPU online now.
	std::vector<unsigned> cpus;
};

// One event handed out by Capture::next, with the CPU whose ring held it.
// `view` stays valid until the next call of next() or drain().
struct CapturedEvent {
	unsigned cpu = 0;
	EventView view;
};

// One counter of ring_info: its name and where it is.
struct RingCounterField {
	const char* name;
	uint64_t ring_info::*field;
};
// Every counter of ring_info, named by its field, in the order of the ABI's
// list (OVRIX_RING_COUNTERS).
std::span<const RingCounterField> ring_counter_fields();

// What a consumer knows about one of its rings.
struct RingStatus {
	unsigned cpu = 0;
	ring_info counters{};     // a snapshot of the module's ring_info
	uint64_t events_read = 0; // events this Capture handed out from the ring
	// The ring showed a tail, head or event frame that cannot be right, and
	// its stream has ended; `error` says which CPU and what ("cpu 2: tail
	// 20000 at or past the ring size 16384"), empty while the ring is sound.
	bool malformed = false;
	std::string error;
};

class Capture {
public:
	// Opens and maps the devices. On failure everything opened so far is
	// unmapped and closed again and the error is returned.
	static Result<std::unique_ptr<Capture>> open(Device& device, const CaptureOptions& options = {});

	~Capture();
	Capture(const Capture&) = delete;
	Capture& operator=(const Capture&) = delete;

	// Unmaps and closes every device; the first error, or 0. Idempotent.
	int close();

	const std::vector<unsigned>& cpus() const { return cpus_; }
	unsigned long ring_bytes() const { return ring_bytes_; }

	// --- control commands (0 or a negative error number) -----------------
	int enable_syscall(unsigned nr);
	int disable_syscall(unsigned nr);
	// Every native system call number, 0 to 511.
	int enable_all_syscalls();
	int enable_tracepoint(unsigned id); // ppm_tracepoint_id, 0 to 8
	int disable_tracepoint(unsigned id);
	int set_snaplen(uint32_t bytes);
	// Sampling: keep the first 1/ratio of every second (1, 2, 4, ... 128).
	int enable_dropping_mode(uint32_t ratio);
	int disable_dropping_mode();
	int enable_dynamic_snaplen();
	int disable_dynamic_snaplen();
	int set_fullcapture_port_range(uint16_t start, uint16_t end);
	int set_statsd_port(uint16_t port);
	int enable_drop_failed();
	int disable_drop_failed();

	// --- queries ------------------------------------------------------------
	Result<uint64_t> api_version();
	Result<uint64_t> schema_version();
	Result<std::string> driver_version();
	// Probe hits per possible CPU, indexed by CPU number.
	Result<std::vector<uint64_t>> tracepoint_hits();
	// Every thread of the system with its CPU times.
	Result<std::vector<ppm_proc_entry>> proclist();
	Result<long> current_tid();
	Result<long> current_pid();
	// Thread id / thread-group id, in its innermost pid namespace, of the
	// thread numbered `tid` in the initial namespace.
	Result<long> inner_tid(long tid);
	Result<long> inner_tgid(long tid);
	// Any command, on the first device (for commands this class lacks).
	long raw_ioctl(unsigned cmd, unsigned long arg);

	// --- events -------------------------------------------------------------
	// The readable event with the smallest timestamp over all rings (ties:
	// the lower CPU first); false when no ring has one now. Events of one
	// ring always come in ring order. A malformed ring ends its own stream
	// only (see RingStatus::error); the other rings go on. The event is copied out of its ring,
	// whose space goes back to the module at once.
	bool next(CapturedEvent* ev);

	// Every event readable now, ring after ring, read in place:
	// fn(unsigned cpu, const EventView&). Returns the number of events.
	template <typename Fn>
	size_t drain(Fn&& fn)
	{
		size_t n = 0;
		for (auto& ring : rings_) {
			if (ring->pending) {
				fn(ring->cpu, ring->pending_view);
				ring->pending = false;
				++ring->events_read;
				++n;
			}
			n += ring->reader->drain([&](const EventView& ev) {
				fn(ring->cpu, ev);
				++ring->events_read;
			});
		}
		return n;
	}

	// The rings' counters and reading state, in the order of cpus().
	std::vector<RingStatus> status() const;
	std::optional<RingStatus> status(unsigned cpu) const;

private:
	struct Ring {
		unsigned cpu = 0;
		int handle = -1;
		ring_info* info = nullptr;
		const uint8_t* data = nullptr;
		std::optional<RingReader> reader;
		// next(): the ring's first unread event, copied out of the ring.
		bool pending = false;
		std::vector<uint8_t> pending_bytes;
		EventView pending_view;
		uint64_t events_read = 0;
	};

	Capture(Device& device, std::vector<unsigned> cpus, unsigned long ring_bytes);
	int command(unsigned cmd, unsigned long arg = 0);
	template <typename T>
	Result<T> query_value(unsigned cmd);
	Result<long> query_id(unsigned cmd, unsigned long arg);
	bool fill_pending(Ring& ring);
	RingStatus status_of(const Ring& ring) const;

	Device& device_;
	std::vector<unsigned> cpus_;
	unsigned long ring_bytes_;
	std::vector<std::unique_ptr<Ring>> rings_;
	// The event handed out by the last next(), kept alive until the next call.
	std::vector<uint8_t> current_;
	bool closed_ = false;
};

} // namespace ovrix
