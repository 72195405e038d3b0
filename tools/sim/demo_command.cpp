// ovrix demo: boots the kernel model with 4 of 5 CPUs online, loads the
// module, opens a consumer through the consumer library over the model's
// device, runs a small workload on one thread per CPU, then prints every
// event read (text, or one JSON object per line with --json), the ring
// counters of every CPU and, in text mode, the module's kernel log.
//
// The workload, step by step (each step moves the model's clock by 1 us, so
// the events print in the order they happened):
//   1. CPU 1, "shell": getuid, geteuid, getgid, chdir, setsid, a refused
//      chroot (-1), two calls without events of their own (0 and 300, the
//      generic event), openat and close.
//   2. CPU 2, "worker" and its second thread: context switches between them.
//   3. CPU 3 / CPU 0: "killer" kills "victim" with signal 9 (a siginfo sent
//      by a process), the victim exits killed by it; "child" exits with
//      exit(3) and its parent gets SIGCHLD without a siginfo.
//   4. CPUs 0-3 at once: a burst of identity calls, one thread per CPU.
//   5. CPU 2: sampling at ratio 4 (the first quarter of each second is
//      kept): drop markers 148 and 149 frame the dropped stretch.
//   6. CPU 4 comes online after the consumer started: its event is lost, and
//      the next event on CPU 0 is the cpu_hotplug notice (244) for CPU 4.
#include "tools/sim/demo.h"

#include <cerrno>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "consumer/capture.h"
#include "consumer/decode.h"
#include "consumer/format.h"
#include "port/kernel.h"
#include "platform/sim/sim.h"
#include "tools/commands.h"
#include "tools/ring_status.h"
#include "tools/sim/sim_device.h"

