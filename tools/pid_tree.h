// The process tree of --pid-tree: which threads belong to the tree rooted at
// one process, learnt from the events and from /proc.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "consumer/decode.h"

namespace ovrix::tools {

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
	// The command name of thread `tid` now; "" when not known.
	virtual std::string name_of(long) { return {}; }
};

// /proc/<tid>/status: Name, Tgid and PPid.
class ProcFs : public ProcessSource {
public:
	explicit ProcFs(std::string root = "/proc") : root_(std::move(root)) {}
	std::optional<ProcessInfo> lookup(long tid) override;
	std::string name_of(long tid) override;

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

} // namespace ovrix::tools
