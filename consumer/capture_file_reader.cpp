// Capture files read section by section, every length bounded and every
// checked section checked before its events go out.
#include "consumer/capture_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <queue>

#include "consumer/capture.h"

namespace ovrix {

// The file's bytes in order, from a descriptor (buffered) or from memory.
class CaptureFileReader::Input {
public:
	Input(int fd, bool own) : fd_(fd), own_(own), buf_(kBuffer)
	{
		struct stat st;
		if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
			size = uint64_t(st.st_size);
	}
	// The whole input counts as already buffered and fd_ stays -1, so refill() fails once the
	// bytes are used up. buf_ must stay declared before end_, which takes its length after the
	// move.
	explicit Input(std::vector<uint8_t> bytes) : buf_(std::move(bytes)), end_(buf_.size())
	{
		size = buf_.size();
	}
	~Input()
	{
		if (own_)
			::close(fd_);
	}

	// The input's length, where it is known before it is read (a regular
	// file, memory); a pipe's is not.
	std::optional<uint64_t> size;
	uint64_t pos() const { return pos_; }
	// The read(2) error that ended the input early (0: none).
	int error() const { return error_; }

	// Up to `n` bytes at `dst`: fewer only at the end of the input.
	size_t read(uint8_t* dst, size_t n)
	{
		size_t got = 0;
		// Each pass copies what the buffer still holds and refills it only once it is empty, so
		// refill() may overwrite it from the start. pos_ moves by the bytes handed out, not by
		// those buffered; section and event offsets rest on that.
		while (got < n) {
			if (at_ == end_ && !refill())
				break;
			size_t take = std::min(n - got, end_ - at_);
			memcpy(dst + got, buf_.data() + at_, take);
			at_ += take;
			got += take;
		}
		pos_ += got;
		return got;
	}

	// Up to `n` bytes appended to `out`, which grows with what arrives, so
	// that a length a file declares costs no more memory than it holds.
	uint64_t read_append(std::vector<uint8_t>& out, uint64_t n)
	{
		uint64_t got = 0;
		// Grows by at most one buffer a step: 600000 bytes come as 262144, 262144 and 75712. A
		// short read trims the last step to what arrived and ends the loop, so a false length asks
		// for one step beyond the data at most.
		while (got < n) {
			size_t step = size_t(std::min<uint64_t>(n - got, kBuffer));
			size_t was = out.size();
			out.resize(was + step);
			size_t r = read(out.data() + was, step);
			out.resize(was + r);
			got += r;
			if (r < step)
				break;
		}
		return got;
	}

	// Up to `n` bytes passed over.
	uint64_t skip(uint64_t n)
	{
		uint8_t scratch[4096];
		uint64_t got = 0;
		while (got < n) {
			size_t r = read(scratch, size_t(std::min<uint64_t>(n - got, sizeof(scratch))));
			got += r;
			if (!r)
				break;
		}
		return got;
	}

private:
	static constexpr size_t kBuffer = size_t(1) << 18;

	bool refill()
	{
		if (fd_ < 0 || error_)
			return false;
		for (;;) {
			ssize_t n = ::read(fd_, buf_.data(), buf_.size());
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0)
				error_ = -errno;
			if (n <= 0)
				return false;
			at_ = 0;
			end_ = size_t(n);
			return true;
		}
	}

	int fd_ = -1;
	bool own_ = false;
	std::vector<uint8_t> buf_;
	size_t at_ = 0;
	size_t end_ = 0;
	uint64_t pos_ = 0;
	int error_ = 0;
};

namespace {

std::string at_offset(uint64_t offset) { return "at offset " + std::to_string(offset); }

constexpr size_t kMaxFaultsKept = 64;

uint64_t event_ts(const uint8_t* event) { return capture_load<uint64_t>(event + offsetof(event_header, ts)); }

} // namespace

CaptureFileReader::CaptureFileReader() = default;
CaptureFileReader::~CaptureFileReader() = default;

