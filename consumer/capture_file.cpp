// Capture files: writing sections with write(2), reading them back with
// every length checked (the layout: consumer/capture_file.h).
#include "consumer/capture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "consumer/capture.h"

namespace ovrix {

namespace {

// Goes through memcpy because fields may sit at unaligned addresses. Bytes are in the host's
// order, and callers name T explicitly because it fixes the width in the file.
template <typename T>
void store(uint8_t* at, T value)
{
	memcpy(at, &value, sizeof(value));
}

// Checks no bounds: the caller must know that sizeof(T) bytes are there.
template <typename T>
T load(const uint8_t* at)
{
	T value;
	memcpy(&value, at, sizeof(value));
	return value;
}

// The offsets here must match those in parse_header(). Bytes that no field covers stay zero.
std::vector<uint8_t> header_bytes(const CaptureFileInfo& info)
{
	std::vector<uint8_t> h(kCaptureFileHeaderBytes, 0);
	memcpy(h.data(), kCaptureFileMagic, sizeof(kCaptureFileMagic));
	store<uint16_t>(&h[8], kCaptureFormatMajor);
	store<uint16_t>(&h[10], kCaptureFormatMinor);
	store<uint32_t>(&h[12], kCaptureFileHeaderBytes);
	store<uint64_t>(&h[16], info.api_version);
	store<uint64_t>(&h[24], info.schema_version);
	store<uint64_t>(&h[32], info.start_ns);
	store<uint32_t>(&h[40], info.cpus);
	return h;
}

std::string at_offset(uint64_t offset) { return "at offset " + std::to_string(offset); }

} // namespace

// --- writer ------------------------------------------------------------------

Result<std::unique_ptr<CaptureFileWriter>> CaptureFileWriter::create(const std::string& path,
                                                                     const CaptureFileInfo& info)
{
	// An existing file is emptied right here, before the header is written, so a later failure
	// does not bring its content back.
	int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return Result<std::unique_ptr<CaptureFileWriter>>::failure(-errno);
	return adopt(fd, info);
}

// Takes ownership of fd: if the header cannot be written, destroying the writer closes it.
Result<std::unique_ptr<CaptureFileWriter>> CaptureFileWriter::adopt(int fd, const CaptureFileInfo& info)
{
	std::unique_ptr<CaptureFileWriter> w(new CaptureFileWriter(fd));
	std::vector<uint8_t> h = header_bytes(info);
	if (int err = w->write_all(h.data(), h.size()))
		return Result<std::unique_ptr<CaptureFileWriter>>::failure(err);
	return w;
}

// Closes without writing an end section, so a file dropped before finish() reads as incomplete.
// After finish() fd_ is -1 and nothing is closed twice.
CaptureFileWriter::~CaptureFileWriter()
{
	if (fd_ >= 0)
		::close(fd_);
}

int CaptureFileWriter::write_all(const uint8_t* data, size_t size)
{
	if (fd_ < 0)
		return -EBADF;
	// write() may take less than asked: if 60 of 100 bytes go out, the next round offers the other
	// 40. A result of 0 becomes an error, as retrying could loop forever.
	while (size) {
		ssize_t n = ::write(fd_, data, size);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return -errno;
		}
		if (n == 0)
			return -EIO;
		data += n;
		size -= size_t(n);
		bytes_ += uint64_t(n);
	}
	return 0;
}

int CaptureFileWriter::write_section(uint32_t type, uint32_t cpu, std::span<const uint8_t> body)
{
	// A file cut between the two reads as a section cut short.
	uint8_t head[kCaptureSectionHeaderBytes];
	// Type at 0, CPU at 4 and body length at 8, as the reader's next() loads them.
	store<uint32_t>(head, type);
	store<uint32_t>(head + 4, cpu);
	store<uint64_t>(head + 8, body.size());
	if (int err = write_all(head, sizeof(head)))
		return err;
	return body.empty() ? 0 : write_all(body.data(), body.size());
}

int CaptureFileWriter::write_events(unsigned cpu, std::span<const uint8_t> bytes)
{
	if (bytes.empty())
		return 0;
	// Only whole events go in, so that the sections stay readable; the
	// reader checks each frame's parameters.
	uint64_t count = 0;
	// Steps from frame to frame by their own lengths: frames of 64 and 96 bytes move `at` from 0
	// to 64 to 160, giving a count of 2.
	for (size_t at = 0; at < bytes.size(); ++count) {
		if (bytes.size() - at < EVENT_HEADER_SIZE)
			return -EINVAL;
		uint32_t len = load<uint32_t>(bytes.data() + at + offsetof(event_header, len));
		// The lower bound also catches a length of 0, which would keep the loop in place.
		// Comparing with the bytes left avoids a sum that could overflow.
		if (len < EVENT_HEADER_SIZE || len > bytes.size() - at)
			return -EINVAL;
		at += len;
	}
	if (int err = write_section(CAPTURE_SECTION_EVENTS, cpu, bytes))
		return err;
	// Added only once the whole section is written, so a failed write leaves the count alone.
	events_ += count;
	return 0;
}

