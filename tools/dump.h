// ovrix dump: a live capture through the module's devices, printed as it is
// read, in the text or JSON-lines format every command shares
// (consumer/format.h), or as raw JSON lines that carry each event's bytes.
//
// The pieces are here so that tests can drive them one by one: the list
// parsers of the options, the process tree that --pid-tree follows, the raw
// lines, the ring counters' printed forms, and the capture loop itself over
// any Device (the real /dev/ovrix* or the kernel model's).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "consumer/capture.h"
#include "consumer/decode.h"
#include "consumer/device.h"
#include "consumer/result.h"

namespace ovrix::tools {

// --- the lists of the options ---------------------------------------------------

// The tracepoints the module has probes for, by the module's names and ids.
struct TracepointName {
	const char* name;
	unsigned id;
};
std::span<const TracepointName> probed_tracepoints();

// "56,57,60-63,openat": native system call numbers (0 to 511), ranges of
// them, and names of the calls that have events of their own (the routing
// table's rows, named by their events). "none" or "" is the empty list.
// Ascending, without duplicates; -EINVAL for an item that is none of these.
Result<std::vector<unsigned>> parse_syscall_list(std::string_view text);
// "sys_exit,sched_switch,2": tracepoint names as the module's, or ids 0-8.
// Ascending, without duplicates; -EINVAL for anything else.
Result<std::vector<unsigned>> parse_tracepoint_list(std::string_view text);
// The native numbers whose routing-table row has events named `name`.
std::vector<unsigned> syscalls_named(std::string_view name);

// --- base64 (RFC 4648, with padding) ---------------------------------------------

std::string base64_encode(std::span<const uint8_t> bytes);
// Null for text that is not base64 (whitespace is not allowed).
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

// --- raw lines ----------------------------------------------------------------------

// {"cpu": 1, "raw": "<the event's bytes in base64>"}: the event exactly as
// the ring held it, for a consumer that decodes it later (ovrix vm).
std::string format_raw(unsigned cpu, const EventView& ev);

// --- the process tree of --pid-tree ------------------------------------------------

// What /proc says of a thread.
struct ProcessInfo {
	long tgid = 0; // its process
	long ppid = 0; // its process's parent
};

class ProcessSource {
public:
	virtual ~ProcessSource() = default;
	// The thread `tid` now; null when there is no such thread (any more).
	virtual std::optional<ProcessInfo> lookup(long tid) = 0;
};

// /proc/<tid>/status: Tgid and PPid.
class ProcFs : public ProcessSource {
public:
	explicit ProcFs(std::string root = "/proc") : root_(std::move(root)) {}
	std::optional<ProcessInfo> lookup(long tid) override;

private:
	std::string root_;
};

// The threads of the process tree rooted at one process: the root, its
// threads, its children, their children and so on. Members are learnt from
// the events first (a clone, fork, vfork or clone3 exit event names the new
// thread: `res` in the parent's event, the event's own tid in the child's,
// whose `ptid` and `pid` name its parent and process), and for a thread the
// events have not introduced, from its ancestry in a ProcessSource at the
// time it is first seen (a thread that is gone by then is taken for an
// outsider). A thread, once judged, stays judged.
class PidTree {
public:
	// `procs` may be null: then only the events count.
	PidTree(long root, ProcessSource* procs);

	// Takes in what `ev` says about new threads; true when its thread
	// belongs to the tree.
	bool admit(const DecodedEvent& ev);
	// True when thread `tid` belongs to the tree.
	bool contains(long tid);

	long root() const { return root_; }
	const std::set<long>& members() const { return members_; }

private:
	bool judge(long tid, int depth);

	long root_;
	ProcessSource* procs_;
	std::set<long> members_;
	std::set<long> outsiders_;
};

// True for the exit events of clone, fork, vfork and clone3.
bool is_clone_exit(const DecodedEvent& ev);

// --- the ring counters, printed -------------------------------------------------------

// "cpu1: events_read=14 events_seen=17 drops_buffer=3 preempted=0
// context_switches=0 drops_page_fault=0 (read + dropped = seen)": the
// counters that always matter, the others when they are not 0.
std::string ring_status_text(const RingStatus& s);
// {"cpu": 1, "events_read": 14, "counters": {"events_seen": 17, ...}}:
// every counter, in the order of ring_info.
std::string ring_status_json(const RingStatus& s);

// --- the capture -----------------------------------------------------------------------

enum class DumpFormat { text, json, raw };

struct DumpOptions {
	std::optional<std::vector<unsigned>> syscalls; // null: every one, 0 to 511
	std::vector<unsigned> tracepoints;             // empty: every probed one
	std::optional<uint32_t> snaplen;
	std::optional<uint32_t> sampling; // the dropping mode's ratio
	bool drop_failed = false;
	DumpFormat format = DumpFormat::text;
	double duration = 0; // seconds; 0: no limit
	uint64_t count = 0;  // events printed; 0: no limit
	std::optional<long> pid_tree;
	std::string ready_file; // created once the capture runs
	unsigned poll_ms = 10;  // longest sleep when every ring is empty
	// A capture file the events go to instead of the output (the summary
	// still goes there); empty: none.
	std::string write_file;
	std::vector<std::string> filters; // consumer/event_filter.h: what is printed or written
	// A status line on `err`, rewritten about twice a second: for a person
	// at a terminal while the events go elsewhere.
	bool status_line = false;
};

// What the loop needs from its surroundings.
struct DumpEnv {
	ProcessSource* procs = nullptr;             // for --pid-tree; null: events only
	std::function<bool()> stop_requested;       // null: never
	std::function<void()> on_ready;             // after the ready file, before the first read
	std::function<void(unsigned ms)> sleep;     // null: nanosleep
};

// Opens a consumer on every online CPU, configures it, prints the events
// until a limit or a stop request, then stops the capture, prints what is
// left, and prints the ring counters and a summary line. The consumer's own
// events (the thread the module reports as current) are left out. Returns
// the exit status: 0, or 1 after a message on `err`.
int run_dump(Device& device, const DumpOptions& options, std::ostream& out, std::ostream& err,
	     const DumpEnv& env = {});

} // namespace ovrix::tools