Result<std::unique_ptr<CaptureFileReader>> CaptureFileReader::open(const std::string& path, std::string* why)
{
	using R = Result<std::unique_ptr<CaptureFileReader>>;
	bool stdin_ = path == "-";
	int fd = stdin_ ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		int err = -errno;
		if (why)
			*why = path + ": " + error_text(err);
		return R::failure(err);
	}
	std::unique_ptr<CaptureFileReader> r(new CaptureFileReader());
	// Input takes the descriptor over here, except standard input, which it leaves open; a refused
	// header then closes the file along with `r`.
	r->in_ = std::make_unique<Input>(fd, !stdin_);
	std::string what;
	if (!r->parse_header(&what)) {
		// A failed read leaves the header short, which parse_header() would describe as a file too
		// short; the descriptor's own error therefore goes before its text and before -EINVAL.
		int err = r->in_->error();
		if (why)
			*why = err ? path + ": " + error_text(err) : (stdin_ ? "standard input: " : path + ": ") + what;
		return R::failure(err ? err : -EINVAL);
	}
	return r;
}

Result<std::unique_ptr<CaptureFileReader>> CaptureFileReader::from_bytes(std::vector<uint8_t> bytes, std::string* why)
{
	std::unique_ptr<CaptureFileReader> r(new CaptureFileReader());
	r->in_ = std::make_unique<Input>(std::move(bytes));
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
	std::vector<uint8_t> h(16);
	size_t got = in_->read(h.data(), h.size());
	if (got < 16)
		return refuse(std::to_string(got) + " bytes, shorter than a header");
	if (memcmp(h.data(), kCaptureFileMagic, sizeof(kCaptureFileMagic)) != 0)
		return refuse("no OVRIXCAP magic at its start");
	info_.format_major = capture_load<uint16_t>(&h[8]);
	info_.format_minor = capture_load<uint16_t>(&h[10]);
	if (info_.format_major != kCaptureFormatMajor)
		return refuse("format " + std::to_string(info_.format_major) + "." + std::to_string(info_.format_minor) +
		              ", this reader reads format " + std::to_string(kCaptureFormatMajor) + ".x");
	uint32_t header_len = capture_load<uint32_t>(&h[12]);
	// The fields below are loaded at fixed offsets within kCaptureFileHeaderBytes, so a shorter
	// header would put them past the end of h. A longer one is accepted, and its extra bytes are
	// read into h, which the checksum takes whole.
	if (header_len < kCaptureFileHeaderBytes)
		return refuse("header length " + std::to_string(header_len) + ", shorter than " +
		              std::to_string(kCaptureFileHeaderBytes));
	if (in_->size && header_len > *in_->size)
		return refuse("header of " + std::to_string(header_len) + " bytes cut short after " +
		              std::to_string(*in_->size));
	if (header_len > kCaptureMaxHeaderBytes)
		return refuse("header length " + std::to_string(header_len) + ", more than the " +
		              std::to_string(kCaptureMaxHeaderBytes) + " any version writes (a corrupt header)");
	got = 16 + in_->read_append(h, header_len - 16);
	if (got < header_len)
		return refuse("header of " + std::to_string(header_len) + " bytes cut short after " + std::to_string(got));
	if (info_.format_minor >= 1 &&
	    capture_load<uint64_t>(&h[kCaptureHeaderChecksumAt]) != capture_header_checksum(h))
		return refuse("its header's checksum does not match its bytes (a corrupt header)");
	info_.api_version = capture_load<uint64_t>(&h[16]);
	info_.schema_version = capture_load<uint64_t>(&h[24]);
	info_.start_ns = capture_load<uint64_t>(&h[32]);
	info_.cpus = capture_load<uint32_t>(&h[40]);
	// A count of 0 passes and leaves the sections' CPU numbers without an upper bound: their
	// checks compare with info_.cpus only when it is not 0.
	if (info_.cpus > kCaptureMaxCpus)
		return refuse("a capture of " + std::to_string(info_.cpus) + " CPUs, more than the " +
		              std::to_string(kCaptureMaxCpus) + " this reader takes (a corrupt header)");
	// Files before minor 2 leave the field zero: their events are AArch64's.
	const uint32_t elf_machine = capture_load<uint32_t>(&h[kCaptureHeaderMachineAt]);
	if (elf_machine == 0) {
		info_.events_machine = machine::aarch64;
	} else if (std::optional<machine> m = machine_of_elf(elf_machine)) {
		info_.events_machine = *m;
	} else {
		return refuse("its events are of ELF machine " + std::to_string(elf_machine) +
		              ", whose system calls this reader does not know; it reads aarch64 (183) and x86_64 (62) captures");
	}
	return true;
}

