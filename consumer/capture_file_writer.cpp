// Capture files written in checked blocks, one writev(2) per flush.
#include "consumer/capture_file_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "consumer/capture.h"

namespace ovrix {

namespace {

// The section header and the fields of a block before its events.
constexpr size_t kBlockHeadBytes = kCaptureSectionHeaderBytes + 16;

std::vector<uint8_t> header_bytes(const CaptureFileInfo& info)
{
	std::vector<uint8_t> h(kCaptureFileHeaderBytes, 0);
	memcpy(h.data(), kCaptureFileMagic, sizeof(kCaptureFileMagic));
	capture_store<uint16_t>(&h[8], kCaptureFormatMajor);
	capture_store<uint16_t>(&h[10], kCaptureFormatMinor);
	capture_store<uint32_t>(&h[12], kCaptureFileHeaderBytes);
	capture_store<uint64_t>(&h[16], info.api_version);
	capture_store<uint64_t>(&h[24], info.schema_version);
	capture_store<uint64_t>(&h[32], info.start_ns);
	capture_store<uint32_t>(&h[40], info.cpus);
	capture_store<uint32_t>(&h[kCaptureHeaderMachineAt], uint32_t(info.events_machine));
	// Must stay the last store: parse_header() compares the sum with the header as read, so a
	// field set later would get the file refused.
	capture_store<uint64_t>(&h[kCaptureHeaderChecksumAt], capture_header_checksum(h));
	return h;
}

// A checked section's 16-byte header and checksum, then `parts`, appended
// to `out`.
void append_checked(std::vector<uint8_t>& out, uint32_t type, uint32_t cpu,
                    std::span<const std::span<const uint8_t>> parts)
{
	// The body counts the 8 checksum bytes ahead of the parts: 8 bytes of fields and a 5-byte
	// description make a body of 21 and a section of 37.
	uint64_t body = 8;
	for (std::span<const uint8_t> p : parts)
		body += p.size();
	uint8_t head[kCaptureSectionHeaderBytes];
	capture_store<uint32_t>(head, type);
	capture_store<uint32_t>(head + 4, cpu);
	capture_store<uint64_t>(head + 8, body);
	uint8_t sum[8];
	capture_store<uint64_t>(sum, capture_section_checksum(head, parts));
	out.insert(out.end(), head, head + sizeof(head));
	out.insert(out.end(), sum, sum + sizeof(sum));
	for (std::span<const uint8_t> p : parts)
		out.insert(out.end(), p.begin(), p.end());
}

} // namespace

Result<std::unique_ptr<CaptureFileWriter>> CaptureFileWriter::create(const std::string& path,
                                                                     const CaptureFileInfo& info,
                                                                     const CaptureStream& stream)
{
	int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return Result<std::unique_ptr<CaptureFileWriter>>::failure(-errno);
	return adopt(fd, info, stream);
}

Result<std::unique_ptr<CaptureFileWriter>> CaptureFileWriter::adopt(int fd, const CaptureFileInfo& info,
                                                                    const CaptureStream& stream)
{
	using R = Result<std::unique_ptr<CaptureFileWriter>>;
	// fd is taken over whatever the outcome: closed here on a refusal, by w's destructor once w
	// holds it. The 16 bytes set aside are the checksum and the fields before the description,
	// which read_small() counts toward the same limit.
	if (info.cpus > kCaptureMaxCpus || stream.description.size() > kCaptureMaxSmallSectionBytes - 16) {
		::close(fd);
		return R::failure(-EINVAL);
	}
	std::unique_ptr<CaptureFileWriter> w(new CaptureFileWriter(fd, info));
	// The header and the stream section in one write.
	std::vector<uint8_t> start = header_bytes(info);
	uint8_t fields[8] = {};
	capture_store<uint32_t>(fields, stream.flags);
	std::span<const uint8_t> parts[] = {
		fields, {reinterpret_cast<const uint8_t*>(stream.description.data()), stream.description.size()}};
	append_checked(start, CAPTURE_SECTION_STREAM, kCaptureNoCpu, parts);
	std::vector<iovec> iov = {{start.data(), start.size()}};
	if (int err = w->write_iov(iov))
		return R::failure(err);
	return w;
}

CaptureFileWriter::~CaptureFileWriter()
{
	if (fd_ < 0)
		return;
	// Writes what is buffered but no end section, which only finish() adds, so a reader reports
	// such a file as cut.
	flush();
	::close(fd_);
}

int CaptureFileWriter::failed(int err)
{
	// The first error stays and later writes return it. All the buffered events count as lost,
	// even if part of the flush went out before the error.
	if (!error_) {
		error_ = err;
		lost_ += buffered_events_;
	}
	clear_buffers();
	return error_;
}

void CaptureFileWriter::clear_buffers()
{
	for (Block& b : blocks_) {
		b.events.clear();
		b.count = 0;
	}
	small_.clear();
	buffered_ = 0;
	buffered_events_ = 0;
}

int CaptureFileWriter::write_iov(std::vector<iovec>& iov)
{
	if (fd_ < 0)
		return -EBADF;
	size_t first = 0;
	while (first < iov.size()) {
		// Two pieces for each CPU with events can add up to more than IOV_MAX, beyond which
		// writev(2) fails with EINVAL.
		int n_iov = int(std::min<size_t>(iov.size() - first, IOV_MAX));
		ssize_t n = ::writev(fd_, &iov[first], n_iov);
		++write_calls_;
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return failed(-errno);
		}
		if (n == 0)
			return failed(-EIO);
		bytes_ += uint64_t(n);
		// Past what went out: whole pieces, then into the next one.
		size_t left = size_t(n);
		// With pieces of 32 and 100 bytes and 50 written, the first is passed whole, 18 remain,
		// and the second is left with 82 bytes starting 18 further on.
		while (first < iov.size() && left >= iov[first].iov_len)
			left -= iov[first++].iov_len;
		if (left) {
			iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
			iov[first].iov_len -= left;
		}
	}
	return 0;
}

