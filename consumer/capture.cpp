/*
 * Each CPU in a capture gets a ring: a device handle, a mapped counter page, mapped event data and
 * a reader over both. Control commands and queries go as ioctls through the first ring's handle,
 * while reads pull event references from the readers and leave the bytes in place. Reads by
 * timestamp keep a small window of references per ring, so reading, handing out and releasing are
 * three separate positions. The start of a read releases what the previous one handed out, and
 * next() does so in pieces. A ring without a reader counts as empty, which is why reads after
 * close() find nothing.
 */
#include "consumer/capture.h"

#include <cerrno>
#include <cstring>

namespace ovrix {

namespace {

// The counters by the names of their fields, from the ABI's list.
#define OVRIX_RING_COUNTER_ENTRY(field, label) {#field, &ring_info::field},
// The array's size is fixed by the ABI's count, so a list with more entries than that does not
// compile. Capture files store counters in this order without names.
constexpr RingCounterField kCounterFields[RING_INFO_COUNTERS] = {OVRIX_RING_COUNTERS(OVRIX_RING_COUNTER_ENTRY)};
#undef OVRIX_RING_COUNTER_ENTRY

// The mask test rejects sizes such as 24576: 24576 & 24575 is 16384, not zero. The upper bound
// also lets open() narrow the size to uint32_t without loss.
bool valid_ring_bytes(unsigned long d)
{
	// A power of two from 16384 up; head and tail are 32-bit offsets.
	return d >= 16384 && d <= (1ul << 31) && (d & (d - 1)) == 0;
}

} // namespace

std::span<const RingCounterField> ring_counter_fields() { return kCounterFields; }

Capture::Capture(Device& device, std::vector<unsigned> cpus, unsigned long ring_bytes)
    : device_(device), cpus_(std::move(cpus)), ring_bytes_(ring_bytes)
{
}

Result<std::unique_ptr<Capture>> Capture::open(Device& device, const CaptureOptions& options)
{
	using R = Result<std::unique_ptr<Capture>>;
	std::vector<unsigned> cpus = options.cpus;
	if (cpus.empty()) {
		auto online = device.online_cpus();
		if (!online)
			return R::failure(online.error());
		cpus = *online;
	}
	// Rejected here so that an opened capture has at least one ring, whose handle the ioctls need.
	if (cpus.empty())
		return R::failure(-ENODEV);
	unsigned long d = options.ring_bytes;
	if (d == 0) {
		auto dim = device.buffer_bytes_dim();
		if (!dim)
			return R::failure(dim.error());
		d = *dim;
	}
	// Checks the caller's size and the device's alike, before any device is opened, so this
	// failure has nothing to undo.
	if (!valid_ring_bytes(d))
		return R::failure(-EINVAL);

	std::unique_ptr<Capture> capture(new Capture(device, cpus, d));
	// Every open resets the consumer's settings: open them all first.
	for (unsigned cpu : cpus) {
		auto ring = std::make_unique<Ring>();
		ring->cpu = cpu;
		ring->handle = device.open(cpu);
		// The ring is not in rings_ yet, so close() sees only handles that were opened
		// successfully.
		if (ring->handle < 0) {
			int err = ring->handle;
			capture->close();
			return R::failure(err);
		}
		capture->rings_.push_back(std::move(ring));
	}
	for (auto& ring : capture->rings_) {
		auto info = device.mmap(ring->handle, kRingInfoMapBytes, true);
		if (!info) {
			capture->close();
			return R::failure(info.error());
		}
		// Stored at once: if mapping the data fails next, close() finds the info page here and
		// unmaps it.
		ring->info = static_cast<ring_info*>(*info);
		auto data = device.mmap(ring->handle, 2 * d, false);
		if (!data) {
			capture->close();
			return R::failure(data.error());
		}
		ring->data = static_cast<const uint8_t*>(*data);
		// Set last, so a ring that has a reader has both mappings. The other methods test only the
		// reader.
		ring->reader.emplace(ring->info, ring->data, uint32_t(d));
	}
	return capture;
}

Capture::~Capture() { close(); }

int Capture::close()
{
	if (closed_)
		return 0;
	// Set before the work starts, so a second call, or the destructor after an explicit close(),
	// does nothing and returns 0 even if the first call failed.
	closed_ = true;
	int first = 0;
	// Keeps the first error but lets the cleanup go on through every ring.
	auto keep = [&](int r) {
		if (r < 0 && first == 0)
			first = r;
	};
	// Unmap before closing: a mapping keeps its file open.
	last_next_ = nullptr;
	for (auto& ring : rings_) {
		// The reader and the window both point into the mappings, so they are emptied before the
		// memory goes away.
		ring->reader.reset();
		ring->next = ring->end = 0;
		if (ring->info)
			keep(device_.munmap(ring->info, kRingInfoMapBytes));
		if (ring->data)
			keep(device_.munmap(const_cast<uint8_t*>(ring->data), 2 * ring_bytes_));
		ring->info = nullptr;
		ring->data = nullptr;
	}
	for (auto& ring : rings_) {
		if (ring->handle >= 0)
			keep(device_.close(ring->handle));
		ring->handle = -1;
	}
	return first;
}

// --- control commands ---------------------------------------------------------

int Capture::command(unsigned cmd, unsigned long arg)
{
	// Drops a positive result to 0. Commands whose return value is the answer go through
	// query_id() instead.
	long r = raw_ioctl(cmd, arg);
	return r < 0 ? int(r) : 0;
}

long Capture::raw_ioctl(unsigned cmd, unsigned long arg)
{
	// After close() the rings remain in the list with handle -1, so this stops commands and
	// queries before they reach the device.
	if (closed_ || rings_.empty())
		return -EBADF;
	// Any of the consumer's files acts on the whole consumer.
	return device_.ioctl(rings_.front()->handle, cmd, arg);
}

int Capture::enable_syscall(unsigned nr) { return command(PPM_IOCTL_ENABLE_SYSCALL, nr); }
int Capture::disable_syscall(unsigned nr) { return command(PPM_IOCTL_DISABLE_SYSCALL, nr); }

int Capture::enable_all_syscalls()
{
	// Stops at the first failure; the numbers enabled before it stay enabled.
	for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr)
		if (int r = enable_syscall(nr); r < 0)
			return r;
	return 0;
}