// Reaching the end of the file is not enough: events loaded with the last section, and a fault
// held behind them, must still go out, or a caller looping until done() would miss them.
bool CaptureFileReader::done() const { return done_ && next_pending_ >= pending_.size() && !pending_fault_; }

bool CaptureFileReader::next(FileEvent* ev)
{
	// The order matters: loaded events first, then the fault that came after them, then the end.
	// load() returns only with an event, a fault or done_ set, so the next pass of the loop
	// returns.
	for (;;) {
		if (next_pending_ < pending_.size()) {
			const Pending& p = pending_[next_pending_++];
			// Checked when it was loaded.
			ev->view.parse(blocks_[p.block].bytes.data() + p.at, p.len);
			ev->cpu = p.cpu;
			ev->offset = p.offset;
			++events_read_;
			return true;
		}
		if (pending_fault_) {
			// Reported only now, so that events_read_ in its text counts the events handed out
			// ahead of the fault.
			report(std::move(*pending_fault_));
			pending_fault_.reset();
			return false;
		}
		if (done_)
			return false;
		load();
	}
}

void CaptureFileReader::load()
{
	// The events handed out so far were the last users of the blocks.
	pending_.clear();
	// The reset loses no block: load() stops only once a merge or a legacy event has left
	// merged_blocks_ equal to blocks_used_.
	next_pending_ = 0;
	blocks_used_ = 0;
	merged_blocks_ = 0;
	group_bytes_ = 0;
	while (!done_ && pending_.empty() && !pending_fault_) {
		if (in_legacy_)
			read_legacy_event();
		else
			read_section();
	}
}

// Reuses an earlier block where there is one, with the memory its vectors have grown. The
// reference holds until the next call, which may move blocks_; cpu and offset keep their old
// values until the caller sets them.
CaptureFileReader::Block& CaptureFileReader::new_block()
{
	if (blocks_used_ == blocks_.size())
		blocks_.emplace_back();
	Block& b = blocks_[blocks_used_++];
	b.bytes.clear();
	b.events.clear();
	return b;
}

// Lowers the count only; the block and its contents stay in blocks_ for reuse. It must come before
// fault(), whose merge would otherwise send out the events of the rejected block.
void CaptureFileReader::drop_last_block() { --blocks_used_; }

bool CaptureFileReader::fault(CaptureFault::Kind kind, uint64_t offset, std::string text, bool stops)
{
	// What was read whole before the fault goes out first.
	merge_blocks();
	pending_fault_ = CaptureFault{kind, offset, std::move(text)};
	// next() still hands out pending_ and this fault before it looks at done_, so stopping here
	// loses nothing read so far.
	if (stops)
		done_ = true;
	return false;
}

void CaptureFileReader::report(CaptureFault f)
{
	f.text += " (" + std::to_string(events_read_) + " events read)";
	++faults_seen_;
	// The count goes on past the 64 faults kept. The 65th adds its note to error_ once and later
	// ones add no text, so a badly damaged file cannot grow either without bound.
	if (faults_.size() < kMaxFaultsKept) {
		error_ += (error_.empty() ? "" : "; ") + f.text;
		faults_.push_back(std::move(f));
	} else if (faults_seen_ == kMaxFaultsKept + 1) {
		error_ += "; and more faults";
	}
}