namespace ovrix::tools {

namespace {

constexpr unsigned kPossibleCpus = 5;
constexpr unsigned kOnlineCpus = 4;
constexpr unsigned kLateCpu = 4;
// 2025-12-20 20:26:40 UTC, on a whole second.
constexpr uint64_t kStartNs = 1766262400ull * 1000000000ull;
constexpr uint64_t kSecond = 1000000000ull;
constexpr uint64_t kMs = 1000000ull;
constexpr uint64_t kStep = 1000; // 1 us between steps
constexpr uint32_t kSamplingRatio = 4;

// Native (AArch64) system call numbers the workload uses.
constexpr int kIoSetup = 0; // no events of its own: the generic event
constexpr int kChdir = 49;
constexpr int kChroot = 51;
constexpr int kOpenat = 56;
constexpr int kClose = 57;
constexpr int kKill = 129;
constexpr int kSetsid = 157;
constexpr int kGetuid = 174;
constexpr int kGeteuid = 175;
constexpr int kGetgid = 176;
constexpr int kUnallocated = 300; // not a system call on this machine

constexpr int64_t kAtFdcwd = -100;
constexpr int kSigKill = 9;
constexpr int kSigChld = 17;

// Paths the workload passes: user memory of the demo itself.
const char kWorkDir[] = "/tmp/ovrix-demo";
const char kJail[] = "/srv/jail";
const char kHostname[] = "/etc/hostname";

uint64_t user_address(const void* p) { return reinterpret_cast<uint64_t>(p); }

// One system call of the current task on this thread's CPU.
int64_t call(int nr, std::initializer_list<uint64_t> args, int64_t ret)
{
	uint64_t regs[6] = {};
	size_t i = 0;
	for (uint64_t a : args)
		regs[i++] = a;
	sim::advance_clock(kStep);
	return sim::syscall(nr, regs, ret);
}

// Runs `fn` on a thread of its own that runs simulated CPU `cpu`.
void on_cpu(unsigned cpu, const std::function<void()>& fn)
{
	std::thread thread([&] {
		sim::run_on_cpu(cpu);
		fn();
	});
	thread.join();
}

// --- the workload ---------------------------------------------------------------

void identity_calls()
{
	on_cpu(1, [] {
		task_struct* shell = sim::new_task(201, 201, "shell");
		sim::set_current(shell);
		call(kGetuid, {}, 1000);
		call(kGeteuid, {}, 1000);
		call(kGetgid, {}, 1000);
		call(kChdir, {user_address(kWorkDir)}, 0);
		call(kSetsid, {}, 201);
		call(kChroot, {user_address(kJail)}, -EPERM);
		call(kIoSetup, {128, 0}, -EINVAL);
		call(kUnallocated, {}, -ENOSYS);
		// openat: O_RDONLY|O_CLOEXEC in the kernel's numbering.
		call(kOpenat, {uint64_t(kAtFdcwd), user_address(kHostname), 02000000, 0}, 3);
		call(kClose, {3}, 0);
	});
}

void context_switches()
{
	on_cpu(2, [] {
		task_struct* worker = sim::new_task(301, 301, "worker");
		task_struct* helper = sim::new_task(302, 301, "worker");
		sim::add_thread(worker, helper);
		sim::set_current(worker);
		call(kGetgid, {}, 1000);
		sim::advance_clock(kStep);
		sim::context_switch(worker, helper);
		call(kGeteuid, {}, 1000);
		sim::advance_clock(kStep);
		sim::context_switch(helper, worker, true);
	});
}

void signals_and_exits()
{
	on_cpu(3, [] {
		task_struct* killer = sim::new_task(401, 401, "killer");
		sim::set_current(killer);
		call(kKill, {501, uint64_t(kSigKill)}, 0);
	});
	on_cpu(0, [] {
		task_struct* victim = sim::new_task(501, 501, "victim");
		sim::set_current(victim);
		siginfo info;
		info.signo = kSigKill;
		info.code = 0; // SI_USER: sent by a process
		info.pid = 401;
		sim::advance_clock(kStep);
		sim::signal_deliver(kSigKill, &info);
		sim::advance_clock(kStep);
		sim::process_exit(kSigKill); // wait status: killed by signal 9
	});
	on_cpu(3, [] {
		task_struct* parent = sim::new_task(600, 600, "parent");
		task_struct* child = sim::new_task(601, 601, "child");
		task_struct* grandchild = sim::new_task(602, 602, "grandchild");
		sim::add_child(parent, child);
		sim::add_child(child, grandchild);
		sim::set_current(child);
		sim::advance_clock(kStep);
		sim::process_exit(3 << 8); // exit(3); its child goes to init
		sim::advance_clock(kStep);
		sim::context_switch(child, parent);
		sim::advance_clock(kStep);
		sim::signal_deliver_special(kSigChld, 1); // no siginfo
	});
}

// Every online CPU at once; the clock stands still, so the events of one CPU
// keep their order and CPUs print in turn.
void burst()
{
	sim::advance_clock(kStep);
	std::vector<std::thread> threads;
	for (unsigned cpu = 0; cpu < kOnlineCpus; ++cpu)
		threads.emplace_back([cpu] {
			sim::run_on_cpu(cpu);
			sim::set_current(sim::new_task(int32_t(700 + cpu), int32_t(700 + cpu), "burst"));
			uint64_t none[6] = {};
			for (int i = 0; i < 3; ++i) {
				sim::syscall(kGetuid, none, 1000);
				sim::syscall(kGetgid, none, 1000);
			}
		});
	for (auto& t : threads)
		t.join();
	sim::advance_clock(kStep);
}

// With ratio 4 the first 250 ms of every second are kept.
void sampling(uint64_t second)
{
	on_cpu(2, [second] {
		task_struct* sampled = sim::new_task(801, 801, "sampled");
		task_struct* other = sim::new_task(802, 802, "other");
		sim::set_current(sampled);
		sim::set_clock(second + 100 * kMs);
		call(kGetuid, {}, 1000); // kept
		sim::set_clock(second + 300 * kMs);
		call(kGeteuid, {}, 1000); // dropped: the drop-enter marker first
		call(kChdir, {user_address(kWorkDir)}, 0); // never dropped by sampling
		sim::context_switch(sampled, other); // always dropped while sampling
		sim::context_switch(other, sampled);
		sim::set_clock(second + 400 * kMs);
		call(kGetgid, {}, 1000); // dropped
		sim::set_clock(second + kSecond + 50 * kMs);
		call(kGetuid, {}, 1000); // kept again: the drop-exit marker first
	});
}

void late_cpu()
{
	sim::set_cpu_online(kLateCpu, true);
	on_cpu(kLateCpu, [] {
		sim::set_current(sim::new_task(901, 901, "late"));
		call(kGetuid, {}, 1000); // no ring for this consumer: lost
	});
	on_cpu(0, [] {
		sim::set_current(sim::new_task(902, 902, "after"));
		call(kGetuid, {}, 1000); // becomes the hotplug notice for CPU 4
	});
}

// --- printing -------------------------------------------------------------------

std::string version_text(uint64_t v)
{
	return std::to_string(OVRIX_VERSION_MAJOR(v)) + "." + std::to_string(OVRIX_VERSION_MINOR(v)) + "." +
	       std::to_string(OVRIX_VERSION_PATCH(v));
}

void print_header(std::ostream& out, Capture& capture)
{
	out << "ovrix demo: kernel model with " << kPossibleCpus << " possible CPUs, " << kOnlineCpus
	    << " online; consumer rings of " << capture.ring_bytes() << " bytes on CPUs";
	for (unsigned cpu : capture.cpus())
		out << ' ' << cpu;
	out << '\n';
	auto driver = capture.driver_version();
	auto api = capture.api_version();
	auto schema = capture.schema_version();
	out << "module: driver " << (driver ? *driver : error_text(driver.error())) << ", API "
	    << (api ? version_text(*api) : error_text(api.error())) << ", schema "
	    << (schema ? version_text(*schema) : error_text(schema.error())) << '\n';
	auto tid = capture.current_tid();
	auto pid = capture.current_pid();
	out << "consumer: tid " << (tid ? std::to_string(*tid) : error_text(tid.error())) << ", pid "
	    << (pid ? std::to_string(*pid) : error_text(pid.error())) << '\n';
}

// In text mode: the counters that can move in this demo always, the
// category counters when they are not 0.
// Prints every readable event; returns how many.
size_t print_events(std::ostream& out, Capture& capture, bool json)
{
	size_t n = 0;
	CapturedEvent ev;
	EventPrinter printer;
	std::string line;
	while (capture.next(&ev)) {
		DecodedEvent decoded = decode_event(ev.view);
		line.clear();
		if (json)
			printer.append_json(line, ev.cpu, decoded);
		else
			printer.append_text(line, ev.cpu, decoded);
		out << line;
		++n;
	}
	return n;
}

bool failed(std::ostream& err, const char* what, int r)
{
	if (r >= 0)
		return false;
	err << "ovrix demo: " << what << ": " << error_text(r) << '\n';
	return true;
}

// The capture over the model: everything between load and unload.
int capture_workload(std::ostream& out, std::ostream& err, const DemoOptions& options)
{
	SimDevice device;
	auto opened = Capture::open(device);
	if (!opened) {
		failed(err, "opening the consumer", opened.error());
		return 1;
	}
	Capture& capture = **opened;
	if (failed(err, "enabling the system calls", capture.enable_all_syscalls()))
		return 1;
	for (unsigned tp : {SYS_ENTER, SYS_EXIT, SCHED_PROC_EXIT, SCHED_SWITCH, SIGNAL_DELIVER})
		if (failed(err, "enabling a tracepoint", capture.enable_tracepoint(tp)))
			return 1;
	if (!options.json)
		print_header(out, capture);

	identity_calls();
	context_switches();
	signals_and_exits();
	burst();
	if (failed(err, "enabling the dropping mode", capture.enable_dropping_mode(kSamplingRatio)))
		return 1;
	sampling(kStartNs + 2 * kSecond);
	if (failed(err, "disabling the dropping mode", capture.disable_dropping_mode()))
		return 1;
	late_cpu();

	print_events(out, capture, options.json);

	for (const RingStatus& s : capture.status()) {
		if (options.json)
			out << ring_status_json(s) << '\n';
		else
			out << ring_status_text(s) << '\n';
	}
	if (!options.json) {
		for (unsigned cpu = 0; cpu < kPossibleCpus; ++cpu)
			if (cpu_online(cpu) && !capture.status(cpu))
				out << "cpu" << cpu << ": online since the consumer started, so it has no ring: its events are lost"
				    << " and the consumer's next event on cpu0 is a cpu_hotplug notice instead\n";
		auto hits = capture.tracepoint_hits();
		if (hits) {
			out << "tracepoint hits:";
			for (size_t cpu = 0; cpu < hits->size(); ++cpu)
				out << " cpu" << cpu << '=' << (*hits)[cpu];
			out << '\n';
		}
		auto threads = capture.proclist();
		if (threads)
			out << "threads on the system: " << threads->size() << '\n';
	}
	return failed(err, "closing the consumer", capture.close()) ? 1 : 0;
}

} // namespace

int run_demo(std::ostream& out, std::ostream& err, const DemoOptions& options)
{
	sim::boot({kPossibleCpus, kOnlineCpus});
	sim::set_clock(kStartNs);
	task_struct* caller = sim::current_task();
	sim::ModuleParams params;
	params.g_buffer_bytes_dim = std::to_string(options.ring_bytes);
	if (failed(err, "loading the module", sim::load_module(params)))
		return 1;
	// The consumer is a task of its own, on CPU 0.
	sim::run_on_cpu(0);
	sim::set_current(sim::new_task(100, 100, "ovrix-demo"));

	int status = capture_workload(out, err, options);

	sim::set_current(caller);
	if (failed(err, "unloading the module", sim::unload_module()))
		status = 1;
	if (!options.json)
		for (const sim::LogLine& line : sim::log())
			out << "kernel: " << line.text << '\n';
	sim::use_real_clock();
	return status;
}

void add_demo_command(CLI::App& app, int& status)
{
	auto* cmd = app.add_subcommand("demo", "Capture a small workload on the kernel model and print the events read");
	auto json = std::make_shared<bool>(false);
	cmd->add_flag("--json", *json, "One JSON object per line instead of text");
	cmd->callback([&status, json] {
		DemoOptions options;
		options.json = *json;
		status = run_demo(std::cout, std::cerr, options);
	});
}

} // namespace ovrix::tools
