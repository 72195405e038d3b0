#include "consumer/ring_reader.h"

#include <cstring>

namespace ovrix {

namespace {
template <typename T>
T load(const uint8_t* p)
{
	T v;
	std::memcpy(&v, p, sizeof(v));
	return v;
}
std::string bytes_text(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// What can be wrong with a frame, found without building any text: the
// text is made only when the stream ends.
enum class Fault : uint8_t {
	none,
	short_header,   // fewer bytes than a header
	many_params,    // nparams past PPM_MAX_EVENT_PARAMS
	short_length,   // len below the header and the length array
	long_length,    // len past the bytes available
	length_sum,     // parameter lengths that do not add up to len
	unknown_type,   // a type beyond the event table
};

// The header fields of the frame at `p` with `available` bytes before
// head, and the first fault found. Reads nothing past p + available.
struct Frame {
	uint64_t ts;
	int64_t tid;
	uint32_t len;
	uint32_t nparams;
	uint32_t end; // header, lengths and parameters, as the lengths say
	uint16_t type;
};

inline Fault check_frame(const uint8_t* p, uint32_t available, Frame* f)
{
	if (available < EVENT_HEADER_SIZE)
		return Fault::short_header;
	f->len = load<uint32_t>(p + offsetof(event_header, len));
	f->nparams = load<uint32_t>(p + offsetof(event_header, nparams));
	if (f->nparams > PPM_MAX_EVENT_PARAMS)
		return Fault::many_params;
	uint32_t lengths_end = EVENT_HEADER_SIZE + 2 * f->nparams;
	if (f->len < lengths_end)
		return Fault::short_length;
	if (f->len > available)
		return Fault::long_length;
	// Below 26 + 64 + 32 * 65535: no overflow.
	uint32_t end = lengths_end;
	for (uint32_t i = 0; i < f->nparams; ++i)
		end += load<uint16_t>(p + EVENT_HEADER_SIZE + 2 * i);
	f->end = end;
	if (end != f->len)
		return Fault::length_sum;
	f->type = load<uint16_t>(p + offsetof(event_header, type));
	if (f->type >= PPM_EVENT_MAX)
		return Fault::unknown_type;
	f->ts = load<uint64_t>(p + offsetof(event_header, ts));
	f->tid = load<int64_t>(p + offsetof(event_header, tid));
	return Fault::none;
}

// The same words EventView::parse uses for the framing faults.
std::string fault_text(Fault fault, const Frame& f, uint32_t available)
{
	switch (fault) {
	case Fault::none:
		break;
	case Fault::short_header:
		return bytes_text(available) + ", less than an event header (" + bytes_text(EVENT_HEADER_SIZE) + ")";
	case Fault::many_params:
		return "nparams " + std::to_string(f.nparams) + " past the maximum " + std::to_string(PPM_MAX_EVENT_PARAMS);
	case Fault::short_length:
		return "length " + std::to_string(f.len) + " shorter than its header and " + std::to_string(f.nparams) +
		       " parameter lengths (" + bytes_text(EVENT_HEADER_SIZE + 2 * f.nparams) + ")";
	case Fault::long_length:
		return "length " + std::to_string(f.len) + " longer than the " + bytes_text(available) + " available";
	case Fault::length_sum:
		return "header, parameter lengths and parameters take " + bytes_text(f.end) +
		       (f.end > f.len ? ", past" : ", short of") + " the event's length " + std::to_string(f.len);
	case Fault::unknown_type:
		return "type " + std::to_string(f.type) + " beyond the event table (" + std::to_string(PPM_EVENT_MAX) +
		       " types)";
	}
	return {};
}

std::string type_fault_text(uint16_t type)
{
	Frame f{};
	f.type = type;
	return fault_text(Fault::unknown_type, f, 0);
}

} // namespace

std::span<const uint8_t> EventRef::param(uint32_t i) const
{
	ParamCursor cursor = params();
	ParamRef p{};
	for (uint32_t k = 0; k <= i; ++k)
		if (!cursor.next(&p))
			return {};
	return {p.data, p.len};
}

uint64_t EventView::ts() const { return load<uint64_t>(data_ + offsetof(event_header, ts)); }
int64_t EventView::tid() const { return load<int64_t>(data_ + offsetof(event_header, tid)); }
uint16_t EventView::type() const { return load<uint16_t>(data_ + offsetof(event_header, type)); }

uint16_t EventView::param_len(uint32_t i) const { return lengths_[i]; }

std::span<const uint8_t> EventView::param(uint32_t i) const { return {data_ + offsets_[i], lengths_[i]}; }

bool EventView::parse(const uint8_t* data, uint32_t available, std::string* why)
{
	auto reject = [&](std::string what) {
		if (why)
			*why = std::move(what);
		return false;
	};
	auto bytes = [](uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); };
	if (available < EVENT_HEADER_SIZE)
		return reject(bytes(available) + ", less than an event header (" + bytes(EVENT_HEADER_SIZE) + ")");
	uint32_t len = load<uint32_t>(data + offsetof(event_header, len));
	uint32_t nparams = load<uint32_t>(data + offsetof(event_header, nparams));
	if (nparams > PPM_MAX_EVENT_PARAMS)
		return reject("nparams " + std::to_string(nparams) + " past the maximum " +
			      std::to_string(PPM_MAX_EVENT_PARAMS));
	uint32_t lengths_end = EVENT_HEADER_SIZE + 2 * nparams;
	if (len < lengths_end)
		return reject("length " + std::to_string(len) + " shorter than its header and " +
			      std::to_string(nparams) + " parameter lengths (" + bytes(lengths_end) + ")");
	if (len > available)
		return reject("length " + std::to_string(len) + " longer than the " + bytes(available) + " available");
	// Every length is read once and kept: bytes beyond a head that was
	// written by someone else may still be changing under the module's
	// writer, and what was checked is what param() uses. The sum stays
	// below 26 + 64 + 32 * 65535: no overflow.
	uint16_t lengths[PPM_MAX_EVENT_PARAMS];
	uint32_t end = lengths_end;
	for (uint32_t i = 0; i < nparams; ++i) {
		lengths[i] = load<uint16_t>(data + EVENT_HEADER_SIZE + 2 * i);
		end += lengths[i];
	}
	if (end != len)
		return reject("header, parameter lengths and parameters take " + bytes(end) +
			      (end > len ? ", past" : ", short of") + " the event's length " + std::to_string(len));
	uint32_t offset = lengths_end;
	for (uint32_t i = 0; i < nparams; ++i) {
		offsets_[i] = offset;
		lengths_[i] = lengths[i];
		offset += lengths[i];
	}
	data_ = data;
	len_ = len;
	nparams_ = nparams;
	return true;
}

RingReader::RingReader(ring_info* info, const uint8_t* data, uint32_t ring_bytes)
    : info_(info), data_(data), ring_bytes_(ring_bytes)
{
	uint32_t tail = __atomic_load_n(&info_->tail, __ATOMIC_RELAXED);
	if (tail >= ring_bytes_) {
		fail("tail " + std::to_string(tail) + " at or past the ring size " + std::to_string(ring_bytes_));
		return;
	}
	tail_ = tail;
	head_ = tail;
	released_ = tail;
	tail_taken_ = true;
}

void RingReader::fail(std::string what)
{
	if (error_.empty())
		error_ = std::move(what);
	head_ = tail_;
}

uint32_t RingReader::refresh()
{
	if (malformed())
		return 0;
	// (C) Acquire: pairs with the module's store-release of head (B,
	// capture/ring.h), so every byte before head is complete when it is
	// read.
	uint32_t head = __atomic_load_n(&info_->head, __ATOMIC_ACQUIRE);
	if (head >= ring_bytes_) {
		fail("head " + std::to_string(head) + " at or past the ring size " + std::to_string(ring_bytes_));
		return 0;
	}
	head_ = head;
	return head_ >= tail_ ? head_ - tail_ : ring_bytes_ - tail_ + head_;
}

bool RingReader::next(EventView* ev)
{
	if (tail_ == head_ || malformed())
		return false;
	// Both below D: the event's bytes lie within the 2 * D of the double
	// mapping as long as it fits in `available`, which parse checks.
	uint32_t available = head_ > tail_ ? head_ - tail_ : ring_bytes_ - tail_ + head_;
	std::string why;
	if (!ev->parse(data_ + tail_, available, &why)) {
		fail("event at offset " + std::to_string(tail_) + ": " + why);
		return false;
	}
	if (ev->type() >= PPM_EVENT_MAX) {
		fail("event at offset " + std::to_string(tail_) + ": " + type_fault_text(ev->type()));
		return false;
	}
	tail_ += ev->size();
	if (tail_ >= ring_bytes_)
		tail_ -= ring_bytes_;
	return true;
}

size_t RingReader::read(EventRef* out, size_t max, uint32_t cpu)
{
	if (malformed())
		return 0;
	const uint32_t head = head_;
	uint32_t tail = tail_;
	size_t n = 0;
	for (; n < max && tail != head; ++n) {
		// Both below D: the event lies within the 2 * D of the double
		// mapping as long as it fits in `available`, which is checked.
		uint32_t available = head > tail ? head - tail : ring_bytes_ - tail + head;
		const uint8_t* p = data_ + tail;
		Frame f;
		Fault fault = check_frame(p, available, &f);
		if (__builtin_expect(fault != Fault::none, 0)) {
			tail_ = tail;
			fail("event at offset " + std::to_string(tail) + ": " + fault_text(fault, f, available));
			return n;
		}
		out[n] = EventRef{p, f.ts, f.tid, f.len, f.nparams, f.type, 0, cpu};
		tail += f.len;
		if (tail >= ring_bytes_)
			tail -= ring_bytes_;
	}
	tail_ = tail;
	return n;
}

void RingReader::release() { release_to(tail_); }

void RingReader::release_to(uint32_t offset)
{
	if (!tail_taken_ || offset == released_)
		return;
	released_ = offset;
	// (D) Release: pairs with the module's load of tail (A,
	// capture/ring.h), which orders its stores into the ring after it: every
	// read of the bytes before `offset` is done before the module can see
	// the new tail and overwrite them.
	__atomic_store_n(&info_->tail, offset, __ATOMIC_RELEASE);
}

void RingReader::fail_at(uint32_t offset, std::string what)
{
	tail_ = offset;
	fail(std::move(what));
}

} // namespace ovrix