std::string CaptureFileReader::cut_section_text(uint64_t file_ends_at) const
{
	// The last figure is the part of the body that is there: for a section at 200 in a file that
	// ends at 300, 300 - 200 - 16 = 84.
	return "truncated: the section " + at_offset(section_at_) + " holds " + std::to_string(section_body_) +
	       " bytes, the file ends after " + std::to_string(file_ends_at - section_at_ - kCaptureSectionHeaderBytes);
}

// --- sections -------------------------------------------------------------------------

bool CaptureFileReader::read_section()
{
	const uint64_t at = in_->pos();
	uint8_t head[kCaptureSectionHeaderBytes];
	size_t got = in_->read(head, sizeof(head));
	// Comes before the length tests: a failed read also returns few or no bytes and would pass for
	// a file without its end section.
	if (in_->error())
		return fault(CaptureFault::cut, at, "reading the file failed " + at_offset(in_->pos()) + ": " +
		                                            error_text(in_->error()), true);
	if (got == 0)
		return fault(CaptureFault::cut, at,
		             "no end section: the file ends after " + std::to_string(at) +
		                     " bytes, as a writer that stopped mid-write leaves it",
		             true);
	if (got < sizeof(head))
		return fault(CaptureFault::cut, at,
		             "truncated: the section header " + at_offset(at) + " is cut short after " +
		                     std::to_string(got) + " of " + std::to_string(kCaptureSectionHeaderBytes) + " bytes",
		             true);
	uint32_t type = capture_load<uint32_t>(head);
	uint32_t cpu = capture_load<uint32_t>(head + 4);
	uint64_t body = capture_load<uint64_t>(head + 8);
	const uint64_t start = at + kCaptureSectionHeaderBytes;
	section_at_ = at;
	section_body_ = body;
	// With a size of 1000, a header at 900 leaves 84 bytes for the body, so a declared 100 is
	// known to be cut. For a pipe this stays false, and the shortfall shows only when the body is
	// read.
	section_cut_ = in_->size && body > *in_->size - start;
	const bool checked_format = info_.format_minor >= 1;
	switch (type) {
	case CAPTURE_SECTION_END:
		merge_blocks();
		done_ = true;
		complete_ = true;
		return false;
	case CAPTURE_SECTION_EVENTS:
		if (checked_format)
			return fault(CaptureFault::corrupt, at,
			             "corrupt section " + at_offset(at) +
			                     ": an unchecked events section in a file of format 1." +
			                     std::to_string(info_.format_minor),
			             true);
		if (cpu == kCaptureNoCpu || (info_.cpus && cpu >= info_.cpus))
			return fault(CaptureFault::corrupt, at,
			             "corrupt events section " + at_offset(at) + ": CPU " + std::to_string(cpu) +
			                     " of a capture of " + std::to_string(info_.cpus) + " CPUs",
			             true);
		// Blocks read earlier must go out ahead of this section's events. The body is left unread
		// here; load() takes it event by event, so even when section_cut_ is set the whole events
		// before the cut are delivered.
		merge_blocks();
		in_legacy_ = true;
		legacy_cpu_ = cpu;
		legacy_left_ = body;
		return true;
	case CAPTURE_SECTION_BLOCK:
		return read_block(cpu, body, at, head);
	case CAPTURE_SECTION_COUNTERS:
	case CAPTURE_SECTION_RING_COUNTERS:
	case CAPTURE_SECTION_STREAM:
		return read_small(type, cpu, body, at, head);
	// A zeroed stretch would read as type 0 with an empty body, and skip_section() would walk over
	// it 16 bytes at a time without reporting anything.
	case 0:
		return fault(CaptureFault::corrupt, at, "corrupt section header " + at_offset(at) + ": type 0", true);
	default:
		return skip_section(type, body, at);
	}
}

