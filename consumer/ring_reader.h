// The reader side of one CPU ring: events between tail and head, read in
// place through the double mapping of the data buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ovrix/ovrix.h"

namespace ovrix {

// One event in the ring, valid until its bytes are released.
class EventView {
public:
	EventView() = default;

	const uint8_t* bytes() const { return data_; }
	uint32_t size() const { return len_; }
	uint64_t ts() const;
	int64_t tid() const;
	uint16_t type() const;
	uint32_t nparams() const { return nparams_; }

	// Length and bytes of parameter i (i < nparams()).
	uint16_t param_len(uint32_t i) const;
	std::span<const uint8_t> param(uint32_t i) const;

	// Checks the frame: header, length array and data agree with len.
	// Fills the parameter offsets; false for a malformed event.
	bool parse(const uint8_t* data, uint32_t available);

private:
	const uint8_t* data_ = nullptr;
	uint32_t len_ = 0;
	uint32_t nparams_ = 0;
	uint32_t offsets_[PPM_MAX_EVENT_PARAMS] = {};
};

class RingReader {
public:
	// `info` is the ring's mapped ring_info, `data` the data buffer mapped
	// twice back to back (2 * ring_bytes bytes), `ring_bytes` the ring size D.
	RingReader(ring_info* info, const uint8_t* data, uint32_t ring_bytes);

	// Takes a new snapshot of head; events up to it become readable.
	// Returns the number of unread bytes.
	uint32_t refresh();

	// The next event of the snapshot, or false when there is none (or the
	// ring holds a malformed event: see malformed()).
	bool next(EventView* ev);

	// Hands the bytes of every event returned so far back to the module.
	void release();

	// refresh, then every event to fn(const EventView&), then release.
	template <typename Fn>
	size_t drain(Fn&& fn)
	{
		refresh();
		size_t n = 0;
		EventView ev;
		while (next(&ev)) {
			fn(ev);
			++n;
		}
		release();
		return n;
	}

	bool malformed() const { return malformed_; }
	uint32_t ring_bytes() const { return ring_bytes_; }
	const ring_info& info() const { return *info_; }

private:
	ring_info* info_;
	const uint8_t* data_;
	uint32_t ring_bytes_;
	uint32_t tail_ = 0; // where the next unread event starts
	uint32_t head_ = 0; // snapshot
	bool malformed_ = false;
};

} // namespace ovrix