int CaptureFileWriter::write_events(unsigned cpu, std::span<const uint8_t> bytes)
{
	if (error_)
		return error_;
	if (fd_ < 0)
		return -EBADF;
	if (bytes.empty())
		return 0;
	if (cpu >= kCaptureMaxCpus || (info_.cpus && cpu >= info_.cpus))
		return -EINVAL;
	// Only whole events go in, so that the blocks stay readable; the reader
	// checks each frame's parameters.
	uint32_t count = 0;
	// The whole span is checked before any of it is buffered, so a refused call leaves nothing
	// behind. A length below the header's size, 0 included, would keep this walk from moving on to
	// a real frame.
	for (size_t at = 0; at < bytes.size(); ++count) {
		if (bytes.size() - at < EVENT_HEADER_SIZE)
			return -EINVAL;
		uint32_t len = capture_load<uint32_t>(bytes.data() + at + offsetof(event_header, len));
		if (len < EVENT_HEADER_SIZE || len > bytes.size() - at)
			return -EINVAL;
		// An event too large for an empty block would keep the loop below flushing without ever
		// taking it.
		if (len > kCaptureMaxBlockBytes - 16)
			return -E2BIG;
		at += len;
	}
	if (cpu >= blocks_.size()) {
		blocks_.resize(cpu + 1);
		events_by_cpu_.resize(cpu + 1);
	}
	// A block stays within what a reader takes: one more event that would
	// pass it flushes first (events given together may span two blocks).
	size_t at = 0;
	// With room for 1000 bytes and three events of 400, the first pass takes two. The second finds
	// no room and flushes, and the third puts the last event into the emptied block.
	while (at < bytes.size()) {
		Block& b = blocks_[cpu];
		size_t take = 0;
		uint32_t n = 0;
		while (at + take < bytes.size()) {
			uint32_t len = capture_load<uint32_t>(bytes.data() + at + take + offsetof(event_header, len));
			if (b.events.size() + take + len > kCaptureMaxBlockBytes - 16)
				break;
			take += len;
			++n;
		}
		if (!take) {
			if (int err = flush())
				return err;
			continue;
		}
		// The clock starts with the first event after an empty buffer, whichever CPU it is from;
		// flush_if_due() measures from here.
		if (!buffered_)
			oldest_ = std::chrono::steady_clock::now();
		b.events.insert(b.events.end(), bytes.begin() + long(at), bytes.begin() + long(at + take));
		b.count += n;
		buffered_ += take;
		buffered_events_ += n;
		events_ += n;
		events_by_cpu_[cpu] += n;
		at += take;
	}
	return buffered_ >= kFlushBytes ? flush() : 0;
}

void CaptureFileWriter::add_small_section(uint32_t type, uint32_t cpu,
                                          std::span<const std::span<const uint8_t>> parts)
{
	append_checked(small_, type, cpu, parts);
}