bool CaptureFileReader::skip_section(uint32_t type, uint64_t body, uint64_t at)
{
	// A later version's section: passed over by its length, within the
	// bounds of any section.
	if (body > kCaptureMaxBlockBytes)
		return fault(CaptureFault::corrupt, at,
		             "corrupt section header " + at_offset(at) + ": type " + std::to_string(type) + " of " +
		                     std::to_string(body) + " bytes, more than the " +
		                     std::to_string(kCaptureMaxBlockBytes) + " any section holds",
		             true);
	if (section_cut_ || in_->skip(body) < body)
		return fault(CaptureFault::cut, at, cut_section_text(section_cut_ ? *in_->size : in_->pos()), true);
	return true;
}

bool CaptureFileReader::read_block(uint32_t cpu, uint64_t body, uint64_t at, const uint8_t* head)
{
	const std::string what = "corrupt block " + at_offset(at);
	if (body < 16)
		return fault(CaptureFault::corrupt, at,
		             what + ": " + std::to_string(body) + " bytes, less than its 16 bytes of fields", true);
	// A length out of bounds gives no place to look for the next header, so this fault stops the
	// reading, unlike those from the checksum on. It is also tested before memory is taken for the
	// body.
	if (body > kCaptureMaxBlockBytes)
		return fault(CaptureFault::corrupt, at,
		             what + ": " + std::to_string(body) + " bytes, more than the " +
		                     std::to_string(kCaptureMaxBlockBytes) + " a block may hold",
		             true);
	if (section_cut_)
		return fault(CaptureFault::cut, at, cut_section_text(*in_->size), true);
	Block& b = new_block();
	uint64_t got = in_->read_append(b.bytes, body);
	if (got < body) {
		drop_last_block();
		return fault(CaptureFault::cut, at, cut_section_text(in_->pos()), true);
	}
	// From here on the length was sound, so a fault leaves out this block
	// only and the reading goes on with the next section.
	std::span<const uint8_t> rest[] = {std::span<const uint8_t>(b.bytes).subspan(8)};
	// The sum covers the section header, and so the type, CPU and length, together with the body
	// after the 8 bytes that hold the sum itself.
	if (capture_load<uint64_t>(b.bytes.data()) != capture_section_checksum({head, kCaptureSectionHeaderBytes}, rest)) {
		drop_last_block();
		return fault(CaptureFault::corrupt, at,
		             what + " (" + std::to_string(body) +
		                     " bytes): its checksum does not match its bytes; its events are left out",
		             false);
	}
	if (cpu == kCaptureNoCpu || (info_.cpus && cpu >= info_.cpus)) {
		drop_last_block();
		return fault(CaptureFault::corrupt, at,
		             what + ": CPU " + std::to_string(cpu) + " of a capture of " + std::to_string(info_.cpus) +
		                     " CPUs; its events are left out",
		             false);
	}
	const uint32_t count = capture_load<uint32_t>(&b.bytes[8]);
	const uint32_t flags = capture_load<uint32_t>(&b.bytes[12]);
	b.cpu = cpu;
	b.offset = at + kCaptureSectionHeaderBytes;
	EventView view;
	// Events lie end to end after 8 bytes of checksum, 4 of count and 4 of flags. Two events of
	// 200 and 300 bytes make a body of 516, and pos goes 16, 216, 516. One that fails to parse
	// drops the whole block, the events before it included.
	for (uint64_t pos = 16; pos < body;) {
		std::string why;
		if (!view.parse(&b.bytes[pos], uint32_t(body - pos), &why)) {
			// The text below still reads b.offset, which works because dropping the block leaves
			// the object in place.
			drop_last_block();
			return fault(CaptureFault::corrupt, at,
			             what + ": the event " + at_offset(b.offset + pos) + ": " + why +
			                     "; its events are left out",
			             false);
		}
		// Refers to the block by index, since blocks_ may move when a later block of the flush is
		// added.
		b.events.push_back({uint32_t(blocks_used_ - 1), uint32_t(pos), view.size(), cpu, b.offset + pos});
		pos += view.size();
	}
	if (b.events.size() != count) {
		size_t n = b.events.size();
		drop_last_block();
		return fault(CaptureFault::corrupt, at,
		             what + ": " + std::to_string(n) + " events where its fields say " + std::to_string(count) +
		                     "; its events are left out",
		             false);
	}
	group_bytes_ += body;
	// Blocks wait until their flush is whole, because events can only be ordered across CPUs once
	// all its blocks are there. The byte bound forces a merge when no flag comes, which limits
	// memory; time order then holds only within each part merged.
	if ((flags & CAPTURE_BLOCK_ENDS_FLUSH) || group_bytes_ >= kCaptureMaxGroupBytes)
		merge_blocks();
	return true;
}