int Capture::enable_tracepoint(unsigned id) { return command(PPM_IOCTL_ENABLE_TP, id); }
int Capture::disable_tracepoint(unsigned id) { return command(PPM_IOCTL_DISABLE_TP, id); }
int Capture::set_snaplen(uint32_t bytes) { return command(PPM_IOCTL_SET_SNAPLEN, bytes); }
int Capture::enable_dropping_mode(uint32_t ratio) { return command(PPM_IOCTL_ENABLE_DROPPING_MODE, ratio); }
int Capture::disable_dropping_mode() { return command(PPM_IOCTL_DISABLE_DROPPING_MODE); }
int Capture::enable_dynamic_snaplen() { return command(PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN); }
int Capture::disable_dynamic_snaplen() { return command(PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN); }

int Capture::set_fullcapture_port_range(uint16_t start, uint16_t end)
{
	// Both ports travel in one argument, the start in the low 16 bits: 8000 to 9000 becomes
	// 0x23281F40. The cast before the shift keeps the end port out of signed int arithmetic.
	return command(PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, (unsigned long)start | ((unsigned long)end << 16));
}

int Capture::set_statsd_port(uint16_t port) { return command(PPM_IOCTL_SET_STATSD_PORT, port); }
int Capture::enable_drop_failed() { return command(PPM_IOCTL_ENABLE_DROP_FAILED); }
int Capture::disable_drop_failed() { return command(PPM_IOCTL_DISABLE_DROP_FAILED); }

