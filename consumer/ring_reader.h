// The reader side of one CPU ring: events between tail and head, read in
// place through the double mapping of the data buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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

	// Length and bytes of parameter i (i < nparams()), as parse read them.
	uint16_t param_len(uint32_t i) const;
	std::span<const uint8_t> param(uint32_t i) const;

	// Checks the frame against the `available` bytes at `data`: a whole
	// header, at most PPM_MAX_EVENT_PARAMS parameters, len covering the
	// header and the length array and within `available`, the parameter
	// lengths adding up to len exactly. Fills the parameter offsets and
	// returns true; false for a malformed event, with what was wrong in
	// `why` (if given). Nothing past data + available is read.
	bool parse(const uint8_t* data, uint32_t available, std::string* why = nullptr);

	// The same event read from `copy`, a copy of its size() bytes: the
	// checked offsets and lengths stay, so a copy taken while the bytes
	// were changing cannot make the view reach past it.
	void rebase(const uint8_t* copy) { data_ = copy; }

private:
	const uint8_t* data_ = nullptr;
	uint32_t len_ = 0;
	uint32_t nparams_ = 0;
	// Where each parameter starts and its length, as parse checked them.
	uint32_t offsets_[PPM_MAX_EVENT_PARAMS] = {};
	uint16_t lengths_[PPM_MAX_EVENT_PARAMS] = {};
};

// Every process that holds the device file can write the ring_info page, so
// nothing read from it is trusted: a tail or head at or past the ring size,
// or a frame whose lengths do not fit the bytes between tail and head, ends
// the reader's stream (malformed(), with error() saying what was wrong). No
// byte outside the double mapping is ever read.
class RingReader {
public:
	// `info` is the ring's mapped ring_info, `data` the data buffer mapped
	// twice back to back (2 * ring_bytes bytes), `ring_bytes` the ring size D.
	// Takes the tail from `info`.
	RingReader(ring_info* info, const uint8_t* data, uint32_t ring_bytes);

	// Takes a new snapshot of head; events up to it become readable.
	// Returns the number of unread bytes.
	uint32_t refresh();

	// The next event of the snapshot, or false when there is none (or the
	// ring is malformed: see malformed()).
	bool next(EventView* ev);

	// Hands the bytes of every event returned so far back to the module
	// (nothing when the tail taken at construction was beyond the ring).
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

	// True once the ring showed a value that cannot be right; the stream
	// has ended and stays ended.
	bool malformed() const { return !error_.empty(); }
	// What was wrong ("tail 16384 at or past the ring size 16384", "event
	// at offset 96: length 20 shorter than its header and 2 parameter
	// lengths (30 bytes)", ...); empty while the ring is sound.
	const std::string& error() const { return error_; }
	uint32_t ring_bytes() const { return ring_bytes_; }
	const ring_info& info() const { return *info_; }

private:
	void fail(std::string what);

	ring_info* info_;
	const uint8_t* data_;
	uint32_t ring_bytes_;
	uint32_t tail_ = 0; // where the next unread event starts, below ring_bytes_
	uint32_t head_ = 0; // snapshot, below ring_bytes_
	bool tail_taken_ = false; // the constructor's tail was within the ring
	std::string error_;
};

} // namespace ovrix
