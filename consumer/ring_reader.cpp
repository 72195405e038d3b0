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

uint16_t EventView::param_len(uint32_t i) const { return load<uint16_t>(data_ + EVENT_HEADER_SIZE + 2 * i); }

std::span<const uint8_t> EventView::param(uint32_t i) const { return {data_ + offsets_[i], param_len(i)}; }

bool EventView::parse(const uint8_t* data, uint32_t available)
{
	if (available < EVENT_HEADER_SIZE)
		return false;
	uint32_t len = load<uint32_t>(data + offsetof(event_header, len));
	uint32_t nparams = load<uint32_t>(data + offsetof(event_header, nparams));
	if (nparams > PPM_MAX_EVENT_PARAMS || len > available || len < EVENT_HEADER_SIZE + 2 * nparams)
		return false;
	uint32_t offset = EVENT_HEADER_SIZE + 2 * nparams;
	for (uint32_t i = 0; i < nparams; ++i) {
		offsets_[i] = offset;
		offset += load<uint16_t>(data + EVENT_HEADER_SIZE + 2 * i);
	}
	if (offset != len)
		return false;
	data_ = data;
	len_ = len;
	nparams_ = nparams;
	return true;
}

RingReader::RingReader(ring_info* info, const uint8_t* data, uint32_t ring_bytes)
    : info_(info), data_(data), ring_bytes_(ring_bytes)
{
	tail_ = __atomic_load_n(&info_->tail, __ATOMIC_RELAXED);
	head_ = tail_;
}

uint32_t RingReader::refresh()
{
	// Acquire: pairs with the module's store barrier before head moves, so
	// every byte before head is complete when it is read.
	head_ = __atomic_load_n(&info_->head, __ATOMIC_ACQUIRE);
	if (head_ >= ring_bytes_) {
		malformed_ = true;
		head_ = tail_;
	}
	return head_ >= tail_ ? head_ - tail_ : ring_bytes_ - tail_ + head_;
}

bool RingReader::next(EventView* ev)
{
	if (tail_ == head_ || malformed_)
		return false;
	uint32_t available = head_ > tail_ ? head_ - tail_ : ring_bytes_ - tail_ + head_;
	if (!ev->parse(data_ + tail_, available)) {
		malformed_ = true;
		return false;
	}
	tail_ += ev->size();
	if (tail_ >= ring_bytes_)
		tail_ -= ring_bytes_;
	return true;
}

void RingReader::release()
{
	// Release: the module may overwrite the bytes once it sees the new tail.
	__atomic_store_n(&info_->tail, tail_, __ATOMIC_RELEASE);
}

} // namespace ovrix