// --- queries --------------------------------------------------------------------

template <typename T>
Result<T> Capture::query_value(unsigned cmd)
{
	T value{};
	// The argument is the address of the result, so T must have the width that the command writes.
	long r = raw_ioctl(cmd, reinterpret_cast<unsigned long>(&value));
	if (r < 0)
		return Result<T>::failure(int(r));
	return value;
}

Result<long> Capture::query_id(unsigned cmd, unsigned long arg)
{
	long r = raw_ioctl(cmd, arg);
	if (r < 0)
		return Result<long>::failure(int(r));
	return r;
}

Result<uint64_t> Capture::api_version() { return query_value<uint64_t>(PPM_IOCTL_GET_API_VERSION); }
Result<uint64_t> Capture::schema_version() { return query_value<uint64_t>(PPM_IOCTL_GET_SCHEMA_VERSION); }

Result<std::string> Capture::driver_version()
{
	// The text and its zero fit in OVRIX_DRIVER_VERSION_SIZE bytes; the
	// rest of the buffer stays zero, so a shorter text ends early.
	char text[64] = {};
	long r = raw_ioctl(PPM_IOCTL_GET_DRIVER_VERSION, reinterpret_cast<unsigned long>(text));
	if (r < 0)
		return Result<std::string>::failure(int(r));
	// The search stops at 63 bytes, so even a text without a zero ends inside the buffer.
	return std::string(text, strnlen(text, sizeof(text) - 1));
}

Result<std::vector<uint64_t>> Capture::tracepoint_hits()
{
	// The module writes one u64 per possible CPU: the array must reach the
	// highest possible CPU number.
	auto possible = device_.possible_cpus();
	if (!possible)
		return Result<std::vector<uint64_t>>::failure(possible.error());
	std::vector<uint64_t> hits(*possible);
	long r = raw_ioctl(PPM_IOCTL_GET_N_TRACEPOINT_HIT, reinterpret_cast<unsigned long>(hits.data()));
	if (r < 0)
		return Result<std::vector<uint64_t>>::failure(int(r));
	return hits;
}

Result<std::vector<ppm_proc_entry>> Capture::proclist()
{
	using R = Result<std::vector<ppm_proc_entry>>;
	// Ask with room for `max` entries; the module says how many there are
	// when they do not fit (it needs one spare entry), so grow and retry.
	uint64_t max = 0;
	// Processes can start between two calls, so a size that was enough a moment ago may fail
	// again. Eight rounds bound the loop, then the caller gets -EAGAIN.
	for (int attempt = 0; attempt < 8; ++attempt) {
		// Word 0 returns the count and word 1 passes the room. Each entry takes three words, and
		// using u64 words keeps the buffer aligned for them.
		std::vector<uint64_t> buffer(2 + 3 * max); // u64 words: header and entries
		buffer[1] = max;
		long r = raw_ioctl(PPM_IOCTL_GET_PROCLIST, reinterpret_cast<unsigned long>(buffer.data()));
		uint64_t n = buffer[0];
		if (r == 0) {
			// The count comes from outside; a larger one would make the memcpy below read past the
			// buffer.
			if (n > max)
				return R::failure(-EIO);
			std::vector<ppm_proc_entry> entries(n);
			std::memcpy(entries.data(), buffer.data() + 2, n * sizeof(ppm_proc_entry));
			return entries;
		}
		if (r != -ENOSPC)
			return R::failure(int(r));
		if (n + 1 > PPM_MAX_PROCLIST_ENTRIES)
			return R::failure(-ENOSPC);
		// Leaves room for the spare entry and for growth: 100 entries reported give 100 + 1 + 12 +
		// 16 = 129 for the next try.
		max = std::min<uint64_t>(n + 1 + n / 8 + 16, PPM_MAX_PROCLIST_ENTRIES);
	}
	return R::failure(-EAGAIN);
}

