// ovrix dump: live capture on a real system through /dev/ovrix*.
//
// One consumer on every online CPU; by default every system call and every
// tracepoint the module has probes for. Events print as they are read
// (every ring is drained, then the loop sleeps a few milliseconds when all
// were empty); at the end (a limit, SIGINT or SIGTERM) the capture stops,
// the rest is printed, then the ring counters and a summary line.
#include "tools/dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>

#include "consumer/capture_file.h"
#include "consumer/event_filter.h"
#include "consumer/format.h"
#include "consumer/linux_device.h"
#include "ovrix/event_ids.h"
#include "schema/event_row.h"
#include "schema/syscall_table.h"
#include "tools/commands.h"

namespace ovrix::tools {

namespace {

// Every tracepoint id of the ABI's list, and whether the module probes it.
struct ListedTracepoint {
	// Filled from the list's tracepoint string and its id, in that order, so both have to stay the
	// first two members of TracepointName.
	TracepointName tracepoint;
	bool probed;
};
// Swaps the list's order (id first, then the strings) into a TracepointName; the `name` argument
// is not used here.
#define OVRIX_LISTED_TRACEPOINT(id, name, tracepoint, probed) {{tracepoint, id}, probed != 0},
constexpr ListedTracepoint kListedTracepoints[] = {OVRIX_TRACEPOINTS(OVRIX_LISTED_TRACEPOINT)};
#undef OVRIX_LISTED_TRACEPOINT

// The tracepoints the module has probes for, in id order.
constexpr auto kProbedTracepoints = [] {
	// The size is counted from the same list at compile time, so the loop below fills the array
	// exactly and leaves no empty entry.
	std::array<TracepointName, std::ranges::count(kListedTracepoints, true, &ListedTracepoint::probed)> out{};
	size_t n = 0;
	for (const ListedTracepoint& t : kListedTracepoints)
		if (t.probed)
			out[n++] = t.tracepoint;
	return out;
}();

// The events one drain of the rings hands out at most before the loop looks
// at its limits and stop requests again.
constexpr size_t kBatch = 4096;

// Succeeds only if the whole text is decimal digits: a sign, a blank, "12x" or a value too large
// for unsigned long fails. Callers trim first, and must not use *out after a failure, since "12x"
// may already have stored 12.
bool parse_number(std::string_view text, unsigned long* out)
{
	auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
	return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::string_view trim(std::string_view s)
{
	while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
		s.remove_prefix(1);
	while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
		s.remove_suffix(1);
	return s;
}

// Splits "a,b,c" and hands each trimmed, non-empty item to `item`, which
// returns false to refuse it.
template <typename Fn>
bool for_each_item(std::string_view text, Fn&& item)
{
	// Empty text skips the loop and counts as success, so a caller that needs at least one item
	// checks for that itself. "a,,b" fails at its empty middle item, after `item` has already seen
	// "a"; callers drop what they collected when this returns false.
	while (!text.empty()) {
		size_t comma = text.find(',');
		std::string_view part = trim(text.substr(0, comma));
		if (part.empty() || !item(part))
			return false;
		if (comma == std::string_view::npos)
			break;
		text.remove_prefix(comma + 1);
		if (text.empty())
			return false; // a trailing comma
	}
	return true;
}

// std::unique removes only neighbouring duplicates, hence the sort first: {3, 1, 2, 3} becomes {1,
// 2, 3}.
std::vector<unsigned> sorted_unique(std::vector<unsigned> v)
{
	std::sort(v.begin(), v.end());
	v.erase(std::unique(v.begin(), v.end()), v.end());
	return v;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kBase64. '=' gives -1 like any foreign character, so base64_decode has to treat
// padding before it looks at the value.
int base64_value(char c)
{
	if (c >= 'A' && c <= 'Z')
		return c - 'A';
	if (c >= 'a' && c <= 'z')
		return c - 'a' + 26;
	if (c >= '0' && c <= '9')
		return c - '0' + 52;
	if (c == '+')
		return 62;
	if (c == '/')
		return 63;
	return -1;
}

// A PARAM_PID (or any signed) parameter's value, if it has one.
std::optional<int64_t> signed_param(const DecodedEvent& ev, std::string_view name)
{
	const Param* p = ev.find(name);
	if (!p)
		return std::nullopt;
	// A parameter that exists but holds another type is treated like a missing one.
	if (const int64_t* v = std::get_if<int64_t>(&p->value))
		return *v;
	return std::nullopt;
}

// A raw line: the CPU and the event's bytes in base64.
std::string raw_line(unsigned cpu, std::span<const uint8_t> event)
{
	// Base64 uses no quote, backslash or control character, so the string needs no JSON escaping.
	return "{\"cpu\": " + std::to_string(cpu) + ", \"raw\": \"" + base64_encode(event) + "\"}";
}

// Takes the negative errno convention: any r of 0 or more is success and prints nothing. True
// means the message is already out and the caller only has to stop or note the failure.
bool failed(std::ostream& err, const std::string& what, int r)
{
	if (r >= 0)
		return false;
	err << "ovrix dump: " << what << ": " << error_text(r) << '\n';
	return true;
}

std::string open_failure_hint(int err)
{
	// The error arrives as a negative errno, so it is negated to match the E* constants.
	switch (-err) {
	case ENOENT:
	case ENODEV:
	case ENXIO:
		return " (is the ovrix module loaded?)";
	case EACCES:
	case EPERM:
		return " (the devices are for root only)";
	case EBUSY:
		return " (the module has as many consumers as it allows)";
	default:
		return "";
	}
}

void nanosleep_ms(unsigned ms)
{
	// The nanosecond part has to stay below one second, so 1500 ms becomes 1 s and 500000000 ns.
	timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
	// A signal ends the sleep early: the loop looks at its stop flag then.
	nanosleep(&ts, nullptr);
}

// The capture loop and what it counts.
class Dump {
public:
	// The capture, the options, the stream and the file are kept by reference or pointer and have
	// to outlive this object. A null `file` means events go to `out` as lines.
	Dump(Capture& capture, const DumpOptions& options, std::ostream& out, const DumpEnv& env, EventFilter filter,
	     CaptureFileWriter* file)
	    : capture_(capture), options_(options), out_(out), filter_(std::move(filter)), file_(file)
	{
		if (options.pid_tree)
			tree_.emplace(*options.pid_tree, env.procs);
		// If the thread id cannot be had, self_ stays empty and the dump's own events are treated
		// like all others.
		auto self = capture.current_tid();
		if (self)
			self_ = *self;
	}

	// Prints what the rings hold now, up to one batch. Returns the number of
	// events read that the dump did not cause itself (see caused_by_self):
	// what the loop counts as activity.
	size_t drain()
	{
		// Reset before the early return, so that drain_all does not act on the previous batch's
		// result.
		batch_full_ = false;
		if (count_reached())
			return 0;
		// In place and merged by time; no more than the count still wants.
		size_t max = kBatch;
		// With a count of 5000 and 4096 already printed, at most 904 are read. The check above
		// keeps the subtraction above 0, and no batch can overshoot the count.
		if (options_.count)
			max = size_t(std::min<uint64_t>(max, options_.count - printed_));
		size_t others = 0;
		auto batch = capture_.read_batch(max, Capture::Order::time);
		for (const EventRef& ev : batch) {
			if (!caused_by_self(ev))
				++others;
			print(ev);
		}
		// Each drain ends with nothing pending, so write_counters never comes ahead of events that
		// were read before it.
		flush_file();
		out_.flush();
		// A batch as large as was asked for may have left events behind. If it was exactly the
		// last of them, drain_all only makes one more, empty round.
		batch_full_ = batch.size() == max;
		return others;
	}

	uint64_t printed() const { return printed_; }
	// The first failed write of the capture file (0: none).
	int file_error() const { return file_error_; }

	// The rings' counters as they are now, into the capture file.
	void write_counters()
	{
		// Does nothing when events are printed instead of written.
		if (!file_)
			return;
		for (const RingStatus& s : capture_.status())
			keep_error(file_->write_counters(s.cpu, s.counters));
	}

	// Drains until the rings are empty (or the count is reached).
	void drain_all()
	{
		// Runs at least once. A full batch may print little or nothing when the filter or the tree
		// refuses its events, so fullness, not the printed number, decides whether to go on.
		do
			drain();
		while (batch_full_ && !count_reached());
	}

	// A count of 0 means no limit.
	bool count_reached() const { return options_.count && printed_ >= options_.count; }

	void print_summary()
	{
		// Summed over all rings. printed_ also counts events that went to the capture file.
		uint64_t read = 0;
		for (const RingStatus& s : capture_.status()) {
			read += s.events_read;
			out_ << (options_.format == DumpFormat::text ? ring_status_text(s) : ring_status_json(s)) << '\n';
		}
		// Raw output takes the JSON branch as well, so each line of a raw or JSON dump stays a
		// JSON object.
		if (options_.format == DumpFormat::text) {
			out_ << "events: " << printed_ << " printed of " << read << " read";
			if (tree_) {
				out_ << "; pid tree of " << tree_->root() << ":";
				for (long tid : tree_->members())
					out_ << ' ' << tid;
			}
			out_ << '\n';
		} else {
			out_ << "{\"events_printed\": " << printed_ << ", \"events_read\": " << read;
			if (tree_) {
				out_ << ", \"pid_tree\": {\"root\": " << tree_->root() << ", \"tids\": [";
				bool first = true;
				for (long tid : tree_->members()) {
					out_ << (first ? "" : ", ") << tid;
					first = false;
				}
				out_ << "]}";
			}
			out_ << "}\n";
		}
		out_.flush();
	}

private:
	// The dump's own events, and the switches to it: every poll makes a few,
	// which must not count as activity, or the loop would never sleep long.
	bool caused_by_self(const EventRef& ev) const
	{
		// Affects only what drain counts as activity. A switch to the dump from another thread is
		// still printed; print skips just the events whose tid is the dump's own.
		if (!self_)
			return false;
		if (ev.tid == *self_)
			return true;
		int64_t next = 0;
		// The context switch's first parameter is the next thread.
		if (ev.type != PPME_SWITCH_2_E || ev.nparams == 0)
			return false;
		std::span<const uint8_t> first = ev.param(0);
		// The size is checked before the copy, and memcpy is used because the parameter's bytes
		// need not be aligned for an int64_t.
		if (first.size() != sizeof(next))
			return false;
		std::memcpy(&next, first.data(), sizeof(next));
		return next == *self_;
	}

	void print(const EventRef& ev)
	{
		// Skipped before anything is counted or decoded, so the dump's own events use up nothing
		// of --count.
		if (self_ && ev.tid == *self_)
			return;
		std::optional<DecodedEvent> decoded;
		// Decoding is left out when nobody needs the fields: raw lines and capture files without a
		// tree or filter just copy the event's bytes.
		if (tree_ || !filter_.empty() || (!file_ && options_.format != DumpFormat::raw))
			decoded = decode_event(ev);
		// The tree comes before the filter because admit also learns new members from clone exits.
		// With --filter refusing those events, children would otherwise be missed. A tree implies
		// `decoded` is set, so the dereference holds.
		if (tree_ && !tree_->admit(*decoded))
			return;
		// An event left undecoded here means that the filter is empty, so there is nothing to
		// check.
		if (decoded && !filter_.keep(*decoded))
			return;
		++printed_;
		if (file_) {
			// Events of one CPU in a row go into one section, in order.
			if (pending_cpu_ != ev.cpu)
				flush_file();
			// Events from CPUs 0, 0, 1, 0 give three sections: the time order of the batch is kept
			// rather than grouping by CPU.
			pending_cpu_ = ev.cpu;
			pending_.insert(pending_.end(), ev.data, ev.data + ev.len);
			return;
		}
		// With no file and a format other than raw, `decoded` was filled above, so the text and
		// JSON cases may dereference it.
		switch (options_.format) {
		case DumpFormat::text:
			out_ << format_text(ev.cpu, *decoded) << '\n';
			break;
		case DumpFormat::json:
			out_ << format_json(ev.cpu, *decoded) << '\n';
			break;
		case DumpFormat::raw:
			out_ << raw_line(ev.cpu, {ev.data, ev.len}) << '\n';
			break;
		}
	}

	void flush_file()
	{
		// The buffer is emptied even when the write fails; the failure itself stays in
		// file_error_, which run_dump looks at after every drain.
		if (file_ && !pending_.empty())
			keep_error(file_->write_events(pending_cpu_, pending_));
		pending_.clear();
	}

	// Keeps the first error only, since later ones are often just its consequences.
	void keep_error(int err)
	{
		if (err && !file_error_)
			file_error_ = err;
	}

	Capture& capture_;
	// A reference to the caller's options, not a copy.
	const DumpOptions& options_;
	std::ostream& out_;
	// Empty without --pid-tree; then every event passes this step.
	std::optional<PidTree> tree_;
	std::optional<long> self_;
	uint64_t printed_ = 0;
	// Whether the last drain got as many events as it asked for, so the rings may hold more.
	bool batch_full_ = false;
	EventFilter filter_;
	CaptureFileWriter* file_;
	std::vector<uint8_t> pending_; // events of pending_cpu_ not written yet
	uint32_t pending_cpu_ = 0;
	int file_error_ = 0;
};

// "ovrix dump: 12 s, 45678 events (3712/s), 3 dropped", rewritten in place
// on a terminal about twice a second, and cleared at the end.
class StatusLine {
public:
	// With `on` false nothing is ever written, so callers need no check of their own.
	StatusLine(std::ostream& err, bool on) : err_(err), on_(on), start_(std::chrono::steady_clock::now()) {}

	void update(const Capture& capture, uint64_t events, bool force = false)
	{
		if (!on_)
			return;
		auto now = std::chrono::steady_clock::now();
		// last_ starts at the clock's epoch, so the first call normally draws at once.
		if (!force && now - last_ < std::chrono::milliseconds(500))
			return;
		last_ = now;
		uint64_t dropped = 0;
		// Adds up both reasons for a drop, a full buffer and a page fault, over all CPUs.
		for (const RingStatus& s : capture.status())
			dropped += s.counters.drops_buffer + s.counters.drops_page_fault;
		double seconds = std::chrono::duration<double>(now - start_).count();
		// The rate uses the unrounded time: 1000 events after 4.5 s show as "4 s" and "222/s". The
		// check for 0 avoids a division by zero on the very first call.
		std::string line = "ovrix dump: " + std::to_string(uint64_t(seconds)) + " s, " + std::to_string(events) +
				   " events (" + std::to_string(uint64_t(seconds > 0 ? double(events) / seconds : 0)) +
				   "/s), " + std::to_string(dropped) + " dropped";
		// A carriage return does not erase, so a shorter line is padded to cover the old one: 47
		// characters after 50 get 3 blanks.
		err_ << '\r' << line << std::string(width_ > line.size() ? width_ - line.size() : 0, ' ') << std::flush;
		width_ = line.size();
	}

	void clear()
	{
		// A width of 0 means that no line is on the screen, and then nothing is written.
		if (on_ && width_)
			err_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
		width_ = 0;
	}

private:
	std::ostream& err_;
	bool on_;
	std::chrono::steady_clock::time_point start_;
	std::chrono::steady_clock::time_point last_{};
	size_t width_ = 0;
};

// Returns 0, or 1 at the first call that fails, with its message printed. What was enabled before
// the failure is not undone here.
int configure(Capture& capture, const DumpOptions& options, const std::vector<unsigned>& tracepoints,
	      std::ostream& err)
{
	// An absent list means all system calls, while a present but empty one (--syscalls none)
	// enables none of them.
	if (options.syscalls) {
		for (unsigned nr : *options.syscalls)
			if (failed(err, "enabling system call " + std::to_string(nr), capture.enable_syscall(nr)))
				return 1;
	} else if (failed(err, "enabling the system calls", capture.enable_all_syscalls())) {
		return 1;
	}
	for (unsigned tp : tracepoints)
		if (failed(err, "enabling tracepoint " + std::to_string(tp), capture.enable_tracepoint(tp)))
			return 1;
	// Tests whether a length was given, not its value, so a snap length of 0 is set as well.
	if (options.snaplen &&
	    failed(err, "setting the snap length to " + std::to_string(*options.snaplen),
		   capture.set_snaplen(*options.snaplen)))
		return 1;
	if (options.sampling &&
	    failed(err, "enabling the dropping mode with ratio " + std::to_string(*options.sampling),
		   capture.enable_dropping_mode(*options.sampling)))
		return 1;
	if (options.drop_failed && failed(err, "enabling drop-failed", capture.enable_drop_failed()))
		return 1;
	return 0;
}

// run_dump calls this after configure, so a script that sees the file knows that the capture is
// already enabled.
int write_ready_file(const std::string& path, std::ostream& err)
{
	int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0 || ::write(fd, "ready\n", 6) != 6) {
		err << "ovrix dump: cannot write the ready file " << path << ": " << std::strerror(errno) << '\n';
		if (fd >= 0)
			::close(fd);
		return 1;
	}
	::close(fd);
	return 0;
}

} // namespace

// --- lists ------------------------------------------------------------------------------

std::span<const TracepointName> probed_tracepoints() { return kProbedTracepoints; }

// Looks names up by the exit event's row. Several numbers can share one event, so one name may
// give more than one number, and an unknown name gives none.
std::vector<unsigned> syscalls_named(std::string_view name)
{
	std::vector<unsigned> out;
	for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr) {
		const syscall_table_entry& row = g_syscall_table[nr];
		// The bound is checked before exit_event is used as an index.
		if ((row.flags & UF_USED) && row.exit_event < PPM_EVENT_MAX && name == g_event_info[row.exit_event].name)
			out.push_back(nr);
	}
	return out;
}

// Numbers, ranges and names can be mixed: "9, 1-3, 2" gives 1, 2, 3, 9. Empty text and "none" are
// valid and give an empty list; one bad item refuses the whole list.
Result<std::vector<unsigned>> parse_syscall_list(std::string_view text)
{
	using R = Result<std::vector<unsigned>>;
	text = trim(text);
	if (text.empty() || text == "none")
		return std::vector<unsigned>{};
	std::vector<unsigned> out;
	bool ok = for_each_item(text, [&](std::string_view item) {
		unsigned long first = 0, last = 0;
		// Any item with a dash is taken as a range and is never tried as a name. "5-3" is refused
		// for its order and "-5" for its empty first half.
		size_t dash = item.find('-');
		if (dash != std::string_view::npos) {
			// Checking last against the table size is enough, because first is no larger. It also
			// bounds the loop below.
			if (!parse_number(trim(item.substr(0, dash)), &first) ||
			    !parse_number(trim(item.substr(dash + 1)), &last) || first > last ||
			    last >= SYSCALL_TABLE_SIZE)
				return false;
		} else if (parse_number(item, &first)) {
			if (first >= SYSCALL_TABLE_SIZE)
				return false;
			last = first;
		} else {
			// A name that matches no table entry refuses the list, rather than silently capturing
			// less than was asked for.
			std::vector<unsigned> named = syscalls_named(item);
			out.insert(out.end(), named.begin(), named.end());
			return !named.empty();
		}
		for (unsigned long nr = first; nr <= last; ++nr)
			out.push_back(unsigned(nr));
		return true;
	});
	if (!ok)
		return R::failure(-EINVAL);
	return sorted_unique(std::move(out));
}

// Unlike the system call list, empty text is an error here. Names have to be among the probed
// tracepoints, but a number is accepted for any id below KMOD_PROG_ATTACHED_MAX, probed or not.
Result<std::vector<unsigned>> parse_tracepoint_list(std::string_view text)
{
	using R = Result<std::vector<unsigned>>;
	std::vector<unsigned> out;
	bool ok = !trim(text).empty() && for_each_item(text, [&](std::string_view item) {
		unsigned long id = 0;
		if (parse_number(item, &id)) {
			if (id >= KMOD_PROG_ATTACHED_MAX)
				return false;
			out.push_back(unsigned(id));
			return true;
		}
		for (const TracepointName& tp : kProbedTracepoints)
			if (item == tp.name) {
				out.push_back(tp.id);
				return true;
			}
		return false;
	});
	if (!ok)
		return R::failure(-EINVAL);
	return sorted_unique(std::move(out));
}

// --- base64 -----------------------------------------------------------------------------

std::string base64_encode(std::span<const uint8_t> bytes)
{
	std::string out;
	// Four characters for every started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
	out.reserve((bytes.size() + 2) / 3 * 4);
	size_t i = 0;
	for (; i + 3 <= bytes.size(); i += 3) {
		// Three bytes form 24 bits, read back as four 6-bit indexes: "Man" is 0x4D616E, which
		// gives 19, 22, 5, 46 and so "TWFu".
		uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
		out += kBase64[v >> 18];
		out += kBase64[(v >> 12) & 63];
		out += kBase64[(v >> 6) & 63];
		out += kBase64[v & 63];
	}
	size_t rest = bytes.size() - i;
	if (rest) {
		// The second byte is read only if it exists. One byte left over gives two characters and
		// "==" ("M" is "TQ=="), two give three and "=" ("Ma" is "TWE=").
		uint32_t v = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
		out += kBase64[v >> 18];
		out += kBase64[(v >> 12) & 63];
		out += rest == 2 ? kBase64[(v >> 6) & 63] : '=';
		out += '=';
	}
	return out;
}

// Strict: no blanks or line breaks, and the length has to be a multiple of 4. Empty text is valid
// and gives an empty vector, which is not the same as nullopt.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text)
{
	if (text.size() % 4)
		return std::nullopt;
	std::vector<uint8_t> out;
	out.reserve(text.size() / 4 * 3);
	for (size_t i = 0; i < text.size(); i += 4) {
		bool last = i + 4 == text.size();
		int pad = 0;
		uint32_t v = 0;
		for (size_t k = 0; k < 4; ++k) {
			char c = text[i + k];
			int d = base64_value(c);
			// Padding is accepted only in the last group, as its fourth character or as its third
			// and fourth together, so "TQ=A" is refused.
			if (c == '=' && last && k >= 2 && (k == 3 || text[i + 3] == '=')) {
				++pad;
				d = 0;
			} else if (d < 0 || pad) {
				return std::nullopt;
			}
			v = v << 6 | uint32_t(d);
		}
		// Each '=' stands for one byte fewer: "TQ==" collects 0x4D0000 and yields only 0x4D.
		out.push_back(uint8_t(v >> 16));
		if (pad < 2)
			out.push_back(uint8_t(v >> 8));
		if (pad < 1)
			out.push_back(uint8_t(v));
	}
	return out;
}

std::string format_raw(unsigned cpu, const EventView& ev) { return raw_line(cpu, {ev.bytes(), ev.size()}); }

// --- the process tree -------------------------------------------------------------------------

std::optional<ProcessInfo> ProcFs::lookup(long tid)
{
	if (tid <= 0)
		return std::nullopt;
	// Linux opens /proc/<tid>/status for any thread, not just for a process's first one, so thread
	// ids work here too.
	std::ifstream in(root_ + "/" + std::to_string(tid) + "/status");
	if (!in)
		return std::nullopt;
	ProcessInfo info;
	bool have_tgid = false, have_ppid = false;
	// Stops reading once both fields are there; the rest of the file is not needed.
	for (std::string line; std::getline(in, line) && !(have_tgid && have_ppid);) {
		unsigned long v = 0;
		std::string_view l = line;
		if (l.starts_with("Tgid:") && parse_number(trim(l.substr(5)), &v)) {
			info.tgid = long(v);
			have_tgid = true;
		} else if (l.starts_with("PPid:") && parse_number(trim(l.substr(5)), &v)) {
			info.ppid = long(v);
			have_ppid = true;
		}
	}
	// Half an answer counts as none, as the caller needs both ids to climb the tree.
	if (!have_tgid || !have_ppid)
		return std::nullopt;
	return info;
}

// An event without a table row has no name to compare and is never a clone exit.
bool is_clone_exit(const DecodedEvent& ev)
{
	if (!ev.row || !ev.is_exit())
		return false;
	std::string_view name = ev.row->name;
	return name == "clone" || name == "fork" || name == "vfork" || name == "clone3";
}

// The root is a member from the start, so it needs no lookup and is where a climb in judge ends
// with success. `procs` may be null; then membership spreads through clone exits alone.
PidTree::PidTree(long root, ProcessSource* procs) : root_(root), procs_(procs) { members_.insert(root); }

// Learns from clone exits first and judges the event's own thread last, since judge stores its
// verdict and would otherwise fix a new child as an outsider. A failed clone, with a negative
// `res`, teaches nothing.
bool PidTree::admit(const DecodedEvent& ev)
{
	if (is_clone_exit(ev)) {
		std::optional<int64_t> res = signed_param(ev, "res");
		if (res && *res > 0) {
			// The parent's side: `res` is the new thread.
			if (contains(ev.tid)) {
				// With root 100, an exit in thread 100 with res 200 makes 200 a member. The id may
				// have been judged before, so it also leaves the outsiders and stays in one set
				// only.
				members_.insert(long(*res));
				outsiders_.erase(long(*res));
			}
		} else if (res && *res == 0 && !members_.count(long(ev.tid))) {
			// The new thread's side: its parent and its process.
			std::optional<int64_t> ptid = signed_param(ev, "ptid");
			// A pid equal to the event's tid says nothing about a parent, since the thread leads
			// its own process; only a different pid names a process it joined.
			std::optional<int64_t> pid = signed_param(ev, "pid");
			if ((ptid && *ptid > 0 && contains(long(*ptid))) ||
			    (pid && *pid > 0 && *pid != ev.tid && contains(long(*pid)))) {
				members_.insert(long(ev.tid));
				outsiders_.erase(long(ev.tid));
			}
		}
	}
	return contains(long(ev.tid));
}

bool PidTree::contains(long tid) { return judge(tid, 0); }

// Climbs from a thread to its process, then to the parent process, until an id is known, and
// stores the verdict for each id on the way. With root 100 and thread 305 in process 300, a child
// of 100: 305 leads to 300, 300 to 100, and both become members.
bool PidTree::judge(long tid, int depth)
{
	if (members_.count(tid))
		return true;
	// A stored "outside" verdict holds until admit sees a clone exit that brings the id into the
	// tree.
	if (outsiders_.count(tid))
		return false;
	// Stays false when the lookup finds nothing, for example because the process has already
	// ended.
	bool member = false;
	// Pid chains are short; the bound only guards against a source that
	// loops.
	if (procs_ && tid > 0 && depth < 64) {
		if (std::optional<ProcessInfo> info = procs_->lookup(tid)) {
			if (info->tgid != tid && info->tgid > 0)
				member = judge(info->tgid, depth + 1);
			else if (info->ppid > 0 && info->ppid != tid)
				member = judge(info->ppid, depth + 1);
		}
	}
	(member ? members_ : outsiders_).insert(tid);
	return member;
}

// --- counters -----------------------------------------------------------------------------------

namespace {

// The counters every text line shows, in this order; the others follow, in
// the order of ring_info, when they are not 0.
constexpr uint64_t ring_info::*kAlwaysShown[] = {
	&ring_info::events_seen,      &ring_info::drops_buffer,     &ring_info::preempted,
	&ring_info::context_switches, &ring_info::drops_page_fault,
};

bool always_shown(uint64_t ring_info::*field) { return std::ranges::find(kAlwaysShown, field) != std::end(kAlwaysShown); }

// The field has to be in ring_counter_fields(), because the search result is dereferenced
// directly.
const RingCounterField& counter_field(uint64_t ring_info::*field)
{
	return *std::ranges::find(ring_counter_fields(), field, &RingCounterField::field);
}

} // namespace

std::string ring_status_text(const RingStatus& s)
{
	const ring_info& c = s.counters;
	auto shown = [&](const RingCounterField& f) { return " " + std::string(f.name) + "=" + std::to_string(c.*f.field); };
	std::string line = "cpu" + std::to_string(s.cpu) + ": events_read=" + std::to_string(s.events_read);
	for (uint64_t ring_info::*field : kAlwaysShown)
		line += shown(counter_field(field));
	// Counters already printed by the loop above are left out, so none appears twice.
	for (const RingCounterField& f : ring_counter_fields())
		if (c.*f.field && !always_shown(f.field))
			line += shown(f);
	// Each event seen should have been read or dropped: 90 read, 8 dropped for the buffer and 2
	// for page faults account for 100 seen. Any other total is printed with both numbers.
	uint64_t accounted = s.events_read + c.drops_buffer + c.drops_page_fault;
	if (accounted == c.events_seen)
		line += " (read + dropped = seen)";
	else
		line += " (read + dropped = " + std::to_string(accounted) + ", seen " + std::to_string(c.events_seen) + ")";
	if (s.malformed)
		line += " MALFORMED RING";
	return line;
}

// Lists every counter, zeros included, unlike the text form; "malformed" appears only when it is
// true.
std::string ring_status_json(const RingStatus& s)
{
	std::string line = "{\"cpu\": " + std::to_string(s.cpu) + ", \"events_read\": " + std::to_string(s.events_read);
	if (s.malformed)
		line += ", \"malformed\": true";
	line += ", \"counters\": {";
	bool first = true;
	for (const RingCounterField& f : ring_counter_fields()) {
		line += (first ? "" : ", ") + json_quote(f.name) + ": " + std::to_string(s.counters.*f.field);
		first = false;
	}
	return line + "}}";
}

// --- the capture ------------------------------------------------------------------------------------

int run_dump(Device& device, const DumpOptions& options, std::ostream& out, std::ostream& err, const DumpEnv& env)
{
	// A copy, because an empty list is replaced by all probed tracepoints. The same list is used
	// again to disable them at the end.
	std::vector<unsigned> tracepoints = options.tracepoints;
	if (tracepoints.empty())
		for (const TracepointName& tp : kProbedTracepoints)
			tracepoints.push_back(tp.id);

	std::string why;
	// Parsed before the device is opened, so a bad filter leaves the system untouched.
	std::optional<EventFilter> filter = EventFilter::parse(options.filters, &why);
	if (!filter) {
		err << "ovrix dump: " << why << '\n';
		return 1;
	}
	auto opened = Capture::open(device);
	if (!opened) {
		err << "ovrix dump: cannot open /dev/" OVRIX_DEVICE_NAME "0: " << error_text(opened.error())
		    << open_failure_hint(opened.error()) << '\n';
		return 1;
	}
	Capture& capture = **opened;
	if (configure(capture, options, tracepoints, err))
		return 1;
	if (!options.ready_file.empty() && write_ready_file(options.ready_file, err))
		return 1;
	// Comes after configure, so whoever waits for this call can start its work with the capture
	// enabled.
	if (env.on_ready)
		env.on_ready();

	// Declared before `dump`, which holds a plain pointer to it, so it is destroyed after it.
	std::unique_ptr<CaptureFileWriter> file;
	if (!options.write_file.empty()) {
		CaptureFileInfo info;
		// The last CPU number plus one, not the number of CPUs: for 0, 1, 4 it is 5, so every CPU
		// number stays below it.
		info.cpus = uint32_t(capture.cpus().empty() ? 0 : capture.cpus().back() + 1);
		// If a version cannot be read, the field keeps its default and the capture goes on.
		if (auto v = capture.api_version())
			info.api_version = *v;
		if (auto v = capture.schema_version())
			info.schema_version = *v;
		info.start_ns = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
						 std::chrono::system_clock::now().time_since_epoch())
						 .count());
		auto created = CaptureFileWriter::create(options.write_file, info);
		if (!created) {
			err << "ovrix dump: cannot write " << options.write_file << ": " << error_text(created.error()) << '\n';
			return 1;
		}
		file = std::move(*created);
	}
	Dump dump(capture, options, out, env, std::move(*filter), file.get());
	StatusLine status_line(err, options.status_line);
	auto sleep = env.sleep ? env.sleep : nanosleep_ms;
	auto start = std::chrono::steady_clock::now();
	// A duration of 0 or less means no limit. The steady clock keeps changes of the system time
	// from ending the capture early or late.
	auto expired = [&] {
		if (options.duration <= 0)
			return false;
		std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
		return elapsed.count() >= options.duration;
	};
	// Sleeps grow from 1 ms after the last event (of others than the dump
	// itself) to poll_ms: events that come in bursts are read soon (a
	// short-lived process is still in /proc for --pid-tree), an idle system
	// costs a wake-up every poll_ms.
	unsigned nap = 1;
	for (;;) {
		// Drains before it looks at any stop condition, so each pass reads at least once, and a
		// busy system is still stopped between two batches.
		size_t n = dump.drain();
		status_line.update(capture, dump.printed());
		if (dump.file_error())
			break;
		if (dump.count_reached() || (env.stop_requested && env.stop_requested()) || expired())
			break;
		// Only events of other threads count, so the wake-ups of the dump itself do not keep the
		// loop spinning.
		if (n) {
			nap = 1;
			continue;
		}
		// With poll_ms at 10 the idle sleeps are 1, 2, 4, 8, 10, 10 ms and so on.
		sleep(std::min(nap, options.poll_ms));
		// The lower bound of 1 keeps nap from reaching 0 when poll_ms is 0, as doubling could
		// never raise it again.
		nap = std::min(2 * nap, std::max(options.poll_ms, 1u));
	}

	// Stop the capture, then print what the rings still hold.
	int status = 0;
	// Has to come before the last drain: with the tracepoints still on, new events could keep the
	// rings from ever running empty. A failure is noted in the status, but the rest of the
	// shutdown still runs.
	for (unsigned tp : tracepoints)
		if (failed(err, "disabling tracepoint " + std::to_string(tp), capture.disable_tracepoint(tp)))
			status = 1;
	dump.drain_all();
	// Removes the progress line before the summary, which may share the terminal with it.
	status_line.clear();
	dump.write_counters();
	if (file) {
		int e = dump.file_error();
		// finish() runs even after a failed write, but the earlier error is the one reported.
		if (int fin = file->finish(); !e)
			e = fin;
		if (e) {
			err << "ovrix dump: writing " << options.write_file << " failed: " << error_text(e) << '\n';
			status = 1;
		}
	}
	// Printed before the close, because it reads the rings' status from the capture.
	dump.print_summary();
	if (failed(err, "closing the consumer", capture.close()))
		status = 1;
	return status;
}