int CaptureFileWriter::write_counters(unsigned cpu, const ring_info& counters)
{
	std::vector<uint8_t> body;
	// Values go out as bare u64s without names, so a counter is known only by its position in
	// ring_counter_fields().
	for (const RingCounterField& f : ring_counter_fields()) {
		uint8_t value[8];
		store<uint64_t>(value, counters.*(f.field));
		body.insert(body.end(), value, value + 8);
	}
	return write_section(CAPTURE_SECTION_COUNTERS, cpu, body);
}

int CaptureFileWriter::finish()
{
	if (fd_ < 0)
		return -EBADF;
	// Marks the file as complete. The steps after it keep the first error, and the descriptor is
	// closed even if this write fails.
	int err = write_section(CAPTURE_SECTION_END, kCaptureNoCpu, {});
	// A pipe or a terminal cannot be synced; that is no failure.
	if (!err && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
		err = -errno;
	if (::close(fd_) != 0 && !err)
		err = -errno;
	fd_ = -1;
	return err;
}

// --- reader ------------------------------------------------------------------

Result<std::unique_ptr<CaptureFileReader>> CaptureFileReader::open(const std::string& path, std::string* why)
{
	using R = Result<std::unique_ptr<CaptureFileReader>>;
	int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		// Saved before anything else runs that could change errno.
		int err = -errno;
		if (why)
			*why = path + ": " + error_text(err);
		return R::failure(err);
	}
	// The whole file is held in memory; the events that next() returns are parsed from these bytes
	// in place.
	std::vector<uint8_t> bytes;
	uint8_t chunk[1 << 16];
	for (;;) {
		ssize_t n = ::read(fd, chunk, sizeof(chunk));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			int err = -errno;
			::close(fd);
			if (why)
				*why = path + ": " + error_text(err);
			return R::failure(err);
		}
		if (n == 0)
			break;
		bytes.insert(bytes.end(), chunk, chunk + n);
	}
	::close(fd);
	return from_bytes(std::move(bytes), why);
}

Result<std::unique_ptr<CaptureFileReader>> CaptureFileReader::from_bytes(std::vector<uint8_t> bytes, std::string* why)
{
	std::unique_ptr<CaptureFileReader> r(new CaptureFileReader());
	r->bytes_ = std::move(bytes);
	if (!r->parse_header(why))
		return Result<std::unique_ptr<CaptureFileReader>>::failure(-EINVAL);
	return r;
}

bool CaptureFileReader::parse_header(std::string* why)
{
	auto refuse = [&](std::string what) {
		if (why)
			*why = "not a capture file: " + what;
		return false;
	};
	// Sixteen bytes cover the magic, both format numbers and the header length, which is all that
	// is read before the length itself is checked.
	if (bytes_.size() < 16)
		return refuse(std::to_string(bytes_.size()) + " bytes, shorter than a header");
	if (memcmp(bytes_.data(), kCaptureFileMagic, sizeof(kCaptureFileMagic)) != 0)
		return refuse("no OVRIXCAP magic at its start");
	info_.format_major = load<uint16_t>(&bytes_[8]);
	info_.format_minor = load<uint16_t>(&bytes_[10]);
	// Only the major number must match; a different minor one is accepted. This comes before the
	// remaining fields are read, as their layout depends on the format.
	if (info_.format_major != kCaptureFormatMajor)
		return refuse("format " + std::to_string(info_.format_major) + "." + std::to_string(info_.format_minor) +
		              ", this reader reads format " + std::to_string(kCaptureFormatMajor) + ".x");
	uint32_t header_len = load<uint32_t>(&bytes_[12]);
	if (header_len < kCaptureFileHeaderBytes)
		return refuse("header length " + std::to_string(header_len) + ", shorter than " +
		              std::to_string(kCaptureFileHeaderBytes));
	if (bytes_.size() < header_len)
		return refuse("header of " + std::to_string(header_len) + " bytes cut short after " +
		              std::to_string(bytes_.size()));
	info_.api_version = load<uint64_t>(&bytes_[16]);
	info_.schema_version = load<uint64_t>(&bytes_[24]);
	info_.start_ns = load<uint64_t>(&bytes_[32]);
	info_.cpus = load<uint32_t>(&bytes_[40]);
	// Sections start where the file says its header ends, so a longer header is accepted and its
	// extra bytes are skipped.
	pos_ = header_len;
	return true;
}

