// ovrix dump: the command line of a live capture on a real system through
// /dev/ovrix* (the loop is tools/dump_loop.cpp).
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>

#include "consumer/event_filter.h"
#include "consumer/linux_device.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/dump.h"
#include "tools/event_lists.h"
#include "tools/filter_help.h"
#include "tools/option_checks.h"

namespace ovrix::tools {

namespace {

// Set by the signal handler and polled by run_dump through env.stop_requested. Nothing sets it
// back to 0, so a stop request holds for the rest of the process.
volatile std::sig_atomic_t g_stop = 0;

void on_stop_signal(int) { g_stop = 1; }

// After this call SIGINT and SIGTERM no longer end the process but only raise g_stop. The loop
// then takes its normal way out, which disables the tracepoints, drains the rings and finishes the
// capture file.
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

// The variables the option parser writes into. Their zeros cannot tell an option left out from one
// given as 0, so dump_options asks cmd->count() where that matters, as for --snaplen 0.
struct DumpArgs {
	std::string syscalls;
	std::string tracepoints;
	uint32_t snaplen = 0;
	uint32_t sampling = 0;
	bool drop_failed = false;
	bool json = false;
	bool raw = false;
	bool relative_time = false;
	double duration = 0;
	uint64_t count = 0;
	long pid_tree = 0;
	std::string ready_file;
	std::string write_file;
	std::vector<std::string> filters;
	CLI::App* cmd = nullptr;
};

// Whether the tasks that --pid-tree and the filters ask for are running;
// a message on `err` for the first that is not.
bool tasks_exist(const DumpOptions& o, const EventFilter& filter, ProcessSource& procs, std::ostream& err)
{
	if (o.pid_tree && !procs.lookup(*o.pid_tree)) {
		err << "ovrix dump: --pid-tree " << *o.pid_tree << ": no process " << *o.pid_tree
		    << " is running (ps lists those that are)\n";
		return false;
	}
	for (const EventFilter::NamedTask& t : filter.named_tasks()) {
		// An id outside 1 to INT32_MAX counts as not running and is never looked up, so the cast
		// to long cannot change it: 0 and 2147483648 both end in the message below.
		std::optional<ProcessInfo> info = t.id > 0 && t.id <= INT32_MAX ? procs.lookup(long(t.id)) : std::nullopt;
		const char* what = t.process ? "process" : "thread";
		if (!info) {
			err << "ovrix dump: filter '" << (t.process ? "pid=" : "tid=") << t.id << "': no " << what << ' ' << t.id
			    << " is running (ps -eL lists those that are)\n";
			return false;
		}
		// The lookup also finds a thread by its own id, so a result does not prove that pid= names
		// a process. With thread 1205 of process 1200, pid=1205 is refused and the message offers
		// pid=1200 or tid=1205.
		if (t.process && info->tgid != t.id) {
			err << "ovrix dump: filter 'pid=" << t.id << "': " << t.id << " is a thread of process " << info->tgid
			    << " (write pid=" << info->tgid << ", or tid=" << t.id << " for the thread alone)\n";
			return false;
		}
	}
	return true;
}

// The options as given, checked and turned into DumpOptions; a message on
// `err` and null when something does not parse or names a task that is not
// running. Nothing is opened before.
std::optional<DumpOptions> dump_options(const DumpArgs& a, ProcessSource& procs, std::ostream& err)
{
	DumpOptions o;
	std::string why;
	// Given but empty differs from not given: --syscalls none sets an empty list and run_dump
	// enables no system call, while without the option o.syscalls stays unset and run_dump enables
	// them all.
	if (a.cmd->count("--syscalls")) {
		// The numbers and names of the machine whose module this dump reads.
		auto list = parse_syscall_list(a.syscalls, &why, build_machine());
		if (!list) {
			err << "ovrix dump: --syscalls " << a.syscalls << ": " << why
			    << "; write system call numbers (0-511), ranges (56-63) or names, comma-separated\n";
			return std::nullopt;
		}
		o.syscalls = *list;
	}
	if (a.cmd->count("--tracepoints")) {
		// To run_dump an empty list means every probed tracepoint. parse_tracepoint_list refuses
		// an empty text, so a list that was given is never widened to all of them.
		auto list = parse_tracepoint_list(a.tracepoints, &why);
		if (!list) {
			err << "ovrix dump: --tracepoints " << a.tracepoints << ": " << why << "; the tracepoints are ";
			std::span<const TracepointName> probed = probed_tracepoints();
			for (const TracepointName& tp : probed)
				err << tp.name << (&tp == &probed.back() ? "" : ", ");
			err << ", or their ids 0-8\n";
			return std::nullopt;
		}
		o.tracepoints = *list;
	}
	if (a.cmd->count("--snaplen"))
		o.snaplen = a.snaplen;
	if (a.cmd->count("--sampling"))
		o.sampling = a.sampling;
	o.drop_failed = a.drop_failed;
	// --raw wins when --json is given too.
	o.format = a.raw ? DumpFormat::raw : a.json ? DumpFormat::json : DumpFormat::text;
	o.relative_time = a.relative_time;
	// For run_dump a duration or count of 0 means no limit, so these two need no test for being
	// given.
	o.duration = a.duration;
	o.count = a.count;
	if (a.cmd->count("--pid-tree"))
		o.pid_tree = a.pid_tree;
	o.ready_file = a.ready_file;
	o.write_file = a.write_file;
	o.filters = a.filters;
	// Parsed here for its errors and for the tasks it names. The options carry the expressions as
	// text, and run_dump parses them again.
	std::optional<EventFilter> filter = EventFilter::parse(o.filters, &why);
	if (!filter) {
		err << "ovrix dump: " << why << '\n';
		return std::nullopt;
	}
	if (!tasks_exist(o, *filter, procs, err))
		return std::nullopt;
	return o;
}

} // namespace

// Only registers the command; the work is done in the callback once the command line is parsed.
// The callback writes status through a reference, so the caller's variable must outlive the parse.
void add_dump_command(CLI::App& app, int& status)
{
	// The options write into these fields after this function has returned; the callback's copy of
	// the pointer keeps them alive until then.
	auto a = std::make_shared<DumpArgs>();
	auto* cmd = app.add_subcommand("dump", "Capture the events of this system through /dev/ovrix* and print them live");
	a->cmd = cmd;
	cmd->add_option("--syscalls", a->syscalls,
			"System calls to capture: native numbers, ranges (56-63) or names (openat, set_tid_address), "
			"comma-separated (default: all, 0-511)")
		->type_name("LIST");
	cmd->add_option("--tracepoints", a->tracepoints,
			"Tracepoints to enable, comma-separated: sys_enter, sys_exit, sched_process_exit, sched_switch, "
			"signal_deliver, sched_process_fork, sched_process_exec (default: all of them)")
		->type_name("LIST");
	cmd->add_option("--snaplen", a->snaplen, "Bytes of I/O buffers to capture")
		->type_name("BYTES")
		->check(whole_number(0, 65000, "bytes"));
	cmd->add_option("--sampling", a->sampling, "Dropping mode: keep the first 1/RATIO of every second (1, 2, 4 ... 128)")
		->type_name("RATIO")
		->check(sampling_ratio());
	cmd->add_flag("--drop-failed", a->drop_failed, "Drop the events of failed system calls");
	cmd->add_flag("--json", a->json, "JSON lines (see the README): one object per event, then the counters and a summary");
	cmd->add_flag("--raw", a->raw,
		      "One JSON object per line with the event's bytes in base64 ({\"kind\":\"raw\",\"cpu\":0,\"raw\":...})");
	cmd->add_flag("-r,--relative-time", a->relative_time, "Text lines give the seconds since the first event");
	cmd->add_option("--duration", a->duration, "Stop after SECONDS")
		->type_name("SECONDS")
		->check(seconds_from_zero());
	cmd->add_option("--count", a->count, "Stop after N events printed")
		->type_name("N")
		->check(whole_number(0, UINT64_MAX, "events"));
	cmd->add_option("--pid-tree", a->pid_tree, "Only the events of the process tree rooted at PID")
		->type_name("PID")
		->check(process_id());
	cmd->add_option("--ready-file", a->ready_file, "Create FILE once the capture runs (for scripts)")->type_name("FILE");
	cmd->add_option("-w,--write", a->write_file,
			"Write the events to a capture file instead of printing them (ovrix read FILE)")
		->type_name("FILE");
	// May be repeated, with one expression each time. Without allow_extra_args(false) a vector
	// option would also take the arguments that follow it.
	cmd->add_option("--filter", a->filters, kFilterHelp)->type_name("EXPR")->allow_extra_args(false);
	cmd->callback([&status, a] {
		ProcFs procs;
		std::optional<DumpOptions> options = dump_options(*a, procs, std::cerr);
		if (!options) {
			status = kUsageError;
			return;
		}
		// Comes before run_dump opens the device, so that a signal during the setup is kept in
		// g_stop: the loop then drains once and ends at its first check.
		catch_stop_signals();
		LinuxDevice device;
		DumpEnv env;
		env.procs = &procs;
		env.stop_requested = [] { return g_stop != 0; };
		if (options->format == DumpFormat::text)
			env.on_ready = [] { std::cerr << "ovrix dump: capturing (Ctrl-C stops)\n"; };
		// A person at the terminal sees progress when the events go to a
		// file or a pipe.
		options->status_line = ::isatty(STDERR_FILENO) && (!options->write_file.empty() || !::isatty(STDOUT_FILENO));
		status = run_dump(device, *options, std::cout, std::cerr, env);
	});
}

} // namespace ovrix::tools