// --- the command ------------------------------------------------------------------------------------------

namespace {

// The type a signal handler may write portably. It is never reset, so one signal is enough to
// stop.
volatile std::sig_atomic_t g_stop = 0;

void on_stop_signal(int) { g_stop = 1; }

void catch_stop_signals()
{
	struct sigaction sa;
	std::memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_stop_signal;
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = 0; // no SA_RESTART: a signal ends the sleep at once
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGTERM, &sa, nullptr);
}

// The values as the command line parser stores them. They cannot tell a missing option from one
// given as 0, so dump_options asks `cmd` which options were present.
struct DumpArgs {
	std::string syscalls;
	std::string tracepoints;
	uint32_t snaplen = 0;
	uint32_t sampling = 0;
	bool drop_failed = false;
	bool json = false;
	bool raw = false;
	double duration = 0;
	uint64_t count = 0;
	long pid_tree = 0;
	std::string ready_file;
	std::string write_file;
	std::vector<std::string> filters;
	CLI::App* cmd = nullptr;
};

// The options as given, checked and turned into DumpOptions; a message on
// `err` and null when something does not parse.
std::optional<DumpOptions> dump_options(const DumpArgs& a, std::ostream& err)
{
	DumpOptions o;
	if (a.cmd->count("--syscalls")) {
		auto list = parse_syscall_list(a.syscalls);
		if (!list) {
			err << "ovrix dump: --syscalls: '" << a.syscalls
			    << "' is not a list of system call numbers (0-511), ranges or names\n";
			return std::nullopt;
		}
		o.syscalls = *list;
	}
	if (a.cmd->count("--tracepoints")) {
		auto list = parse_tracepoint_list(a.tracepoints);
		if (!list) {
			err << "ovrix dump: --tracepoints: '" << a.tracepoints << "' is not a list of tracepoints (";
			for (const TracepointName& tp : kProbedTracepoints)
				err << tp.name << (&tp == &kProbedTracepoints[std::size(kProbedTracepoints) - 1] ? "" : ", ");
			err << " or ids 0-8)\n";
			return std::nullopt;
		}
		o.tracepoints = *list;
	}
	if (a.cmd->count("--snaplen"))
		o.snaplen = a.snaplen;
	if (a.cmd->count("--sampling"))
		o.sampling = a.sampling;
	o.drop_failed = a.drop_failed;
	// With both --raw and --json given, raw wins.
	o.format = a.raw ? DumpFormat::raw : a.json ? DumpFormat::json : DumpFormat::text;
	o.duration = a.duration;
	o.count = a.count;
	if (a.cmd->count("--pid-tree"))
		o.pid_tree = a.pid_tree;
	o.ready_file = a.ready_file;
	o.write_file = a.write_file;
	o.filters = a.filters;
	std::string why;
	// The result is dropped, as run_dump parses the filters again; this only reports a mistake
	// before the signal handlers are set.
	if (!EventFilter::parse(o.filters, &why)) {
		err << "ovrix dump: " << why << '\n';
		return std::nullopt;
	}
	return o;
}

} // namespace

