// The dump loop: one consumer on every online CPU; by default every system
// call and every tracepoint the module has probes for. Events print as they
// are read (every ring is drained, then the loop sleeps a few milliseconds
// when all were empty); at the end (a limit or a stop request) the capture
// stops, the rest is printed, then the ring counters and a summary line.
#include "tools/dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <ostream>
#include <set>

#include "consumer/capture.h"
#include "consumer/capture_file.h"
#include "consumer/event_filter.h"
#include "consumer/format.h"
#include "ovrix/event_ids.h"
#include "tools/drop_warning.h"
#include "tools/event_lists.h"
#include "tools/file_stream.h"
#include "tools/raw_line.h"
#include "tools/ring_status.h"
#include "tools/status_line.h"

namespace ovrix::tools {

namespace {

// The events one drain of the rings hands out at most before the loop looks
// at its limits and stop requests again.
constexpr size_t kBatch = 4096;

bool failed(std::ostream& err, const std::string& what, int r)
{
	if (r >= 0)
		return false;
	err << "ovrix dump: " << what << ": " << error_text(r) << '\n';
	return true;
}

std::string open_failure_hint(int err)
{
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
	timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
	// A signal ends the sleep early: the loop looks at its stop flag then.
	nanosleep(&ts, nullptr);
}

// The capture loop and what it counts.
class Dump {
public:
	Dump(Capture& capture, const DumpOptions& options, std::ostream& out, const DumpEnv& env, EventFilter filter,
	     CaptureFileWriter* file, machine events_machine)
	    : capture_(capture), options_(options), out_(out), printer_(options.relative_time), filter_(std::move(filter)),
	      file_(file), machine_(events_machine)
	{
		if (options.pid_tree)
			tree_.emplace(*options.pid_tree, env.procs);
		// A thread that the events have not introduced is looked up once.
		env_procs_ = env.procs != nullptr;
		if (ProcessSource* procs = env.procs)
			printer_.processes().set_lookup([procs](int64_t tid) -> std::optional<ThreadProcess> {
				std::optional<ProcessInfo> info = procs->lookup(long(tid));
				if (!info)
					return std::nullopt;
				return ThreadProcess{info->tgid, procs->name_of(long(tid))};
			});
		auto self = capture.current_tid();
		if (self)
			self_ = *self;
	}

	// Prints what the rings hold now, up to one batch. Returns the number of
	// events read that the dump did not cause itself (see caused_by_self):
	// what the loop counts as activity.
	size_t drain()
	{
		batch_full_ = false;
		if (count_reached())
			return 0;
		// In place; no more than the count still wants. Merged by time where
		// the order matters here: for the output, for the pid tree (a clone
		// comes before its child's events) and for a count (which events
		// are the first). A capture file keeps each CPU's events in its own
		// blocks and its reader merges them, so for the file alone the rings
		// are read ring after ring, the cheaper way.
		size_t max = kBatch;
		if (options_.count)
			max = size_t(std::min<uint64_t>(max, options_.count - printed_));
		size_t others = 0;
		Capture::Order order =
			file_ && !tree_ && !options_.count ? Capture::Order::ring : Capture::Order::time;
		auto batch = capture_.read_batch(max, order);
		batch_bytes_ = 0;
		for (const EventRef& ev : batch) {
			batch_bytes_ += ev.len;
			if (!caused_by_self(ev))
				++others;
			print(ev);
		}
		if (file_)
			keep_error(file_->flush_if_due());
		// One write of the batch's lines.
		out_.write(lines_.data(), std::streamsize(lines_.size()));
		out_.flush();
		lines_.clear();
		batch_full_ = batch.size() == max;
		return others;
	}

	uint64_t printed() const { return printed_; }
	// Whether the last drain stopped at its batch's size (more may wait).
	bool batch_full() const { return batch_full_; }
	// The bytes of the events the last drain read.
	uint64_t batch_bytes() const { return batch_bytes_; }
	// The first failed write of the capture file (0: none).
	int file_error() const { return file_error_; }