// Ends the reading for good: later calls of next() return false and the error text stays.
bool CaptureFileReader::fail(std::string what)
{
	error_ = std::move(what) + " (" + std::to_string(events_read_) + " events read)";
	done_ = true;
	return false;
}

// Works in two states: with section_end_ set it returns that section's events one per call,
// otherwise it reads section headers until it finds events or stops. False means either a complete
// file or an error; complete_ and error_ tell them apart.
bool CaptureFileReader::next(FileEvent* ev)
{
	while (!done_) {
		const uint64_t size = bytes_.size();
		if (section_end_) {
			// Inside an events section: its next whole event, or its end.
			if (pos_ == section_end_) {
				if (section_cut_)
					return fail(cut_section_text());
				section_end_ = 0;
				continue;
			}
			uint64_t avail = section_end_ - pos_;
			std::string why;
			// The parser sees only the bytes up to the section's end, so an event cannot run into
			// the next section. The clamp keeps a section of 4 GiB or more from wrapping in the
			// 32-bit length.
			if (!ev->view.parse(&bytes_[pos_], uint32_t(std::min<uint64_t>(avail, UINT32_MAX)), &why))
				return fail(section_cut_ ? cut_section_text() + "; the event " + at_offset(pos_) + " is cut short"
				                         : "corrupt event " + at_offset(pos_) + ": " + why);
			ev->cpu = section_cpu_;
			ev->offset = pos_;
			pos_ += ev->view.size();
			++events_read_;
			return true;
		}
		if (pos_ == size)
			return fail("no end section: the file ends after " + std::to_string(size) +
			            " bytes, as a writer that stopped mid-write leaves it");
		// Also guarantees that `start` below does not pass the end, so the subtraction for `have`
		// cannot wrap.
		if (size - pos_ < kCaptureSectionHeaderBytes)
			return fail("truncated: the section header " + at_offset(pos_) + " is cut short after " +
			            std::to_string(size - pos_) + " of " + std::to_string(kCaptureSectionHeaderBytes) +
			            " bytes");
		uint32_t type = load<uint32_t>(&bytes_[pos_]);
		uint32_t cpu = load<uint32_t>(&bytes_[pos_ + 4]);
		uint64_t body = load<uint64_t>(&bytes_[pos_ + 8]);
		uint64_t start = pos_ + kCaptureSectionHeaderBytes;
		uint64_t have = size - start;
		section_at_ = pos_;
		section_body_ = body;
		// Compares with the bytes left rather than adding body to start, which a huge length could
		// overflow.
		section_cut_ = body > have;
		// Nothing after an end section is looked at.
		if (type == CAPTURE_SECTION_END) {
			done_ = true;
			complete_ = true;
			return false;
		}
		if (type == CAPTURE_SECTION_EVENTS) {
			// A CPU count of 0 in the header sets no upper limit here.
			if (cpu == kCaptureNoCpu || (info_.cpus && cpu >= info_.cpus))
				return fail("corrupt events section " + at_offset(pos_) + ": CPU " + std::to_string(cpu) +
				            " of a capture of " + std::to_string(info_.cpus) + " CPUs");
			// A section cut short gives its whole events, then the reading
			// stops where the first partial one starts.
			section_cpu_ = cpu;
			pos_ = start;
			// With a body of 500 bytes and 300 left, events are read from those 300 before the cut
			// is reported.
			section_end_ = section_cut_ ? size : start + body;
			// A cut section with no body bytes at all keeps section_end_, so the next round
			// reports the cut.
			if (pos_ == section_end_ && !section_cut_)
				section_end_ = 0; // an empty section
			continue;
		}
		// Other sections are not used in part, and skipping by the body length would move past the
		// end of the data.
		if (section_cut_)
			return fail(cut_section_text());
		if (type == CAPTURE_SECTION_COUNTERS) {
			std::vector<uint64_t> values;
			// The number of values follows from the body's length; a tail shorter than 8 bytes is
			// ignored.
			for (uint64_t at = 0; at + 8 <= body; at += 8)
				values.push_back(load<uint64_t>(&bytes_[start + at]));
			// A later section for the same CPU replaces the earlier one, so the values are those
			// of the last section passed so far.
			counters_[cpu] = std::move(values);
		}
		// Any other type is a later version's: skipped by its length.
		pos_ = start + body;
	}
	return false;
}

std::string CaptureFileReader::cut_section_text() const
{
	// The subtraction cannot wrap, because section_at_ is set only after the whole section header
	// was found to fit.
	return "truncated: the section " + at_offset(section_at_) + " holds " + std::to_string(section_body_) +
	       " bytes, the file ends after " + std::to_string(bytes_.size() - section_at_ - kCaptureSectionHeaderBytes);
}

} // namespace ovrix
