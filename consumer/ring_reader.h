// The reader side of one CPU ring: events between tail and head, read in
// place through the double mapping of the data buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ovrix/ovrix.h"

namespace ovrix {

// One parameter's bytes, in place.
struct ParamRef {
	const uint8_t* data;
	uint32_t len;
};

// The parameters of one event, in order, read in place: a cursor over the
// event's length array and its data. Each step reads the next length from
// the event and hands out that many bytes, and stops at the first length
// that would reach past the event's end: the reader checked that the lengths
// add up to the event's length, but a ring whose bytes are rewritten under
// the reader (only a corrupt one is) may show other lengths now, and the
// cursor still never leaves the event.
struct ParamCursor {
	const uint8_t* lengths; // the next parameter's length
	const uint8_t* data;    // the next parameter's bytes
	const uint8_t* limit;   // the event's end
	uint32_t left;          // parameters not handed out yet

	// The next parameter; false after the last (or at a length that no
	// longer fits).
	bool next(ParamRef* out)
	{
		if (left == 0)
			return false;
		uint16_t len;
		__builtin_memcpy(&len, lengths, sizeof(len));
		if (len > size_t(limit - data)) {
			left = 0;
			return false;
		}
		*out = {data, len};
		data += len;
		lengths += 2;
		--left;
		return true;
	}

	// Range-for over std::span<const uint8_t>.
	struct iterator {
		ParamCursor* cursor;
		ParamRef current;
		std::span<const uint8_t> operator*() const { return {current.data, current.len}; }
		iterator& operator++()
		{
			if (!cursor->next(&current))
				cursor = nullptr;
			return *this;
		}
		bool operator==(const iterator& other) const { return cursor == other.cursor; }
	};
	iterator begin()
	{
		iterator it{this, {}};
		return ++it;
	}
	iterator end() { return iterator{nullptr, {}}; }
};

// One event of a batch, in place in its ring: where its bytes are and its
// header fields, as the reader read them when it checked the frame (whole
// header, at most PPM_MAX_EVENT_PARAMS parameters, a type within the event
// table, parameter lengths adding up to `len`, all of it before head). A
// plain record, valid while its bytes are (see Capture::read_batch).
struct EventRef {
	const uint8_t* data; // the event's `len` bytes, header first
	uint64_t ts;
	int64_t tid;
	uint32_t len;
	uint32_t nparams;
	uint16_t type;
	uint16_t reserved; // 0
	uint32_t cpu;      // the CPU whose ring held it

	// The parameters, in order, without copying.
	ParamCursor params() const
	{
		return {data + EVENT_HEADER_SIZE, data + EVENT_HEADER_SIZE + 2 * nparams, data + len, nparams};
	}
	// Parameter i (i < nparams), found by walking the lengths before it;
	// empty when it is past the end.
	std::span<const uint8_t> param(uint32_t i) const;
};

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

	// Up to `max` events of the snapshot, checked and described in `out`
	// (their `cpu` set to `cpu`), without building an EventView each: the
	// bulk path. Returns how many; fewer than `max` at the end of the
	// snapshot or at a malformed event, which ends the stream.
	size_t read(EventRef* out, size_t max, uint32_t cpu = 0);

	// Where the next unread event starts, and the ring offset of an event
	// handed out by next() or read().
	uint32_t read_offset() const { return tail_; }
	uint32_t offset_of(const uint8_t* event) const
	{
		uint32_t off = uint32_t(event - data_);
		return off >= ring_bytes_ ? off - ring_bytes_ : off;
	}
	// Bytes read since the last release (or since the start).
	uint32_t unreleased() const { return distance(released_, tail_); }
	// Bytes between the last release and `offset`.
	uint32_t unreleased_before(uint32_t offset) const { return distance(released_, offset); }
	// True when every event of the snapshot has been read.
	bool exhausted() const { return tail_ == head_; }

	// Hands the bytes of every event returned so far back to the module
	// (nothing when the tail taken at construction was beyond the ring).
	void release();
	// Hands back the bytes before ring offset `offset`, the start of an
	// event read but still in use (or read_offset()): an event boundary
	// between the last release and read_offset(). Stores nothing when
	// nothing moved.
	void release_to(uint32_t offset);

	// Ends the stream at the event that starts at ring offset `offset`
	// (read, but found unsound afterwards): it and everything after it stay
	// unreleased, and error() says `what`.
	void fail_at(uint32_t offset, std::string what);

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
	uint32_t distance(uint32_t from, uint32_t to) const
	{
		return to >= from ? to - from : ring_bytes_ - from + to;
	}

	ring_info* info_;
	const uint8_t* data_;
	uint32_t ring_bytes_;
	uint32_t tail_ = 0; // where the next unread event starts, below ring_bytes_
	uint32_t head_ = 0; // snapshot, below ring_bytes_
	uint32_t released_ = 0; // the tail last stored (or taken)
	bool tail_taken_ = false; // the constructor's tail was within the ring
	std::string error_;
};

} // namespace ovrix