Result<long> Capture::current_tid() { return query_id(PPM_IOCTL_GET_CURRENT_TID, 0); }
Result<long> Capture::current_pid() { return query_id(PPM_IOCTL_GET_CURRENT_PID, 0); }
Result<long> Capture::inner_tid(long tid) { return query_id(PPM_IOCTL_GET_INNER_TID, (unsigned long)tid); }
Result<long> Capture::inner_tgid(long tid) { return query_id(PPM_IOCTL_GET_INNER_TGID, (unsigned long)tid); }

// --- events -----------------------------------------------------------------------

uint32_t Capture::in_use_from(const Ring& ring) const
{
	// Events in the window have been read but not handed out, so the read offset already lies past
	// them. Releasing up to it would let the module overwrite them.
	return ring.ahead() ? ring.reader->offset_of(ring.window[ring.next].data) : ring.reader->read_offset();
}

void Capture::release_ring(Ring& ring)
{
	if (ring.reader)
		ring.reader->release_to(in_use_from(ring));
}

void Capture::release()
{
	for (auto& ring : rings_)
		release_ring(*ring);
	// Nothing handed out is outstanding now, so next() must not try to release that ring again.
	last_next_ = nullptr;
	batch_out_ = false;
}

// Empties the window before asking the reader, so switching from time order to ring order neither
// skips nor reorders events. The caller adds the result to events_read.
size_t Capture::read_ring(Ring& ring, EventRef* out, size_t max, bool refresh)
{
	if (!ring.reader)
		return 0;
	size_t n = 0;
	while (n < max && ring.ahead())
		out[n++] = ring.window[ring.next++];
	if (n == max)
		return n;
	if (refresh)
		ring.reader->refresh();
	return n + ring.reader->read(out + n, max - n, ring.cpu);
}

bool Capture::look_ahead(Ring& ring)
{
	if (ring.ahead())
		return true;
	// A ring found empty stays out for the rest of this read, which saves a look at its head for
	// every event picked from the others.
	if (!ring.reader || ring.dry)
		return false;
	// Tries the head already known first and refreshes only when that yields nothing.
	size_t n = ring.reader->read(ring.window, Ring::kWindow, ring.cpu);
	if (n == 0) {
		ring.reader->refresh();
		n = ring.reader->read(ring.window, Ring::kWindow, ring.cpu);
	}
	ring.next = 0;
	ring.end = uint32_t(n);
	ring.dry = n == 0;
	return n != 0;
}

size_t Capture::read_by_time(EventRef* out, size_t max, Ring** last)
{
	// New events may have arrived since the last read, so every ring gets a fresh chance.
	for (auto& ring : rings_)
		ring->dry = false;
	size_t n = 0;
	for (; n < max; ++n) {
		Ring* best = nullptr;
		uint64_t best_ts = 0;
		for (auto& ring : rings_) {
			if (!look_ahead(*ring))
				continue;
			// Ties keep the earlier ring, so the lower CPU (cpus() is as given).
			uint64_t ts = ring->window[ring->next].ts;
			// Fronts of 50 on the first ring and 40 on the second pick the second. If its next
			// front is 50 too, the strict comparison then picks the first.
			if (!best || ts < best_ts) {
				best = ring.get();
				best_ts = ts;
			}
		}
		if (!best)
			break;
		out[n] = best->window[best->next++];
		// Counted on picking; next() takes it back if the event fails its second check.
		++best->events_read;
		*last = best;
	}
	return n;
}

// The bytes are shared with the module, so the frame is parsed again just before use. Its length
// must also match the first reading, because the reader moved on by that length.
bool Capture::view_of(Ring& ring, const EventRef& ev, EventView* view)
{
	if (view->parse(ev.data, ev.len) && view->size() == ev.len)
		return true;
	std::string why;
	if (view->parse(ev.data, ev.len, &why))
		why = "length changed from " + std::to_string(ev.len) + " to " + std::to_string(view->size());
	uint32_t offset = ring.reader->offset_of(ev.data);
	ring.reader->fail_at(offset, "event at offset " + std::to_string(offset) + " changed after it was read: " + why);
	// The rest of the window follows the bad frame in the same stream, so it is dropped as well.
	ring.next = ring.end = 0;
	return false;
}

