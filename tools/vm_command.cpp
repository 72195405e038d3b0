// ovrix vm [--json] [--all] [--cpus N] [--arch ARCH] [--kernel NAME] [--add HOSTPATH[:VMPATH]]... [--write FILE] [--filter EXPR]... -- COMMAND...
//
// Boots Debian's arm64 kernel (amd64 with --arch x86_64) in qemu with
// ovrix.ko and a static ovrix of the VM's machine in the initramfs; the VM's /init loads the module, starts
// `ovrix dump --raw` (with --pid-tree on the command's sh unless --all),
// runs COMMAND with busybox `sh -c`, stops the dump and prints a marked
// section on the console (see vm.h). This side builds what is missing
// first (set-up on first use), then decodes and prints what the VM saw, and
// exits with COMMAND's exit status. --add puts the user's own files into the
// initramfs (run-vm.sh copies them; they are checked here first, so that a
// mistake is told before anything is built).
#include "tools/vm.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "consumer/base64.h"
#include "consumer/capture.h"
#include "consumer/capture_file.h"
#include "consumer/event_filter.h"
#include "consumer/decode.h"
#include "consumer/format.h"
#include "consumer/json_string.h"
#include "consumer/machine.h"
#include "tools/commands.h"
#include "tools/capture_views.h"
#include "tools/file_stream.h"
#include "tools/filter_help.h"
#include "tools/option_checks.h"
#include "tools/ring_status.h"

#ifndef OVRIX_SOURCE_DIR
// The last choice for the source tree in find_paths, after --root and OVRIX_ROOT, when the build
// does not define one.
#define OVRIX_SOURCE_DIR ""
#endif

namespace ovrix::tools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The trailing space belongs to the prefix, so what follows it begins with the keyword:
// "@@ovrix-vm pid 12" leaves "pid 12".
constexpr std::string_view kMark = "@@ovrix-vm ";