void add_dump_command(CLI::App& app, int& status)
{
	// The options bind to this object's members and are filled when the command line is parsed,
	// after this function has returned. The callback's copy of the pointer keeps it alive until
	// then.
	auto a = std::make_shared<DumpArgs>();
	auto* cmd = app.add_subcommand("dump", "Capture the events of this system through /dev/ovrix* and print them live");
	a->cmd = cmd;
	cmd->add_option("--syscalls", a->syscalls,
			"System calls to capture: native numbers, ranges (56-63) or names, comma-separated (default: all, 0-511)")
		->type_name("LIST");
	cmd->add_option("--tracepoints", a->tracepoints,
			"Tracepoints to enable, comma-separated: sys_enter, sys_exit, sched_process_exit, sched_switch, "
			"signal_deliver, sched_process_fork, sched_process_exec (default: all of them)")
		->type_name("LIST");
	cmd->add_option("--snaplen", a->snaplen, "Bytes of I/O buffers to capture")
		->type_name("BYTES")
		->check(CLI::Range(0u, 65000u));
	cmd->add_option("--sampling", a->sampling, "Dropping mode: keep the first 1/RATIO of every second (1, 2, 4 ... 128)")
		->type_name("RATIO");
	cmd->add_flag("--drop-failed", a->drop_failed, "Drop the events of failed system calls");
	cmd->add_flag("--json", a->json, "One JSON object per line instead of text");
	cmd->add_flag("--raw", a->raw, "One JSON object per line with the event's bytes in base64 ({\"cpu\": 0, \"raw\": ...})");
	cmd->add_option("--duration", a->duration, "Stop after SECONDS")
		->type_name("SECONDS")
		->check(CLI::NonNegativeNumber);
	cmd->add_option("--count", a->count, "Stop after N events printed")->type_name("N");
	cmd->add_option("--pid-tree", a->pid_tree, "Only the events of the process tree rooted at PID")
		->type_name("PID")
		->check(CLI::PositiveNumber);
	cmd->add_option("--ready-file", a->ready_file, "Create FILE once the capture runs (for scripts)")->type_name("FILE");
	cmd->add_option("-w,--write", a->write_file,
			"Write the events to a capture file instead of printing them (ovrix read FILE)")
		->type_name("FILE");
	cmd->add_option("--filter", a->filters,
			"Keep only the events that pass NAME=VALUE, NAME!=VALUE or NAME~GLOB (repeatable: all must pass); "
			"NAME is event, category, tid, pid or a parameter")
		->type_name("EXPR");
	// `status` is held by reference, so it has to live until parsing is done.
	cmd->callback([&status, a] {
		std::optional<DumpOptions> options = dump_options(*a, std::cerr);
		if (!options) {
			status = 1;
			return;
		}
		// Done only once the options are valid; from here on Ctrl-C sets the flag that
		// stop_requested reads, instead of ending the process.
		catch_stop_signals();
		LinuxDevice device;
		ProcFs procs;
		DumpEnv env;
		env.procs = &procs;
		env.stop_requested = [] { return g_stop != 0; };
		// Left out for JSON and raw output, where no hint is printed.
		if (options->format == DumpFormat::text)
			env.on_ready = [] { std::cerr << "ovrix dump: capturing (Ctrl-C stops)\n"; };
		// A person at the terminal sees progress when the events go to a
		// file or a pipe.
		options->status_line = ::isatty(STDERR_FILENO) && (!options->write_file.empty() || !::isatty(STDOUT_FILENO));
		status = run_dump(device, *options, std::cout, std::cerr, env);
	});
}

} // namespace ovrix::tools
