// A consumer of the module: the devices of a set of CPUs opened and mapped,
// the control commands, and the events of all its rings.
//
//   LinuxDevice device;
//   auto capture = Capture::open(device);          // every online CPU
//   if (!capture) ... error_text(capture.error())
//   (*capture)->enable_all_syscalls();
//   (*capture)->enable_tracepoint(SYS_EXIT);
//   for (;;) {
//     auto batch = (*capture)->read_batch();        // events in place
//     if (batch.empty()) ... nap, then read again
//     for (const EventRef& ev : batch) ... ev.cpu, ev.type, ev.params()
//   }
//
// or one event at a time, in timestamp order over all CPUs:
//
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
// `view` refers to the event in its ring and stays valid until the next
// call of next(), read_batch(), drain(), release() or close().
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
	//
	// Every read hands out events in place, in the rings' own memory, and
	// everything it hands out stays valid until the next read of any kind
	// (read_batch, next, drain), release() or close(); no event is copied.
	// Events of one ring always come in ring order. A malformed ring (a
	// length, parameter count or type that cannot be right, a head or tail
	// outside the ring) ends its own stream only, after its sound events,
	// and says why in RingStatus::error; the other rings go on.

	// How a batch orders the events of different rings.
	enum class Order {
		ring, // ring after ring (the fastest): each ring's events together
		time, // by timestamp over all rings, ties to the lower CPU, as next()
	};

	// The events readable now, at most `max` of them, described in place.
	// The span and the events stay valid until the next read, release()
	// or close(). Every read_batch first hands back to the module the ring
	// space of the events the previous read handed out: one store of each
	// ring's tail per batch. Empty when no ring has an event; the space of
	// everything read is given back by then. In ring order each batch
	// starts at the ring after the one the previous batch started at, so a
	// busy ring cannot starve the others.
	std::span<const EventRef> read_batch(size_t max = kBatchEvents, Order order = Order::ring);

	// Hands back to the module the space of every event handed out so far;
	// they are no longer valid. (The next read does it too.)
	void release();

	// The readable event with the smallest timestamp over all rings (ties:
	// the lower CPU first); false when no ring has one now. The event is
	// read in place (CapturedEvent); its ring's space goes back to the
	// module in pieces of an eighth of the ring, or when the ring has
	// nothing more for now, and all of it when next() returns false.
	bool next(CapturedEvent* ev);

	// Every event readable now, ring after ring, read in place:
	// fn(unsigned cpu, const EventView&). Returns the number of events.
	template <typename Fn>
	size_t drain(Fn&& fn)
	{
		release();
		size_t n = 0;
		EventView view;
		for (auto& ring : rings_) {
			EventRef refs[64];
			size_t got = std::size(refs);
			for (bool first = true; got == std::size(refs); first = false) {
				got = read_ring(*ring, refs, std::size(refs), first);
				for (size_t i = 0; i < got; ++i) {
					if (!view_of(*ring, refs[i], &view)) {
						got = 0; // the ring's stream has ended there
						break;
					}
					fn(ring->cpu, view);
					++ring->events_read;
					++n;
				}
			}
		}
		release();
		return n;
	}

	// The largest batch read_batch() hands out by default.
	static constexpr size_t kBatchEvents = 4096;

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
		// Events a time-ordered read looked ahead at: read and checked,
		// not handed out yet (window[next] to window[end - 1]), so not
		// released either.
		static constexpr uint32_t kWindow = 64;
		EventRef window[kWindow];
		uint32_t next = 0;
		uint32_t end = 0;
		bool ahead() const { return next < end; }
		// This read found the ring empty after a fresh look at its head.
		bool dry = false;
		uint64_t events_read = 0;
	};

	Capture(Device& device, std::vector<unsigned> cpus, unsigned long ring_bytes);
	int command(unsigned cmd, unsigned long arg = 0);
	template <typename T>
	Result<T> query_value(unsigned cmd);
	Result<long> query_id(unsigned cmd, unsigned long arg);
	RingStatus status_of(const Ring& ring) const;

	// Where the ring's space in use starts: its first event read ahead, or
	// else the first event not read yet.
	uint32_t in_use_from(const Ring& ring) const;
	void release_ring(Ring& ring);
	// The ring's events, those read ahead first, up to `max`, after a
	// fresh look at its head if `refresh`.
	size_t read_ring(Ring& ring, EventRef* out, size_t max, bool refresh);
	// Fills the ring's window if it is empty, refreshing its head at most
	// once per read (dry); false when the ring has no event.
	bool look_ahead(Ring& ring);
	// Up to `max` events by timestamp over all rings.
	size_t read_by_time(EventRef* out, size_t max, Ring** last);
	// `ev` as an EventView, checked again in place; a frame that changed
	// since it was first checked ends the ring's stream.
	bool view_of(Ring& ring, const EventRef& ev, EventView* view);

	Device& device_;
	std::vector<unsigned> cpus_;
	unsigned long ring_bytes_;
	std::vector<std::unique_ptr<Ring>> rings_;
	// Room for the batches read_batch hands out.
	std::unique_ptr<EventRef[]> batch_;
	size_t batch_capacity_ = 0;
	size_t first_ring_ = 0; // where the next ring-ordered batch starts
	Ring* last_next_ = nullptr; // the ring of the event next() handed out last
	bool batch_out_ = false;    // the last read was a batch of some events
	bool closed_ = false;
};

} // namespace ovrix
