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
} // namespace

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
	// Acquire: pairs with the module's store barrier before head moves, so
	// every byte before head is complete when it is read.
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
	tail_ += ev->size();
	if (tail_ >= ring_bytes_)
		tail_ -= ring_bytes_;
	return true;
}

void RingReader::release()
{
	if (!tail_taken_)
		return;
	// Release: the module may overwrite the bytes once it sees the new tail.
	__atomic_store_n(&info_->tail, tail_, __ATOMIC_RELEASE);
}

} // namespace ovrix