std::span<const EventRef> Capture::read_batch(size_t max, Order order)
{
	// Everything the previous read handed out is done with.
	release();
	if (max > batch_capacity_) {
		// The old references can go without copying, since release() has just ended their
		// validity. The array grows but does not shrink.
		batch_.reset(new EventRef[max]);
		batch_capacity_ = max;
	}
	EventRef* out = batch_.get();
	size_t n = 0;
	if (order == Order::time) {
		Ring* last = nullptr;
		n = read_by_time(out, max, &last);
	} else if (!rings_.empty()) {
		const size_t k = rings_.size();
		for (size_t i = 0; i < k && n < max; ++i) {
			// With four rings and first_ring_ at 2 the order is 2, 3, 0, 1, and the next batch
			// starts at 3, even if ring 2 filled this one alone.
			Ring& ring = *rings_[(first_ring_ + i) % k];
			size_t got = read_ring(ring, out + n, max - n, true);
			ring.events_read += got;
			n += got;
		}
		first_ring_ = (first_ring_ + 1) % k;
	}
	batch_out_ = n != 0;
	return {out, n};
}

bool Capture::next(CapturedEvent* out)
{
	// What the last read handed out is done with: a batch's space goes
	// back now, the space of next()'s events in pieces.
	if (batch_out_) {
		release();
		batch_out_ = false;
	}
	if (Ring* r = last_next_) {
		const RingReader& reader = *r->reader;
		// Fewer stores to the shared tail: a ring of 16384 bytes is released once 2048 bytes are
		// done with, or earlier when it has run empty. Only this ring has had an event handed out
		// since the last check.
		if ((!r->ahead() && reader.exhausted()) || reader.unreleased_before(in_use_from(*r)) >= ring_bytes_ / 8)
			release_ring(*r);
	}
	for (;;) {
		EventRef ev;
		Ring* ring = nullptr;
		if (read_by_time(&ev, 1, &ring) == 0) {
			release();
			return false;
		}
		if (!view_of(*ring, ev, &out->view)) {
			// The event never reached the caller. The loop goes on, as other rings may still have
			// events.
			--ring->events_read;
			continue;
		}
		out->cpu = ring->cpu;
		last_next_ = ring;
		return true;
	}
}

RingStatus Capture::status_of(const Ring& ring) const
{
	RingStatus s;
	s.cpu = ring.cpu;
	s.events_read = ring.events_read;
	s.malformed = ring.reader && ring.reader->malformed();
	if (s.malformed)
		s.error = "cpu " + std::to_string(ring.cpu) + ": " + ring.reader->error();
	// After close() there is no mapping, so the counters stay zero while events_read keeps its
	// value. The fields are loaded one by one, so they need not belong to the same instant.
	if (ring.info) {
		// The module writes these while we read: one plain load each.
		s.counters.head = __atomic_load_n(&ring.info->head, __ATOMIC_RELAXED);
		s.counters.tail = __atomic_load_n(&ring.info->tail, __ATOMIC_RELAXED);
		for (const RingCounterField& f : kCounterFields)
			s.counters.*f.field = __atomic_load_n(&(ring.info->*f.field), __ATOMIC_RELAXED);
	}
	return s;
}

std::vector<RingStatus> Capture::status() const
{
	std::vector<RingStatus> all;
	for (const auto& ring : rings_)
		all.push_back(status_of(*ring));
	return all;
}

std::optional<RingStatus> Capture::status(unsigned cpu) const
{
	for (const auto& ring : rings_)
		if (ring->cpu == cpu)
			return status_of(*ring);
	return std::nullopt;
}

} // namespace ovrix
