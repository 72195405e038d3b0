// Capture files: the events of a capture written as the rings delivered
// them, with the versions of the schema they follow and the rings'
// counters, to be read back later.
//
// Layout (every number little-endian):
//
//   file header, 64 bytes
//     0   8  magic "OVRIXCAP"
//     8   2  format major version (1): a reader refuses a major it does not know
//    10   2  format minor version (0): a later minor only adds section types
//             and header fields, which older readers skip
//    12   4  header length in bytes (64 here; a reader skips what it does not know)
//    16   8  API version of the events (OVRIX_API_VERSION encoding)
//    24   8  schema version of the events (OVRIX_SCHEMA_VERSION encoding)
//    32   8  start of the capture, ns since the Unix epoch
//    40   4  number of CPUs (rings) of the capture
//    44  20  zero
//   then sections, back to back, each a 16-byte header and its body:
//     0   4  type: 1 events, 2 counters, 3 end; others are skipped
//     4   4  CPU of the ring (0xffffffff: none)
//     8   8  length of the body in bytes
//   events: whole events as the ring held them (header, parameter lengths,
//     parameters), back to back; counters: the ring's counters as u64s in
//     ring_info's order from events_seen on (a later version may append
//     more); end: empty, the last section of a file that was closed.
//
// A writer that stops mid-write (a crash, a full disk) leaves a file
// without its end section, whose last section may be cut short: the reader
// hands out every whole event before the cut and then says what it found.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "consumer/result.h"
#include "consumer/ring_reader.h"
#include "ovrix/ovrix.h"

namespace ovrix {

constexpr char kCaptureFileMagic[8] = {'O', 'V', 'R', 'I', 'X', 'C', 'A', 'P'};
constexpr uint16_t kCaptureFormatMajor = 1;
constexpr uint16_t kCaptureFormatMinor = 0;
constexpr uint32_t kCaptureFileHeaderBytes = 64;
constexpr uint32_t kCaptureSectionHeaderBytes = 16;
constexpr uint32_t kCaptureNoCpu = 0xffffffff;

enum CaptureSectionType : uint32_t {
	CAPTURE_SECTION_EVENTS = 1,
	CAPTURE_SECTION_COUNTERS = 2,
	CAPTURE_SECTION_END = 3,
};

// What a capture file's header says.
struct CaptureFileInfo {
	uint16_t format_major = kCaptureFormatMajor;
	uint16_t format_minor = kCaptureFormatMinor;
	uint64_t api_version = OVRIX_API_VERSION;
	uint64_t schema_version = OVRIX_SCHEMA_VERSION;
	uint64_t start_ns = 0;
	uint32_t cpus = 0;
};

// Writes a capture file. Every call writes its section at once with
// write(2), retried until whole, so what was written is on disk in order
// whatever happens to the process later; nothing is buffered or dropped.
// Calls return 0 or a negative error number.
class CaptureFileWriter {
public:
	// Creates (or truncates) `path` and writes the header.
	static Result<std::unique_ptr<CaptureFileWriter>> create(const std::string& path, const CaptureFileInfo& info);
	// The same on a descriptor already open for writing (taken over: closed
	// by finish or the destructor).
	static Result<std::unique_ptr<CaptureFileWriter>> adopt(int fd, const CaptureFileInfo& info);

	~CaptureFileWriter();
	CaptureFileWriter(const CaptureFileWriter&) = delete;
	CaptureFileWriter& operator=(const CaptureFileWriter&) = delete;

	// One section of the events of `cpu`'s ring: `bytes` holds whole
	// events back to back (nothing is written for none).
	int write_events(unsigned cpu, std::span<const uint8_t> bytes);
	// The counters of `cpu`'s ring as they are now.
	int write_counters(unsigned cpu, const ring_info& counters);
	// The end section; then the file is flushed to its device and closed.
	// A writer destroyed without finish leaves the file without its end,
	// as a crash would.
	int finish();

	uint64_t events_written() const { return events_; }
	uint64_t bytes_written() const { return bytes_; }

private:
	explicit CaptureFileWriter(int fd) : fd_(fd) {}
	int write_section(uint32_t type, uint32_t cpu, std::span<const uint8_t> body);
	int write_all(const uint8_t* data, size_t size);

	int fd_;
	uint64_t events_ = 0;
	uint64_t bytes_ = 0;
};

// One event of a capture file, with the CPU of its ring. `view` points into
// the reader's copy of the file and stays valid as long as the reader.
struct FileEvent {
	unsigned cpu = 0;
	uint64_t offset = 0; // of the event in the file
	EventView view;
};

// Reads a capture file. Nothing in the file is trusted: every length is
// checked against the bytes that are there before anything is read.
class CaptureFileReader {
public:
	// Opens and reads `path`. A file that is not a capture file of a known
	// major version fails with -EINVAL (-EIO, -ENOENT, ... for the file
	// itself), and `why` says what was wrong.
	static Result<std::unique_ptr<CaptureFileReader>> open(const std::string& path, std::string* why);
	// The same from the file's bytes.
	static Result<std::unique_ptr<CaptureFileReader>> from_bytes(std::vector<uint8_t> bytes, std::string* why);

	const CaptureFileInfo& info() const { return info_; }

	// The next event, or false at the end of the file or at the first
	// fault (then error() says what and where).
	bool next(FileEvent* ev);

	// Empty while the file reads sound and after it was read to its end
	// section; otherwise what stopped the reading ("truncated: ...",
	// "corrupt event at offset ...", "no end section: ...").
	const std::string& error() const { return error_; }
	// The end section was read.
	bool complete() const { return complete_; }
	uint64_t events_read() const { return events_read_; }
	// The last counters each CPU's sections gave, as read so far; the
	// names are ring_counter_fields()'s from events_seen on.
	const std::map<unsigned, std::vector<uint64_t>>& counters() const { return counters_; }

private:
	CaptureFileReader() = default;
	bool parse_header(std::string* why);
	bool fail(std::string what);
	std::string cut_section_text() const;

	std::vector<uint8_t> bytes_;
	CaptureFileInfo info_;
	uint64_t pos_ = 0;         // the next section header, or the next event
	uint64_t section_end_ = 0; // end of the events section being read (0: none)
	uint32_t section_cpu_ = 0;
	uint64_t section_at_ = 0;   // the section being read: where it starts,
	uint64_t section_body_ = 0; // the body length it declares,
	bool section_cut_ = false;  // and whether the file ends before that
	bool done_ = false;
	bool complete_ = false;
	uint64_t events_read_ = 0;
	std::string error_;
	std::map<unsigned, std::vector<uint64_t>> counters_;
};

} // namespace ovrix