bool CaptureFileReader::read_small(uint32_t type, uint32_t cpu, uint64_t body, uint64_t at, const uint8_t* head)
{
	const char* name = type == CAPTURE_SECTION_STREAM ? "stream" : "counters";
	const std::string what = std::string("corrupt ") + name + " section " + at_offset(at);
	if (body > kCaptureMaxSmallSectionBytes)
		return fault(CaptureFault::corrupt, at,
		             what + ": " + std::to_string(body) + " bytes, more than the " +
		                     std::to_string(kCaptureMaxSmallSectionBytes) + " it may hold",
		             true);
	if (section_cut_)
		return fault(CaptureFault::cut, at, cut_section_text(*in_->size), true);
	std::vector<uint8_t> bytes;
	if (in_->read_append(bytes, body) < body)
		return fault(CaptureFault::cut, at, cut_section_text(in_->pos()), true);
	auto u64s = [&](size_t from) {
		std::vector<uint64_t> values;
		// A tail of fewer than 8 bytes is ignored: 20 bytes from 0 give two values.
		for (size_t p = from; p + 8 <= bytes.size(); p += 8)
			values.push_back(capture_load<uint64_t>(&bytes[p]));
		return values;
	};
	if (type == CAPTURE_SECTION_COUNTERS) {
		if (info_.format_minor >= 1)
			return fault(CaptureFault::corrupt, at,
			             what + ": unchecked counters in a file of format 1." +
			                     std::to_string(info_.format_minor) + "; left out",
			             false);
		counters_[cpu] = u64s(0);
		return true;
	}
	// Stream: 8 bytes of checksum, 4 of flags and 4 that are not read, then the description. Ring
	// counters: the checksum and two 8-byte counts, then the counters. The minimum also keeps
	// subspan(8) and the loads below inside the bytes.
	const size_t fields = type == CAPTURE_SECTION_STREAM ? 16 : 24;
	if (body < fields)
		return fault(CaptureFault::corrupt, at,
		             what + ": " + std::to_string(body) + " bytes, less than its " + std::to_string(fields) +
		                     " bytes of fields; left out",
		             false);
	std::span<const uint8_t> rest[] = {std::span<const uint8_t>(bytes).subspan(8)};
	if (capture_load<uint64_t>(bytes.data()) != capture_section_checksum({head, kCaptureSectionHeaderBytes}, rest))
		return fault(CaptureFault::corrupt, at, what + ": its checksum does not match its bytes; left out", false);
	if (type == CAPTURE_SECTION_STREAM) {
		CaptureStream s;
		s.flags = capture_load<uint32_t>(&bytes[8]);
		s.description.assign(bytes.begin() + 16, bytes.end());
		stream_ = std::move(s);
		return true;
	}
	if (cpu == kCaptureNoCpu || (info_.cpus && cpu >= info_.cpus))
		return fault(CaptureFault::corrupt, at,
		             what + ": CPU " + std::to_string(cpu) + " of a capture of " + std::to_string(info_.cpus) +
		                     " CPUs; left out",
		             false);
	// Both entries are replaced together, so a later section for the same CPU supersedes the
	// earlier one whole.
	ring_counts_[cpu] = {capture_load<uint64_t>(&bytes[8]), capture_load<uint64_t>(&bytes[16])};
	counters_[cpu] = u64s(24);
	return true;
}