// Characters shell_quote may leave bare. A character the shell gives a meaning, such as '$', '*'
// or '~', must stay out of the set.
bool literal_in_shell(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
	       std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

// --- the report ---------------------------------------------------------------------

std::optional<RingStatus> ring_status_of(const json& j)
{
	// Types are checked before get<>(), which throws on a mismatch; a line without a usable cpu or
	// counters object gives null, and the caller reports it as not parsing.
	if (!j.contains("cpu") || !j["cpu"].is_number_unsigned() || !j.contains("counters") ||
	    !j["counters"].is_object())
		return std::nullopt;
	RingStatus s;
	s.cpu = j["cpu"].get<unsigned>();
	if (j.contains("events_read") && j["events_read"].is_number_unsigned())
		s.events_read = j["events_read"].get<uint64_t>();
	s.malformed = j.contains("malformed") && j["malformed"].is_boolean() && j["malformed"].get<bool>();
	const json& c = j["counters"];
	// f.field is a pointer to a member of the counters, so the table of fields drives the copy; a
	// counter the line does not have keeps its initial value.
	for (const RingCounterField& f : ring_counter_fields())
		if (c.contains(f.name) && c[f.name].is_number_unsigned())
			s.counters.*f.field = c[f.name].get<uint64_t>();
	return s;
}

// The VM's summary line with the count of the events printed here, after
// the filters, in place of the count the VM's dump printed.
std::string with_printed_count(std::string line, uint64_t printed)
{
	// Edits the text instead of dumping the parsed object again, so the rest of the line stays
	// byte for byte. With 7 printed, "events_printed": 120} becomes "events_printed": 7}.
	constexpr std::string_view kKey = "\"events_printed\":";
	size_t at = line.find(kKey);
	if (at == std::string::npos)
		return line;
	size_t digits = line.find_first_not_of(' ', at + kKey.size());
	size_t end = line.find_first_not_of("0123456789", digits);
	// Without digits that end before the end of the line there is nothing to replace, and the line
	// goes out as it came.
	if (digits == std::string::npos || end == std::string::npos || end == digits)
		return line;
	return line.replace(digits, end - digits, std::to_string(printed));
}

std::string summary_text(const json& j, uint64_t printed)
{
	// Gives, for example, "events: 7 printed of 120 read; pid tree of 41: 41 42". A field the VM's
	// line lacks shows as "?".
	std::string line = "events: " + std::to_string(printed) + " printed of " +
			   (j.contains("events_read") ? j["events_read"].dump() : "?") + " read";
	if (j.contains("pid_tree") && j["pid_tree"].is_object()) {
		const json& t = j["pid_tree"];
		line += "; pid tree of " + (t.contains("root") ? t["root"].dump() : "?") + ":";
		if (t.contains("tids") && t["tids"].is_array())
			for (const json& tid : t["tids"])
				line += " " + tid.dump();
	}
	return line;
}

// Where the dump's lines go besides the output: the filters, and the
// capture file (null: none).
struct DumpSink {
	EventFilter filter;
	CaptureFileWriter* file = nullptr;
	int file_error = 0; // the first failed write
	EventPrinter printer;
	// A buffer reused from event to event: it is cleared before each one, which keeps its
	// allocation.
	std::string line;
	// The command's sh until its execve: /init's child, waiting at the gate
	// (its read of the gate's pipe ends once the dump runs), is the VM's
	// harness, not the command. 0: none left out.
	long harness_pid = 0;
	CaptureLog* log = nullptr; // gathers the events for a summary instead of printing them
	uint64_t printed = 0; // the events that passed the filters (and were the command's)
	machine events_machine = machine::aarch64; // whose native numbers the events carry
};

// The harness's own events: those of the command's sh before its execve.
bool harness_event(DumpSink& sink, const DecodedEvent& ev)
{
	// Compares thread ids, so events of other threads pass even while the harness is being left
	// out.
	if (!sink.harness_pid || ev.tid != sink.harness_pid)
		return false;
	// Only a successful execve ends the harness; one that returns an error leaves the pid set, and
	// later events of the thread are still left out. The successful exit itself returns false and
	// is thus the first event kept.
	if (ev.row && ev.is_exit() && std::string_view(ev.row->name) == "execve") {
		std::optional<int64_t> res = result_value(ev);
		if (res && *res == 0) {
			sink.harness_pid = 0; // from here on the command runs
			return false;
		}
	}
	return true;
}

void keep_error(DumpSink& sink, int err)
{
	// Later errors do not replace the first, so the message at the end names the original cause.
	if (err && !sink.file_error)
		sink.file_error = err;
}

// One line of the dump, printed in the form asked for; false when it is
// none of the dump's lines.
bool print_dump_line(const std::string& line, const VmOptions& options, std::ostream& out, DumpSink& sink)
{
	// The false argument turns off exceptions: text that is not JSON comes back as a discarded
	// value.
	json j = json::parse(line, nullptr, false);
	if (j.is_discarded() || !j.is_object())
		return false;
	if (j.contains("raw")) {
		if (!j["raw"].is_string() || !j.contains("cpu") || !j["cpu"].is_number_unsigned())
			return false;
		std::optional<std::vector<uint8_t>> bytes = base64_decode(j["raw"].get<std::string>());
		EventView view;
		if (!bytes || !view.parse(bytes->data(), uint32_t(bytes->size())))
			return false;
		DecodedEvent ev = decode_event(view, sink.events_machine);
		unsigned cpu = j["cpu"].get<unsigned>();
		// harness_event must be asked first, for it changes state: if the filter ran first and
		// dropped the execve exit, the harness would never be seen to end. An event left out still
		// returns true, since its line did parse and must not count as bad.
		if (harness_event(sink, ev) || !sink.filter.keep(ev))
			return true;
		// Counted after both tests, because the summary line reports this number in place of the
		// VM's own.
		++sink.printed;
		if (sink.log) {
			sink.log->add_event(cpu, view);
		} else {
			sink.line.clear();
			if (options.json)
				sink.printer.append_json(sink.line, cpu, ev);
			else
				sink.printer.append_text(sink.line, cpu, ev);
			out << sink.line;
		}
		// The file gets the raw bytes of the event, not its decoded form, and only events that
		// passed the filter.
		if (sink.file)
			keep_error(sink, sink.file->write_events(cpu, {view.bytes(), view.size()}));
		return true;
	}
	if (j.value("kind", "") == "process") {
		// What the VM's /proc told of a thread, ahead of its first event.
		if (!j.contains("tid") || !j["tid"].is_number_integer() || !j.contains("pid") ||
		    !j["pid"].is_number_integer() || !j.contains("comm") || !j["comm"].is_string())
			return false;
		// Nothing is printed for such a line; it goes to the printer's process table, so it has to
		// be handled before the events of that thread.
		sink.printer.processes().set(j["tid"].get<int64_t>(), {j["pid"].get<int64_t>(), j["comm"].get<std::string>()});
		return true;
	}
	if (j.contains("counters")) {
		std::optional<RingStatus> s = ring_status_of(j);
		if (!s)
			return false;
		// With a summary the counters go into the log and come out with it; otherwise they are
		// printed at once. The capture file gets them in both cases.
		if (sink.log)
			sink.log->set_counters(s->cpu, s->counters);
		else
			out << (options.json ? ring_status_json(*s) : ring_status_text(*s)) << '\n';
		if (sink.file)
			keep_error(sink, sink.file->write_counters(s->cpu, s->counters, s->events_read));
		return true;
	}
	if (j.contains("events_printed")) {
		// In JSON the VM's line is kept apart from its count; in text the line is composed anew.
		// With a summary it is swallowed, but it still counts as parsed.
		if (!sink.log)
			out << (options.json ? with_printed_count(line, sink.printed) : summary_text(j, sink.printed)) << '\n';
		return true;
	}
	return false;
}

// --- processes ------------------------------------------------------------------------------

// Runs argv; the child's stdout goes into `captured`, or if that is null to
// our stderr (our stdout is the events'), its stderr to `stderr_fd` (-1:
// ours). The wait status, or -1.
int spawn(const std::vector<std::string>& argv, int stderr_fd, std::string* captured = nullptr)
{
	// O_CLOEXEC closes both pipe ends in the child at exec. Its stdout survives, because dup2
	// makes a copy without that flag.
	int pipefd[2] = {-1, -1};
	if (captured && pipe2(pipefd, O_CLOEXEC) != 0)
		return -1;
	pid_t pid = fork();
	if (pid < 0)
		return -1;
	if (pid == 0) {
		int out = captured ? pipefd[1] : STDERR_FILENO;
		dup2(out, STDOUT_FILENO);
		if (stderr_fd >= 0)
			dup2(stderr_fd, STDERR_FILENO);
		std::vector<char*> args;
		// execvp wants pointers to non-const char but does not write through them; they point into
		// argv, which lives on in the child. The list must end in a null pointer.
		for (const std::string& a : argv)
			args.push_back(const_cast<char*>(a.c_str()));
		args.push_back(nullptr);
		execvp(args[0], args.data());
		std::fprintf(stderr, "ovrix vm: cannot run %s: %s\n", args[0], std::strerror(errno));
		// _exit skips the exit handlers and stdio flushing inherited from the parent, which would
		// otherwise run twice. 127 is the shell's status for a command that cannot be found, and
		// succeeded() rejects it.
		_exit(127);
	}
	if (captured) {
		// The parent must give up its write end, or read() would wait for an end of file that
		// cannot come while that end is open.
		close(pipefd[1]);
		char buf[65536];
		for (;;) {
			// Reads to the end before waiting: a child that filled the pipe would block, and a
			// parent already in waitpid would then wait for it forever.
			ssize_t n = read(pipefd[0], buf, sizeof(buf));
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				break;
			captured->append(buf, size_t(n));
		}
		close(pipefd[0]);
	}
	int status = 0;
	// A signal may interrupt the wait, so only errors other than EINTR give up.
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			return -1;
	return status;
}

// A negative status is spawn's own failure and must be tested before the wait macros; a child
// ended by a signal also fails here.
bool succeeded(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string env_or(const char* name, const std::string& fallback)
{
	const char* v = std::getenv(name);
	// A variable that is set but empty counts as unset.
	return v && *v ? std::string(v) : fallback;
}

// The newest modification time of the files under `paths` (files or
// directories, relative to `root`).
fs::file_time_type newest(const fs::path& root, std::initializer_list<const char*> paths)
{
	// Starts at the smallest time, so paths that do not exist contribute nothing and cannot make
	// an artifact look old.
	fs::file_time_type t = fs::file_time_type::min();
	std::error_code ec;
	for (const char* p : paths) {
		fs::path path = root / p;
		if (fs::is_regular_file(path, ec)) {
			t = std::max(t, fs::last_write_time(path, ec));
			continue;
		}
		// An error ends the walk of this directory without an exception; the times gathered so far
		// still count.
		for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
		     it.increment(ec))
			if (it->is_regular_file(ec))
				t = std::max(t, it->last_write_time(ec));
	}
	return t;
}

// True when `artifact` is missing or a file under `sources` is newer than
// the last build that made or checked it (its time, or that of `stamp`,
// which a build that found nothing to do leaves behind).
bool outdated(const fs::path& artifact, const fs::path& stamp, const fs::path& root,
	      std::initializer_list<const char*> sources)
{
	// Two error codes, because the two files matter differently: without the artifact a build is
	// needed, without the stamp only the artifact's time counts.
	std::error_code ec, stamp_ec;
	auto t = fs::last_write_time(artifact, ec);
	if (ec)
		return true;
	auto checked = fs::last_write_time(stamp, stamp_ec);
	if (!stamp_ec)
		t = std::max(t, checked);
	// Example: built at time 10, a source touched at 15, a build that changed nothing stamped at
	// 16. The later of 10 and 16 is not before 15, so no further build starts.
	return newest(root, sources) > t;
}

void touch(const fs::path& file)
{
	// Append mode creates the file without emptying one that exists. Opening alone would not
	// change an existing file's time, hence the explicit set below.
	std::ofstream(file, std::ios::app).flush();
	std::error_code ec;
	fs::last_write_time(file, fs::file_time_type::clock::now(), ec);
}

// Everything one VM run reads or writes on the host, worked out once by find_paths and then shared
// by prepare, run_script and run_vm.
struct Paths {
	fs::path root, out, env_file, ko, ovrix, work, log;
	std::string kernel; // empty: the generic kernel
	std::string arch;   // aarch64 or x86_64
	// What the scripts are given besides --kernel: nothing for aarch64, so
	// that its commands stay those of a tree that knew no other.
	std::vector<std::string> arch_args() const
	{
		if (arch == "aarch64")
			return {};
		return {"--arch", arch};
	}
};

// Debian's name of the architecture.
std::string deb_arch(const std::string& arch) { return arch == "x86_64" ? "amd64" : "arm64"; }

std::optional<Paths> find_paths(const VmOptions& options, std::ostream& err)
{
	Paths p;
	// The option wins over the environment, which wins over the build's own source tree. The test
	// for run-vm.sh below catches a directory that exists but is not the repo.
	p.root = !options.root.empty() ? options.root : env_or("OVRIX_ROOT", OVRIX_SOURCE_DIR);
	std::error_code ec;
	if (p.root.empty() || !fs::exists(p.root / "scripts/kernel/run-vm.sh", ec)) {
		err << "ovrix vm: no ovrix source tree at '" << p.root.string()
		    << "' (give it with --root or OVRIX_ROOT)\n";
		return std::nullopt;
	}
	p.out = env_or("OVRIX_OUT", (p.root / "out").string());
	p.kernel = !options.kernel.empty() ? options.kernel : env_or("OVRIX_KERNEL", "");
	std::string why;
	// Decided before the paths, since the architecture is part of most of their names.
	std::optional<std::string> arch = vm_arch(options.arch, p.kernel, &why);
	if (!arch) {
		err << "ovrix vm: " << why << '\n';
		return std::nullopt;
	}
	p.arch = *arch;
	// The names and places scripts/kernel/lib.sh, build-module.sh and
	// run-vm.sh give a kernel's files: the architecture's suffix (none for
	// aarch64), then the kernel's.
	std::string suffix = (p.arch == "aarch64" ? "" : "-" + p.arch) + (p.kernel.empty() ? "" : "-" + p.kernel);
	p.env_file = fs::path(vm_kernel_dir(p.kernel, p.out.string(), p.arch)) / "env.sh";
	// Where build-module.sh and build-ovrix.sh put them.
	p.ko = fs::path(env_or("OVRIX_BUILD", (p.out / ("linux-module" + suffix)).string())) / "ovrix.ko";
	// The program depends on the architecture but not on the kernel, so its directory has no
	// kernel suffix and one build serves several kernels. OVRIX_OVRIX_BUILD is honoured for
	// aarch64 only.
	if (p.arch == "aarch64")
		p.ovrix = fs::path(env_or("OVRIX_OVRIX_BUILD", (p.out / "ovrix-aarch64").string())) / "ovrix";
	else
		p.ovrix = p.out / ("ovrix-" + p.arch) / "ovrix";
	// The suffix keeps the log and stamps of each architecture and kernel apart: x86_64 with the
	// debug kernel uses vm-command-x86_64-debug, aarch64 with the generic one plain vm-command.
	p.work = p.out / ("vm-command" + suffix);
	p.log = p.work / "ovrix-vm.log";
	return p;
}

// Runs one of the kernel scripts with its output on our stderr; on success
// touches `stamp` (if given).
bool run_script(const Paths& p, const char* script, const std::string& why, std::ostream& err, const fs::path& stamp = {})
{
	// Flushed before the script starts, because the script writes to the same stderr and its
	// output should follow this line.
	err << "ovrix vm: " << why << " (scripts/kernel/" << script << ")\n" << std::flush;
	std::vector<std::string> argv = {"bash", (p.root / "scripts/kernel" / script).string()};
	for (const std::string& a : p.arch_args())
		argv.push_back(a);
	if (!p.kernel.empty())
		argv.insert(argv.end(), {"--kernel", p.kernel});
	int status = spawn(argv, -1);
	if (!succeeded(status)) {
		err << "ovrix vm: scripts/kernel/" << script << " failed\n";
		return false;
	}
	// Reached only on success: after a failed build the old stamp stays, so the next run still
	// sees the artifact as outdated and tries again.
	if (!stamp.empty())
		touch(stamp);
	return true;
}

// Sets up and builds whatever is missing or older than its sources.
bool prepare(const Paths& p, std::ostream& err)
{
	std::error_code ec;
	fs::create_directories(p.work, ec);
	// env.sh stands for a kernel that is set up. The steps run in order, kernel first, and the
	// first script that fails stops the rest.
	if (!fs::exists(p.env_file, ec) &&
	    !run_script(p, "setup.sh",
			p.kernel.empty() ? "first use: installing the " + std::string(p.arch == "aarch64" ? "cross " : "") +
						   "compilers and qemu, fetching Debian's " + deb_arch(p.arch) + " kernel and busybox"
					 : "first use of kernel " + p.kernel + ": fetching or building it",
			err))
		return false;
	fs::path ko_stamp = p.work / "ovrix.ko.checked";
	// These paths are what can trigger a rebuild of the module. An edit elsewhere goes unnoticed,
	// so a new source directory of the module has to be added here.
	if (outdated(p.ko, ko_stamp, p.root,
		     {"schema", "capture", "encoding", "fillers", "control", "platform/linux", "port",
		      "include", "scripts/kernel/build-module.sh"}) &&
	    !run_script(p, "build-module.sh", fs::exists(p.ko, ec) ? "rebuilding ovrix.ko" : "building ovrix.ko", err,
			ko_stamp))
		return false;
	fs::path ovrix_stamp = p.work / "ovrix.checked";
	// The same for the program, with its own list and stamp: a change under tools rebuilds it and
	// leaves the module alone, while one under schema rebuilds both.
	if (outdated(p.ovrix, ovrix_stamp, p.root,
		     {"consumer", "schema", "tools", "include", "port", "CMakeLists.txt",
		      "cmake", "scripts/kernel/build-ovrix.sh"}) &&
	    !run_script(p, "build-ovrix.sh",
			(fs::exists(p.ovrix, ec) ? "rebuilding the static " : "building the static ") + p.arch + " ovrix",
			err, ovrix_stamp))
		return false;
	return true;
}

// The last lines of a file.
std::string tail(const fs::path& file, size_t n)
{
	std::ifstream in(file);
	std::deque<std::string> lines;
	for (std::string line; std::getline(in, line);) {
		lines.push_back(line);
		// Holds no more than n lines at a time, so a long log is read through without being kept.
		// A file that cannot be opened gives empty text.
		if (lines.size() > n)
			lines.pop_front();
	}
	std::string text;
	for (const std::string& l : lines)
		text += "  " + l + "\n";
	return text;
}

// The VM's own files and the places where it mounts file systems over the
// initramfs, as scripts/kernel/run-vm.sh lists them (vm_own, vm_mounts,
// vm_dirs); strace's files differ by architecture (strace_files).
constexpr std::string_view kVmOwnPaths[] = {
	"/init", "/bin/busybox", "/bin/sh", "/bin/ovrix", "/etc/ovrix-vm.conf", "/etc/ovrix-vm.command", "/etc/ovrix-vm.run",
	"/lib/modules", "/tests", "/usr/bin/strace"};
// Joined to the common list by parse_vm_additions, and only for the matching architecture: an
// x86_64 VM accepts a path that is strace's on aarch64.
constexpr std::string_view kVmStraceAarch64[] = {"/lib/ld-linux-aarch64.so.1", "/lib/aarch64-linux-gnu"};
constexpr std::string_view kVmStraceX86_64[] = {"/lib64/ld-linux-x86-64.so.2", "/lib/x86_64-linux-gnu"};
// Files placed at or below these would be hidden as soon as the VM mounts over them.
constexpr std::string_view kVmMountPoints[] = {"/dev", "/proc", "/sys", "/tmp"};
// Only the directories themselves are refused; a file inside one, such as /sbin/tool, is accepted.
constexpr std::string_view kVmAppletDirs[] = {"/sbin", "/usr/sbin"};

// `path` lies strictly inside `dir`.
bool inside(std::string_view path, std::string_view dir)
{
	// The slash test keeps "/tmpfile" from counting as inside "/tmp". The size test comes first so
	// that the index is in range, and it makes a path not lie inside itself.
	return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

// What `basename` prints for `path`: its last component, trailing slashes
// aside ("/" for the root).
std::string base_name(std::string_view path)
{
	// Stops at one character so that "/" survives as the root; "/a/b//" ends up as "b".
	while (path.size() > 1 && path.back() == '/')
		path.remove_suffix(1);
	if (path == "/")
		return "/";
	size_t slash = path.rfind('/');
	return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The VMPATH of one --add, or a message.
std::optional<std::string> vm_path_of(const std::string& arg, const std::string& host, std::string* why)
{
	auto fail = [&](const std::string& text) -> std::optional<std::string> {
		*why = "--add '" + arg + "': " + text;
		return std::nullopt;
	};
	std::string vm;
	// The first colon splits, so "a:/b:c" means host a and VM path "/b:c". A trailing colon gives
	// an empty VMPATH, refused below as not absolute.
	size_t colon = arg.find(':');
	if (colon != std::string::npos) {
		vm = arg.substr(colon + 1);
	} else {
		std::string base = base_name(host);
		// These names say nothing about the directory, so the real path is asked: "." in /src/proj
		// becomes /add/proj. The root has no name even then and is refused.
		if (base == "." || base == ".." || base == "/") {
			std::error_code ec;
			base = base_name(fs::canonical(host, ec).string());
		}
		if (base == "/")
			return fail("the host's root directory needs a VMPATH");
		vm = "/add/" + base;
	}
	if (!vm.starts_with('/'))
		return fail("VMPATH '" + vm + "' is not an absolute path");
	// Rebuilds the path from its components, dropping empty ones and ".": "/opt//x/./y/" becomes
	// "/opt/x/y". The checks in parse_vm_additions compare text and depend on this form. A ".." is
	// refused rather than resolved.
	std::string norm;
	for (size_t at = 0; at <= vm.size();) {
		size_t end = std::min(vm.find('/', at), vm.size());
		std::string_view part = std::string_view(vm).substr(at, end - at);
		if (part == "..")
			return fail("VMPATH '" + vm + "' has a '..' component");
		if (!part.empty() && part != ".")
			norm += "/" + std::string(part);
		at = end + 1;
	}
	// Nothing left means the path named the root, as "/" or "/." do; the caller refuses it with a
	// message of its own.
	return norm.empty() ? "/" : norm;
}

} // namespace

// --- pieces ------------------------------------------------------------------------------------

std::string vm_kernel_dir(const std::string& kernel, const std::string& out, const std::string& arch)
{
	bool x86_64 = arch == "x86_64";
	// The unnamed kernel lives in the build output, with one override variable per architecture;
	// named kernels live in a cache shared between source trees.
	if (kernel.empty())
		return x86_64 ? env_or("OVRIX_KERNEL_DIR_X86_64", (fs::path(out) / "kernel-x86_64").string())
			      : env_or("OVRIX_KERNEL_DIR", (fs::path(out) / "kernel").string());
	const char* home = std::getenv("HOME");
	fs::path cache = env_or("XDG_CACHE_HOME", (fs::path(home ? home : "") / ".cache").string());
	// Debian's kernel names already tell the architecture, "debug" does not, so the x86_64 one
	// needs a directory of its own.
	std::string name = kernel == "debug" && x86_64 ? "debug-x86_64" : kernel;
	return (fs::path(env_or("OVRIX_KERNELS", (cache / "ovrix/kernels").string())) / name).string();
}

std::optional<std::string> vm_arch(const std::string& asked, const std::string& kernel, std::string* why)
{
	auto fail = [&](std::string text) -> std::optional<std::string> {
		if (why)
			*why = std::move(text);
		return std::nullopt;
	};
	auto known = [](std::string_view a) { return a == "aarch64" || a == "x86_64"; };
	std::string arch = asked;
	// A wrong option is refused at once and the environment is not consulted, so the message names
	// the setting that was at fault.
	if (!arch.empty() && !known(arch))
		return fail("--arch '" + arch + "' is not an architecture of ovrix: give --arch aarch64 or --arch x86_64");
	if (arch.empty()) {
		arch = env_or("OVRIX_ARCH", "");
		if (!arch.empty() && !known(arch))
			return fail("OVRIX_ARCH '" + arch + "' is not an architecture of ovrix: set it to aarch64 or x86_64");
	}
	// Only these two endings imply an architecture; a name such as "debug" implies none and goes
	// with whatever was asked.
	std::string implied = kernel.ends_with("-arm64") ? "aarch64" : kernel.ends_with("-amd64") ? "x86_64" : "";
	if (arch.empty())
		return implied.empty() ? "aarch64" : implied;
	// Applies to an architecture from OVRIX_ARCH as well as from the option: a kernel ending in
	// -amd64 with OVRIX_ARCH=aarch64 is refused, not switched.
	if (!implied.empty() && implied != arch)
		return fail("the kernel " + kernel + " is Debian's " + deb_arch(implied) + " kernel, not one for " + arch +
			    ": give --arch " + implied + " or leave --arch out");
	return arch;
}

std::string shell_quote(std::string_view word)
{
	// An empty word falls through to the quotes and becomes '', since left bare it would vanish
	// from the command line.
	if (!word.empty() && std::all_of(word.begin(), word.end(), literal_in_shell))
		return std::string(word);
	std::string out = "'";
	for (char c : word) {
		// Nothing can be escaped within single quotes, so the quote is closed, an escaped one
		// added and the quoting reopened: it's becomes 'it'\''s'.
		if (c == '\'')
			out += "'\\''";
		else
			out += c;
	}
	return out + "'";
}

std::string command_script(const std::vector<std::string>& command)
{
	// Quoting a lone argument would turn a whole script into the name of one program. Several
	// words such as ls and "a b" give ls 'a b'.
	if (command.size() == 1)
		return command[0];
	std::string script;
	for (const std::string& word : command) {
		if (!script.empty())
			script += ' ';
		script += shell_quote(word);
	}
	return script;
}

std::optional<std::vector<VmAddition>> parse_vm_additions(const std::vector<std::string>& args, std::string* why,
							  const std::string& arch)
{
	// The views point at constant arrays, so they stay valid for the whole check.
	std::vector<std::string_view> own(std::begin(kVmOwnPaths), std::end(kVmOwnPaths));
	if (arch == "x86_64")
		own.insert(own.end(), std::begin(kVmStraceX86_64), std::end(kVmStraceX86_64));
	else
		own.insert(own.end(), std::begin(kVmStraceAarch64), std::end(kVmStraceAarch64));
	std::vector<VmAddition> adds;
	std::string text;
	for (const std::string& arg : args) {
		auto fail = [&](const std::string& what) -> std::optional<std::vector<VmAddition>> {
			if (why)
				*why = "--add '" + arg + "': " + what;
			return std::nullopt;
		};
		// Without a colon find() gives npos, and substr then takes the whole argument.
		std::string host = arg.substr(0, arg.find(':'));
		if (host.empty())
			return fail("no HOSTPATH");
		std::error_code ec;
		// status() follows symbolic links, so a link to a file or directory is accepted. With an
		// error code it reports a path that does not exist instead of throwing.
		fs::file_status st = fs::status(host, ec);
		if (!fs::exists(st))
			return fail("HOSTPATH '" + host + "' does not exist");
		if (!fs::is_regular_file(st) && !fs::is_directory(st))
			return fail("HOSTPATH '" + host + "' is neither a file nor a directory");
		std::optional<std::string> path = vm_path_of(arg, host, &text);
		if (!path) {
			if (why)
				*why = text;
			return std::nullopt;
		}
		const std::string& vm = *path;
		if (vm == "/")
			return fail("VMPATH '/' would replace the VM's whole root");
		// Checked in both directions: "/lib" is refused because it holds /lib/modules,
		// "/lib/modules/x" because it lies inside it, while "/lib/foo" passes.
		for (std::string_view mine : own) {
			if (vm == mine || inside(mine, vm))
				return fail("VMPATH '" + vm + "' would replace the VM's own " + std::string(mine));
			if (inside(vm, mine))
				return fail("VMPATH '" + vm + "' lies inside the VM's own " + std::string(mine));
		}
		for (std::string_view mount : kVmMountPoints)
			if (vm == mount || inside(vm, mount) || inside(mount, vm))
				return fail("VMPATH '" + vm + "' meets " + std::string(mount) +
					    ", where the VM mounts a file system");
		for (std::string_view dir : kVmAppletDirs)
			if (vm == dir)
				return fail("VMPATH '" + vm + "' would replace the VM's own directory " + std::string(dir));
		// Compares with the additions accepted so far, so of two that overlap the later is named:
		// after /data, both /data and /data/x are refused. Overlap would make the result depend on
		// the order of copying.
		for (const VmAddition& earlier : adds) {
			if (vm == earlier.vm)
				return fail("VMPATH '" + vm + "' is already that of another --add");
			if (inside(vm, earlier.vm) || inside(earlier.vm, vm))
				return fail("VMPATH '" + vm + "' meets '" + earlier.vm + "' of another --add");
		}
		adds.push_back({host, vm});
	}
	return adds;
}

std::optional<VmReport> parse_vm_report(std::string_view console, std::string* why)
{
	// The part of the section being read, which decides where unmarked lines go: to the events, to
	// the output, or nowhere.
	enum class In { before, header, events, output, trailer } in = In::before;
	VmReport r;
	std::string base64;
	bool ended = false;
	auto fail = [&](std::string text) -> std::optional<VmReport> {
		if (why)
			*why = std::move(text);
		return std::nullopt;
	};
	while (!console.empty() && !ended) {
		size_t nl = console.find('\n');
		std::string_view line = console.substr(0, nl);
		console.remove_prefix(nl == std::string_view::npos ? console.size() : nl + 1);
		// A serial console ends lines in \r\n; a \r left on would spoil the comparison with the
		// keywords and the base64 text.
		while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
			line.remove_suffix(1);
		if (!line.starts_with(kMark)) {
			// In the header and the trailer unmarked lines are dropped, so kernel messages there
			// do no harm.
			if (in == In::events)
				r.lines.emplace_back(line);
			else if (in == In::output)
				base64 += line;
			continue;
		}
		std::string_view what = line.substr(kMark.size());
		if (what == "begin") {
			r = VmReport{}; // a later section replaces an earlier one
			base64.clear();
			in = In::header;
			continue;
		}
		// A marked line counts only once a section has begun.
		if (in == In::before)
			continue;
		if (what.starts_with("pid ")) {
			r.pid = std::strtol(std::string(what.substr(4)).c_str(), nullptr, 10);
		} else if (what == "events") {
			in = In::events;
		} else if (what == "output") {
			in = In::output;
		} else if (what.starts_with("status ")) {
			// Besides storing the status this ends the output part, so console text after it is
			// not mixed into the base64.
			r.status = what.substr(7);
			in = In::trailer;
		} else if (what.starts_with("note ")) {
			r.notes.emplace_back(what.substr(5));
		} else if (what == "end") {
			// Ends the loop: the rest of the console, from the VM's shutdown for instance, is not
			// looked at.
			ended = true;
		}
	}
	// The failures are told from the most basic on: no section, one cut short, one without a
	// status. Only then is the output decoded, since a cut text could mislead.
	if (in == In::before)
		return fail("the VM printed no report (no '@@ovrix-vm begin' line)");
	if (!ended)
		return fail("the VM's report ends early (no '@@ovrix-vm end' line)");
	if (r.status.empty())
		return fail("the VM's report has no status line");
	std::optional<std::vector<uint8_t>> output = base64_decode(base64);
	if (!output)
		return fail("the command's output in the VM's report is not base64");
	r.output.assign(output->begin(), output->end());
	return r;
}

int vm_exit_status(const VmReport& report)
{
	std::string_view s = report.status;
	auto number = [](std::string_view text) {
		char* end = nullptr;
		std::string t(text);
		long v = std::strtol(t.c_str(), &end, 10);
		// Takes the number only if it is the whole text and lies in 0 to 255, else -1. "12x",
		// "300" and an empty text all give -1; an overflowing one is clamped by strtol and fails
		// the range.
		return (!t.empty() && end && *end == 0 && v >= 0 && v < 256) ? int(v) : -1;
	};
	if (s.starts_with("exit ")) {
		int v = number(s.substr(5));
		return v >= 0 ? v : kVmFailure;
	}
	if (s.starts_with("signal ")) {
		int v = number(s.substr(7));
		// "signal 9" gives 137. Zero and numbers from 128 up count as failure, which keeps the sum
		// within the 255 an exit status can hold.
		return v > 0 && v < 128 ? 128 + v : kVmFailure;
	}
	if (s.starts_with("timeout "))
		return kVmTimeout;
	return kVmFailure;
}

int print_vm_report(const VmReport& report, const VmOptions& options, std::ostream& out, std::ostream& err)
{
	std::string why;
	// run_vm has parsed the filters before, but this function can be called on its own and needs
	// the parsed form.
	std::optional<EventFilter> filter = EventFilter::parse(options.filters, &why);
	if (!filter) {
		err << "ovrix vm: " << why << '\n';
		return kVmFailure;
	}
	// Filled by position, so the order must follow DumpSink's members; the ones after harness_pid
	// keep their defaults or are set below.
	DumpSink sink{std::move(*filter), nullptr, 0, EventPrinter(options.relative_time), {}, 0};
	// The VM's events carry the native call numbers of its machine.
	sink.events_machine = machine_named(options.arch.empty() ? "aarch64" : options.arch).value_or(machine::aarch64);
	// With --all the pid stays 0 and the harness's events are printed too.
	if (!options.all)
		sink.harness_pid = report.pid;
	// Made in either case but filled only when sink.log points at it, so without --summary it
	// stays empty.
	CaptureLog log(options.cpus, sink.events_machine);
	if (options.summary)
		sink.log = &log;
	std::unique_ptr<CaptureFileWriter> file;
	if (!options.write.empty()) {
		// The VM's dump kept the command's process tree (every event with
		// --all); the rings' counters count every event.
		std::optional<long> tree;
		if (!options.all)
			tree = report.pid;
		CaptureFileInfo info = file_info_now(options.cpus);
		info.events_machine = sink.events_machine;
		auto created = CaptureFileWriter::create(options.write, info,
		                                         file_stream(options.filters, tree, 0));
		if (!created) {
			err << "ovrix vm: cannot write " << options.write << ": " << error_text(created.error()) << '\n';
			return kVmFailure;
		}
		file = std::move(*created);
		// The sink only borrows the writer; the unique_ptr owns it until this function returns.
		sink.file = file.get();
	}
	size_t bad = 0;
	for (const std::string& line : report.lines) {
		if (line.empty())
			continue;
		if (!print_dump_line(line, options, out, sink)) {
			// Quotes the first five bad lines, cut to 200 characters, and after the loop gives
			// just the total, so a garbled console does not flood stderr.
			if (++bad <= 5)
				err << "ovrix vm: a line of the VM's dump does not parse: " << line.substr(0, 200) << '\n';
		}
	}
	if (bad > 5)
		err << "ovrix vm: " << bad << " lines of the VM's dump do not parse\n";
	// Must come after the loop, since a summary needs the events and counters of every line.
	write_capture_view(options.summary ? CaptureView::summary : CaptureView::none, options.json, log, out);
	for (const std::string& note : report.notes)
		err << "ovrix vm: " << note << '\n';
	if (file) {
		// finish() can fail too, so its result is kept like that of a write before the file is
		// judged.
		keep_error(sink, file->finish());
		if (sink.file_error) {
			err << "ovrix vm: writing " << options.write << " failed: " << error_text(sink.file_error) << '\n';
			return kVmFailure;
		}
	}
	std::string script = command_script(options.command);
	int status = vm_exit_status(report);
	if (options.json) {
		out << "{\"kind\":\"command\",\"command\":" << json_quote(script) << ",\"pid\":" << report.pid
		    << ",\"status\":" << json_quote(report.status);
		// A number is given only when the command ended by itself or by a signal; for a timeout or
		// a failed start the status text alone tells what happened.
		if (report.status.starts_with("exit ") || report.status.starts_with("signal "))
			out << ",\"exit_status\":" << status;
		out << ",\"output\":" << json_quote(report.output);
		// JSON text cannot carry arbitrary bytes, so output that is not valid UTF-8 is added once
		// more in base64, exactly as the command wrote it.
		if (!is_valid_utf8(report.output))
			out << ",\"b64\":{\"output\":\""
			    << base64_encode({reinterpret_cast<const uint8_t*>(report.output.data()), report.output.size()})
			    << "\"}";
		out << "}\n";
	} else {
		out << "---- " << script << " (pid " << report.pid << "): " << report.status;
		out << (report.output.empty() ? ", no output\n" : ", output:\n");
		out << report.output;
		// Ends the last line if the command did not, so that whatever is printed next starts on a
		// line of its own.
		if (!report.output.empty() && report.output.back() != '\n')
			out << '\n';
	}
	out.flush();
	if (!report.status.starts_with("exit ") && !report.status.starts_with("signal "))
		err << "ovrix vm: the command did not run to its end: " << report.status << '\n';
	return status;
}

int run_vm(const VmOptions& options, std::ostream& out, std::ostream& err)
{
	std::string why;
	// The architecture first: the VM's own files, which --add may not
	// replace, depend on it.
	std::optional<std::string> arch =
		vm_arch(options.arch, !options.kernel.empty() ? options.kernel : env_or("OVRIX_KERNEL", ""), &why);
	if (!arch) {
		err << "ovrix vm: " << why << '\n';
		return kVmFailure;
	}
	std::optional<std::vector<VmAddition>> adds = parse_vm_additions(options.add, &why, *arch);
	if (!adds) {
		err << "ovrix vm: " << why << '\n';
		return kVmFailure;
	}
	// Told before anything is built: a bad filter, a file that cannot be
	// written.
	if (!EventFilter::parse(options.filters, &why)) {
		err << "ovrix vm: " << why << '\n';
		return kVmFailure;
	}
	if (!options.write.empty()) {
		// Opened without O_TRUNC: this only tries whether the file can be written, and an earlier
		// capture keeps its contents until the report is printed. A file that did not exist is
		// left behind empty.
		int fd = ::open(options.write.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
		if (fd < 0) {
			err << "ovrix vm: cannot write " << options.write << ": " << std::strerror(errno) << '\n';
			return kVmFailure;
		}
		::close(fd);
	}
	std::optional<Paths> paths = find_paths(options, err);
	if (!paths)
		return kVmFailure;
	const Paths& p = *paths;
	if (!prepare(p, err))
		return kVmFailure;

	std::error_code ec;
	fs::create_directories(p.work, ec);
	// O_TRUNC makes the log that of this run alone; it receives the script's stderr, while stdout
	// carries the report.
	int log = ::open(p.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (log < 0) {
		err << "ovrix vm: cannot write " << p.log.string() << ": " << std::strerror(errno) << '\n';
		return kVmFailure;
	}
	std::vector<std::string> argv = {"bash", (p.root / "scripts/kernel/run-vm.sh").string()};
	for (const std::string& a : p.arch_args())
		argv.push_back(a);
	// The limit for the whole run is 60 seconds above the command's, 120 for the default 60, which
	// leaves time for the boot and for the command's own limit to run out first.
	argv.insert(argv.end(), {"--ko", p.ko.string(),
					 "--ovrix", p.ovrix.string(),
					 "--command", command_script(options.command),
					 "--smp", std::to_string(options.cpus),
					 "--test-timeout", std::to_string(options.timeout),
					 "--timeout", std::to_string(options.timeout + 60),
					 "--quiet"});
	if (!p.kernel.empty())
		argv.insert(argv.end(), {"--kernel", p.kernel});
	if (options.all)
		argv.push_back("--command-all");
	// Hands over the path as checked and normalised, so the script need not work out a default
	// again.
	for (const VmAddition& a : *adds)
		argv.insert(argv.end(), {"--add", a.host + ":" + a.vm});
	std::string console;
	// Returns when the script has ended, and the console is held in memory until then: events
	// appear after the run, not during it.
	int status = spawn(argv, log, &console);
	::close(log);
	std::optional<VmReport> report = parse_vm_report(console, &why);
	// Both are required: a script that failed is not believed even if its report is complete, and
	// a script that succeeded is no use without one.
	if (!succeeded(status) || !report) {
		err << "ovrix vm: the VM run failed";
		if (!report)
			err << ": " << why;
		err << "\n" << tail(p.log, 25) << "ovrix vm: the whole log is in " << p.log.string() << '\n';
		return kVmFailure;
	}
	// The copy carries the architecture decided above, which may come from the environment or the
	// kernel's name; options.arch may be empty, and the events would then be named by aarch64's
	// numbers.
	VmOptions printed = options;
	printed.arch = *arch;
	return print_vm_report(*report, printed, out, err);
}

void add_vm_command(CLI::App& app, int& status)
{
	// The parser keeps references to these fields and fills them after this function has returned,
	// so the options live on the heap and the callback shares their ownership.
	auto options = std::make_shared<VmOptions>();
	auto* cmd = app.add_subcommand(
		"vm", "Run COMMAND in a qemu VM with the module loaded and print the events of its process tree");
	cmd->add_flag("--json", options->json,
		      "JSON lines (see the README): one object per event, then the counters, a summary and the command");
	cmd->add_flag("-r,--relative-time", options->relative_time, "Text lines give the seconds since the first event");
	cmd->add_flag("--all", options->all, "Every event the VM captured, not only those of COMMAND's process tree");
	cmd->add_option("--cpus", options->cpus, "CPUs of the VM")->type_name("N")->check(whole_number(1, 8, "CPUs"));
	cmd->add_option("--timeout", options->timeout, "Seconds COMMAND may run")
		->type_name("SECONDS")
		->check(whole_number(1, 3600, "seconds"));
	cmd->add_option("--arch", options->arch,
			"The VM's machine: aarch64 (Debian's arm64 kernels under qemu-system-aarch64) or x86_64 (its "
			"amd64 kernels under qemu-system-x86_64); default: $OVRIX_ARCH, then the kernel's (a name that "
			"ends in -amd64 is x86_64), then aarch64")
		->type_name("ARCH");
	cmd->add_option("--kernel", options->kernel,
			"The kernel to boot: one of Debian's arm64 or amd64 kernels by ABI and flavour (ABI-arm64, "
			"ABI-cloud-arm64, ABI-rt-arm64, ABI-amd64, ABI-cloud-amd64, ABI-rt-amd64 with an ABI that apt "
			"serves, such as 6.1.0-N or 6.12.N+deb12; scripts/kernel/kernels.sh [--arch x86_64] prints "
			"those the tests use, and a name apt cannot serve is refused with the names it can), or debug "
			"(built from source, with lockdep and KASAN, for --arch); default: $OVRIX_KERNEL, then "
			"Debian's generic 6.1")
		->type_name("NAME");
	cmd->add_option("--root", options->root, "The ovrix source tree (default: $OVRIX_ROOT, or the one built from)")
		->type_name("DIR");
	cmd->add_option("--write", options->write, "Also write the events printed to a capture file (ovrix read FILE)")
		->type_name("FILE");
	// One value per --filter; a vector option would otherwise go on taking the words that follow
	// it.
	cmd->add_option("--filter", options->filters, kFilterHelp)->type_name("EXPR")->allow_extra_args(false);
	cmd->add_flag("--summary", options->summary,
		      "Instead of the events, per system call the calls, errors and time (as strace -c), per "
		      "process the same in brief, and the drops by cause (--json: one JSON document)");
	cmd->add_option("--add", options->add,
			"A file or directory of the host to put into the VM at VMPATH (absolute; default /add/BASENAME, "
			"so --add ./prog runs as /add/prog); repeatable. The first ':' ends HOSTPATH. A directory's "
			"contents go to VMPATH. Refused: a HOSTPATH that does not exist, a relative VMPATH, and one that "
			"would replace the VM's own files (/init, /bin/busybox, /bin/sh, /lib/modules, /etc/ovrix-vm.*, "
			"/usr/bin/strace, /lib/aarch64-linux-gnu or /lib/x86_64-linux-gnu ...) or lies in /dev, /proc, "
			"/sys or /tmp")
		->type_name("HOSTPATH[:VMPATH]")
		->allow_extra_args(false);
	cmd->add_option("command", options->command, "The command (after --), run with busybox sh -c")
		->type_name("COMMAND")
		->required();
	cmd->footer("COMMAND: one argument is a shell script as it is (ovrix vm -- 'ls / | wc -l'); several are the "
		    "words of one command. The VM has busybox's applets and Debian's strace on its PATH. Exit status: "
		    "COMMAND's, 128 + the signal that ended it, 124 when it ran out of time, or 125 when the VM run "
		    "failed or could not start (a refused --add).\n");
	// Runs during parsing, once the subcommand's options are filled in. status is held by
	// reference, so the caller's variable must outlive the parse.
	cmd->callback([&status, options] { status = run_vm(*options, std::cout, std::cerr); });
}

} // namespace ovrix::tools