int CaptureFileWriter::write_counters(unsigned cpu, const ring_info& counters, uint64_t events_read)
{
	if (error_)
		return error_;
	if (fd_ < 0)
		return -EBADF;
	// The section waits in small_ for the next flush. It does not add to buffered_, so
	// flush_if_due() does not act on counters alone. The order of the values is the one
	// read_small() loads: two counts, then the counters.
	std::vector<uint8_t> body;
	auto put = [&](uint64_t v) {
		uint8_t b[8];
		capture_store<uint64_t>(b, v);
		body.insert(body.end(), b, b + 8);
	};
	// The events of this CPU the file holds (those taken so far: the
	// counters go out after them).
	put(events_read);
	put(cpu < events_by_cpu_.size() ? events_by_cpu_[cpu] : 0);
	for (const RingCounterField& f : ring_counter_fields())
		put(counters.*(f.field));
	std::span<const uint8_t> parts[] = {body};
	add_small_section(CAPTURE_SECTION_RING_COUNTERS, cpu, parts);
	return 0;
}

int CaptureFileWriter::flush()
{
	if (error_)
		return error_;
	if (fd_ < 0)
		return -EBADF;
	if (!buffered_ && small_.empty())
		return 0;
	// The highest CPU with events is written last and carries the end-of-flush flag: with events
	// on CPUs 0 and 3, only the block of CPU 3 has it, and the reader merges both there.
	size_t last = blocks_.size();
	for (size_t cpu = 0; cpu < blocks_.size(); ++cpu)
		if (blocks_[cpu].count)
			last = cpu;
	std::vector<uint8_t> heads;
	// The reservation is needed for correctness: `head` and the iovec entries point into heads,
	// and a resize that reallocated would leave them dangling. One head per block is the most the
	// loop adds.
	heads.reserve(blocks_.size() * kBlockHeadBytes);
	std::vector<iovec> iov;
	for (size_t cpu = 0; cpu < blocks_.size(); ++cpu) {
		Block& b = blocks_[cpu];
		if (!b.count)
			continue;
		uint8_t* head = heads.data() + heads.size();
		heads.resize(heads.size() + kBlockHeadBytes);
		uint8_t fields[8];
		capture_store<uint32_t>(fields, b.count);
		capture_store<uint32_t>(fields + 4, cpu == last ? uint32_t(CAPTURE_BLOCK_ENDS_FLUSH) : 0u);
		capture_store<uint32_t>(head, CAPTURE_SECTION_BLOCK);
		capture_store<uint32_t>(head + 4, uint32_t(cpu));
		capture_store<uint64_t>(head + 8, 16 + b.events.size());
		std::span<const uint8_t> parts[] = {fields, b.events};
		capture_store<uint64_t>(head + 16, capture_section_checksum({head, kCaptureSectionHeaderBytes}, parts));
		// Puts the count and flags after the 16 header bytes and the 8 of checksum, filling the 32
		// bytes of the head.
		memcpy(head + 24, fields, sizeof(fields));
		iov.push_back({head, kBlockHeadBytes});
		iov.push_back({b.events.data(), b.events.size()});
	}
	if (!small_.empty())
		iov.push_back({small_.data(), small_.size()});
	if (int err = write_iov(iov))
		return err;
	clear_buffers();
	return 0;
}

int CaptureFileWriter::flush_if_due()
{
	if (buffered_ && std::chrono::steady_clock::now() - oldest_ >= kFlushAge)
		return flush();
	return error_;
}

int CaptureFileWriter::finish()
{
	if (fd_ < 0)
		return -EBADF;
	// The last blocks, the counters and the end go out together.
	uint8_t end[kCaptureSectionHeaderBytes] = {};
	capture_store<uint32_t>(end, CAPTURE_SECTION_END);
	capture_store<uint32_t>(end + 4, kCaptureNoCpu);
	// The end goes behind counters already waiting in small_, which flush() writes after the
	// blocks. After an error it is left out, so the file does not pass for complete.
	if (!error_)
		small_.insert(small_.end(), end, end + sizeof(end));
	int err = flush();
	// A pipe or a terminal cannot be synced; that is no failure.
	if (!err && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
		err = -errno;
	if (::close(fd_) != 0 && !err)
		err = -errno;
	// Set even when something failed, so that the destructor does not close the descriptor again
	// and a second finish() returns -EBADF.
	fd_ = -1;
	return err;
}

} // namespace ovrix