bool CaptureFileReader::read_legacy_event()
{
	const uint64_t at = in_->pos();
	if (legacy_left_ == 0) {
		in_legacy_ = false;
		return true;
	}
	Block& b = new_block();
	const uint64_t head_len = std::min<uint64_t>(legacy_left_, EVENT_HEADER_SIZE);
	uint64_t got = in_->read_append(b.bytes, head_len);
	if (got == 0) {
		drop_last_block();
		return fault(CaptureFault::cut, section_at_, cut_section_text(at), true);
	}
	bool cut = section_cut_ || got < head_len;
	if (got == EVENT_HEADER_SIZE) {
		uint64_t len = capture_load<uint32_t>(&b.bytes[offsetof(event_header, len)]);
		// Bounded by the section: an event that declares 500 bytes where 300 are left is read as
		// 300, and parse() below judges it on those.
		uint64_t want = std::min(len, legacy_left_);
		if (want > kCaptureMaxBlockBytes) {
			drop_last_block();
			return fault(CaptureFault::corrupt, at,
			             "corrupt event " + at_offset(at) + ": " + std::to_string(len) +
			                     " bytes, more than this reader takes",
			             true);
		}
		if (want > got) {
			got += in_->read_append(b.bytes, want - got);
			cut = section_cut_ || got < want;
		}
	}
	std::string why;
	EventView view;
	// Without a readable event there is no telling where the next one starts, so both outcomes
	// stop the reading.
	if (!view.parse(b.bytes.data(), uint32_t(got), &why)) {
		drop_last_block();
		if (cut)
			return fault(CaptureFault::cut, at,
			             cut_section_text(in_->pos()) + "; the event " + at_offset(at) + " is cut short", true);
		return fault(CaptureFault::corrupt, at, "corrupt event " + at_offset(at) + ": " + why, true);
	}
	// One event, handed out in the file's order.
	legacy_left_ -= view.size();
	// The event has a block to itself, hence position 0. pending_ is no longer empty, so load()
	// stops after each event and the section is not gathered in memory.
	pending_.push_back({uint32_t(blocks_used_ - 1), 0, view.size(), legacy_cpu_, at});
	merged_blocks_ = blocks_used_;
	return true;
}

// The events of the blocks read since the last merge, merged by time: each
// block in its own order, the earliest head first, a tie to the earlier
// block.
void CaptureFileReader::merge_blocks()
{
	struct Head {
		uint64_t ts;
		size_t block;
		size_t index;
		// std::priority_queue keeps its largest element on top; with std::greater and this
		// operator that is the earliest head.
		bool operator>(const Head& o) const { return ts != o.ts ? ts > o.ts : block > o.block; }
	};
	std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
	// Blocks with times 10, 30 and 10, 20 come out as 10 (first block), 10, 20, 30: after each pop
	// the block's next event goes back in as its head. Starting at merged_blocks_ keeps blocks
	// already in pending_ from going out twice.
	for (size_t i = merged_blocks_; i < blocks_used_; ++i)
		if (!blocks_[i].events.empty())
			heads.push({event_ts(&blocks_[i].bytes[blocks_[i].events[0].at]), i, 0});
	while (!heads.empty()) {
		Head h = heads.top();
		heads.pop();
		const Block& b = blocks_[h.block];
		pending_.push_back(b.events[h.index]);
		if (++h.index < b.events.size()) {
			h.ts = event_ts(&b.bytes[b.events[h.index].at]);
			heads.push(h);
		}
	}
	merged_blocks_ = blocks_used_;
	group_bytes_ = 0;
}

} // namespace ovrix