	// The rings' counters as they are now, into the capture file.
	void write_counters()
	{
		if (!file_)
			return;
		for (const RingStatus& s : capture_.status())
			keep_error(file_->write_counters(s.cpu, s.counters, s.events_read));
	}

	// Drains until the rings are empty (or the count is reached).
	void drain_all()
	{
		do
			drain();
		while (batch_full_ && !count_reached());
	}

	bool count_reached() const { return options_.count && printed_ >= options_.count; }

	void print_summary()
	{
		uint64_t read = 0;
		for (const RingStatus& s : capture_.status()) {
			read += s.events_read;
			out_ << (options_.format == DumpFormat::text ? ring_status_text(s) : ring_status_json(s)) << '\n';
		}
		if (options_.format == DumpFormat::text) {
			out_ << "events: " << printed_ << " printed of " << read << " read";
			if (tree_) {
				out_ << "; pid tree of " << tree_->root() << ":";
				for (long tid : tree_->members())
					out_ << ' ' << tid;
			}
			out_ << '\n';
		} else {
			out_ << "{\"kind\":\"summary\",\"events_printed\":" << printed_ << ",\"events_read\":" << read;
			if (tree_) {
				out_ << ",\"pid_tree\":{\"root\":" << tree_->root() << ",\"tids\":[";
				bool first = true;
				for (long tid : tree_->members()) {
					out_ << (first ? "" : ",") << tid;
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
		if (!self_)
			return false;
		if (ev.tid == *self_)
			return true;
		int64_t next = 0;
		// The context switch's first parameter is the next thread.
		if (ev.type != PPME_SWITCH_2_E || ev.nparams == 0)
			return false;
		std::span<const uint8_t> first = ev.param(0);
		if (first.size() != sizeof(next))
			return false;
		std::memcpy(&next, first.data(), sizeof(next));
		return next == *self_;
	}

	void print(const EventRef& ev)
	{
		if (self_ && ev.tid == *self_)
			return;
		std::optional<DecodedEvent> decoded;
		if (tree_ || !filter_.empty() || (!file_ && options_.format != DumpFormat::raw))
			decoded = decode_event(ev, machine_);
		if (tree_ && !tree_->admit(*decoded))
			return;
		if (decoded && !filter_.keep(*decoded))
			return;
		++printed_;
		if (file_) {
			// Into its CPU's block in memory; the writer writes every
			// CPU's blocks together once a megabyte is buffered.
			keep_error(file_->write_events(ev.cpu, {ev.data, ev.len}));
			return;
		}
		switch (options_.format) {
		case DumpFormat::text:
			printer_.append_text(lines_, ev.cpu, *decoded);
			break;
		case DumpFormat::json:
			printer_.append_json(lines_, ev.cpu, *decoded);
			break;
		case DumpFormat::raw:
			// What the lookup tells of a thread goes ahead of its first
			// event, for the reader of the raw lines, which has no /proc.
			if (env_procs_ && announced_.insert(ev.tid).second) {
				if (const ThreadProcess* proc = printer_.processes().find(ev.tid)) {
					lines_ += "{\"kind\":\"process\",\"tid\":" + std::to_string(ev.tid) +
						  ",\"pid\":" + std::to_string(proc->pid) + ",\"comm\":" + json_quote(proc->comm) +
						  "}\n";
				}
			}
			lines_ += raw_line(ev.cpu, {ev.data, ev.len});
			lines_ += '\n';
			break;
		}
	}

	void keep_error(int err)
	{
		if (err && !file_error_)
			file_error_ = err;
	}

	Capture& capture_;
	const DumpOptions& options_;
	std::ostream& out_;
	EventPrinter printer_;
	std::string lines_; // the batch's lines, written at the end of the batch
	bool env_procs_ = false;
	std::set<int64_t> announced_; // threads whose process line went out
	std::optional<PidTree> tree_;
	std::optional<long> self_;
	uint64_t printed_ = 0;
	bool batch_full_ = false;
	uint64_t batch_bytes_ = 0;
	EventFilter filter_;
	CaptureFileWriter* file_;
	machine machine_; // whose native numbers the events carry
	int file_error_ = 0;
};

int configure(Capture& capture, const DumpOptions& options, const std::vector<unsigned>& tracepoints,
	      std::ostream& err)
{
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

int run_dump(Device& device, const DumpOptions& options, std::ostream& out, std::ostream& err, const DumpEnv& env)
{
	std::vector<unsigned> tracepoints = options.tracepoints;
	if (tracepoints.empty())
		for (const TracepointName& tp : probed_tracepoints())
			tracepoints.push_back(tp.id);

	std::string why;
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
	if (env.on_ready)
		env.on_ready();

	std::unique_ptr<CaptureFileWriter> file;
	if (!options.write_file.empty()) {
		CaptureFileInfo info = file_info_now(uint32_t(capture.cpus().empty() ? 0 : capture.cpus().back() + 1));
		info.events_machine = device.events_machine();
		if (auto v = capture.api_version())
			info.api_version = *v;
		if (auto v = capture.schema_version())
			info.schema_version = *v;
		auto created = CaptureFileWriter::create(options.write_file, info,
		                                         file_stream(options.filters, options.pid_tree, options.count));
		if (!created) {
			err << "ovrix dump: cannot write " << options.write_file << ": " << error_text(created.error()) << '\n';
			return 1;
		}
		file = std::move(*created);
	}
	Dump dump(capture, options, out, env, std::move(*filter), file.get(), device.events_machine());
	StatusLine status_line(err, options.status_line);
	DropWarning drop_warning(err);
	auto sleep = env.sleep ? env.sleep : nanosleep_ms;
	auto start = std::chrono::steady_clock::now();
	auto expired = [&] {
		if (options.duration <= 0)
			return false;
		std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
		return elapsed.count() >= options.duration;
	};
	// Sleeps grow from 1 ms after the last event (of others than the dump
	// itself) to poll_ms: events that come in bursts are read soon (a
	// short-lived process is still in /proc for --pid-tree), an idle system
	// costs a wake-up every poll_ms. A batch that did not fill and brought
	// less than an eighth of one ring is followed by a nap of 1 ms too, so
	// that a steady stream is read in batches of a millisecond's events
	// rather than a few at a time, where the rings hold many milliseconds of
	// it; a stream that fills small rings fast is read on at once.
	const uint64_t nap_below = capture.ring_bytes() / 8;
	unsigned nap = 1;
	for (;;) {
		size_t n = dump.drain();
		status_line.update(capture, dump.printed());
		// On a terminal the status line shows the drops.
		if (!options.status_line)
			drop_warning.update(capture);
		if (dump.file_error())
			break;
		if (dump.count_reached() || (env.stop_requested && env.stop_requested()) || expired())
			break;
		if (n) {
			nap = 1;
			if (!dump.batch_full() && dump.batch_bytes() < nap_below)
				sleep(1);
			continue;
		}
		sleep(std::min(nap, options.poll_ms));
		nap = std::min(2 * nap, std::max(options.poll_ms, 1u));
	}

	// Stop the capture, then print what the rings still hold.
	int status = 0;
	for (unsigned tp : tracepoints)
		if (failed(err, "disabling tracepoint " + std::to_string(tp), capture.disable_tracepoint(tp)))
			status = 1;
	dump.drain_all();
	status_line.clear();
	dump.write_counters();
	if (file) {
		int e = dump.file_error();
		if (int fin = file->finish(); !e)
			e = fin;
		if (e) {
			err << "ovrix dump: writing " << options.write_file << " failed: " << error_text(e) << '\n';
			status = 1;
		}
	}
	dump.print_summary();
	if (failed(err, "closing the consumer", capture.close()))
		status = 1;
	return status;
}

} // namespace ovrix::tools
