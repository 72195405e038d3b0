// Writing capture files (the layout: consumer/capture_format.h): each CPU's
// events gathered into blocks in memory, and the blocks of every CPU
// written together, checked, with one writev(2) per flush.
#pragma once

#include <sys/uio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "consumer/capture_format.h"
#include "consumer/result.h"

namespace ovrix {

// Writes a capture file. Events are buffered per CPU and go out when a
// megabyte is buffered, when the oldest buffered event is older than
// kFlushAge (flush_if_due), and at flush and finish; each flush is one
// writev(2), retried until whole. What a flush
// wrote stays readable whatever happens to the process later: a crash
// loses at most the events buffered since the last flush. Calls return 0
// or a negative error number; after a failed write every call returns
// that error, and the events that were buffered then are counted in
// events_lost().
class CaptureFileWriter {
public:
	// Buffered bytes of events that make a flush.
	static constexpr size_t kFlushBytes = size_t(1) << 20;
	// The longest an event waits in memory when flush_if_due is called.
	static constexpr std::chrono::milliseconds kFlushAge{500};

	// Creates (or truncates) `path` and writes the header and the stream
	// section (what part of the rings' stream the file will hold).
	static Result<std::unique_ptr<CaptureFileWriter>> create(const std::string& path, const CaptureFileInfo& info,
	                                                         const CaptureStream& stream = {});
	// The same on a descriptor already open for writing (taken over: closed
	// by finish or the destructor).
	static Result<std::unique_ptr<CaptureFileWriter>> adopt(int fd, const CaptureFileInfo& info,
	                                                        const CaptureStream& stream = {});

	// Writes what is buffered, then closes the file without its end
	// section, as a crash would leave it (finish writes the end).
	~CaptureFileWriter();
	CaptureFileWriter(const CaptureFileWriter&) = delete;
	CaptureFileWriter& operator=(const CaptureFileWriter&) = delete;

	// Adds `bytes`, whole events back to back, to `cpu`'s block; -EINVAL
	// (nothing taken) when they are not whole events or `cpu` is not one of
	// the capture's, -E2BIG for an event larger than a block may hold.
	int write_events(unsigned cpu, std::span<const uint8_t> bytes);
	// The counters of `cpu`'s ring as they are now, and the number of the
	// ring's events the writer's consumer read (of which the file holds
	// those given to write_events): written with the next flush, after the
	// events buffered now.
	int write_counters(unsigned cpu, const ring_info& counters, uint64_t events_read);
	// Writes every buffered block now.
	int flush();
	// Flushes when the oldest buffered event has waited kFlushAge.
	int flush_if_due();
	// Writes what is buffered and the end section (one writev), syncs the
	// file and closes it.
	int finish();

	uint64_t events_written() const { return events_; } // given to write_events and taken
	uint64_t bytes_written() const { return bytes_; }   // in the file so far
	uint64_t write_calls() const { return write_calls_; }
	uint64_t events_lost() const { return lost_; }

private:
	struct Block {
		std::vector<uint8_t> events;
		uint32_t count = 0;
	};

	explicit CaptureFileWriter(int fd, const CaptureFileInfo& info) : fd_(fd), info_(info) {}
	int write_iov(std::vector<iovec>& iov);
	// Empties every block and the small sections (written or lost).
	void clear_buffers();
	int failed(int err);
	void add_small_section(uint32_t type, uint32_t cpu, std::span<const std::span<const uint8_t>> parts);

	int fd_;
	CaptureFileInfo info_;
	int error_ = 0;
	std::vector<Block> blocks_;            // by CPU
	std::vector<uint64_t> events_by_cpu_;  // taken, by CPU
	std::vector<uint8_t> small_;           // counters sections, written after the blocks
	size_t buffered_ = 0;                  // bytes of events in blocks_
	uint64_t buffered_events_ = 0;
	std::chrono::steady_clock::time_point oldest_{};
	uint64_t events_ = 0;
	uint64_t bytes_ = 0;
	uint64_t write_calls_ = 0;
	uint64_t lost_ = 0;
};

} // namespace ovrix
