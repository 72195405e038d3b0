// Reading capture files (the layout: consumer/capture_format.h) section by
// section, from a file, a pipe or bytes in memory, in memory bounded by the
// format's limits whatever the input's size.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "consumer/capture_format.h"
#include "consumer/result.h"
#include "consumer/ring_reader.h"

namespace ovrix {

// One event of a capture file, with the CPU of its ring. `view` points into
// the reader's memory and stays valid until the next call of next().
struct FileEvent {
	unsigned cpu = 0;
	uint64_t offset = 0; // of the event in the file
	EventView view;
};

// What stopped or interrupted the reading, where.
struct CaptureFault {
	enum Kind {
		cut,     // the file ends early: truncated, or without its end section
		corrupt, // bytes that cannot be right: a failed checksum, a bound passed
	};
	Kind kind = cut;
	uint64_t offset = 0; // of the section (or event) at fault
	std::string text;    // "corrupt block at offset 200 (...): ... (4 events read)"
};

// What a format 1.1 file says of a ring besides its counters.
struct CaptureRingCounts {
	uint64_t events_read = 0; // of the ring by the writer's consumer
	uint64_t events_held = 0; // of those, in the file
};

// Reads a capture file. Nothing in the file is trusted: every length is
// checked against the format's bounds before anything is allocated for it,
// and every checked section against its checksum before any of its events
// is handed out. A file of format 1.1 gives each flush's events merged by
// time over the CPUs; a file of 1.0 gives them in the file's order.
class CaptureFileReader {
public:
	// Opens `path` ("-": standard input) and reads its header; a pipe or a
	// FIFO is read as a stream. A file that is not a capture file of a known
	// major version fails with -EINVAL (-EIO, -ENOENT, ... for the file
	// itself), and `why` says what was wrong.
	static Result<std::unique_ptr<CaptureFileReader>> open(const std::string& path, std::string* why);
	// The same from the file's bytes.
	static Result<std::unique_ptr<CaptureFileReader>> from_bytes(std::vector<uint8_t> bytes, std::string* why);

	~CaptureFileReader();
	CaptureFileReader(const CaptureFileReader&) = delete;
	CaptureFileReader& operator=(const CaptureFileReader&) = delete;

	const CaptureFileInfo& info() const { return info_; }

	// The next event; false at the end of the file or at a fault (which
	// faults() then holds). After a corrupt checked section whose length
	// still leads to a sound section header, reading goes on past it: call
	// next() again until done().
	bool next(FileEvent* ev);
	// Nothing more to read.
	bool done() const;

	// Every fault so far, in order (the first 64; faults_seen() counts all).
	const std::vector<CaptureFault>& faults() const { return faults_; }
	uint64_t faults_seen() const { return faults_seen_; }
	// Empty while the file reads sound and after it was read to its end
	// section; otherwise the faults' texts ("truncated: ...", "corrupt
	// block at offset ...", "no end section: ..."), joined by "; ".
	const std::string& error() const { return error_; }
	// The end section was read.
	bool complete() const { return complete_; }
	uint64_t events_read() const { return events_read_; }
	// The last counters each CPU's sections gave, as read so far; the
	// names are ring_counter_fields()'s from events_seen on.
	const std::map<unsigned, std::vector<uint64_t>>& counters() const { return counters_; }
	// Format 1.1: what the writer read of each ring, and held of it.
	const std::map<unsigned, CaptureRingCounts>& ring_counts() const { return ring_counts_; }
	// Format 1.1: what part of the rings' stream the file holds.
	const std::optional<CaptureStream>& stream() const { return stream_; }

private:
	class Input;
	// An event loaded and checked, waiting to be handed out.
	struct Pending {
		uint32_t block;  // in blocks_
		uint32_t at;     // in the block's bytes
		uint32_t len;
		unsigned cpu;
		uint64_t offset; // in the file
	};
	struct Block {
		std::vector<uint8_t> bytes;
		unsigned cpu = 0;
		uint64_t offset = 0; // of bytes[0] in the file
		std::vector<Pending> events;
	};

	CaptureFileReader();
	bool parse_header(std::string* why);
	void load();
	// Each reads one piece of the file; false when it ended in a fault (or
	// at the end section).
	bool read_section();
	bool read_legacy_event();
	bool read_block(uint32_t cpu, uint64_t body, uint64_t at, const uint8_t* head);
	bool read_small(uint32_t type, uint32_t cpu, uint64_t body, uint64_t at, const uint8_t* head);
	bool skip_section(uint32_t type, uint64_t body, uint64_t at);
	void merge_blocks();
	Block& new_block();
	void drop_last_block();
	// Holds a fault until the events read before it are out; one that
	// `stops` ends the reading.
	bool fault(CaptureFault::Kind kind, uint64_t offset, std::string text, bool stops);
	void report(CaptureFault f);
	std::string cut_section_text(uint64_t file_ends_at) const;

	std::unique_ptr<Input> in_;
	CaptureFileInfo info_;
	// The events section of format 1.0 being read, event by event.
	bool in_legacy_ = false;
	uint32_t legacy_cpu_ = 0;
	uint64_t legacy_left_ = 0;    // bytes of its body not read yet
	bool section_cut_ = false;    // the file is known to end inside it
	uint64_t section_at_ = 0;     // where it starts,
	uint64_t section_body_ = 0;   // and the body length it declares
	// The blocks of the flush being read, and the events ready to go out.
	std::vector<Block> blocks_;
	size_t blocks_used_ = 0;
	size_t merged_blocks_ = 0; // blocks_[0, merged_blocks_) are in pending_
	uint64_t group_bytes_ = 0;
	std::vector<Pending> pending_;
	size_t next_pending_ = 0;
	std::optional<CaptureFault> pending_fault_; // reported once pending_ is out
	bool done_ = false;
	bool complete_ = false;
	uint64_t events_read_ = 0;
	std::vector<CaptureFault> faults_;
	uint64_t faults_seen_ = 0;
	std::string error_;
	std::map<unsigned, std::vector<uint64_t>> counters_;
	std::map<unsigned, CaptureRingCounts> ring_counts_;
	std::optional<CaptureStream> stream_;
};

} // namespace ovrix
