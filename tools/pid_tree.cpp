/*
 * Decides which threads belong to a process tree. admit() first learns from a clone exit event,
 * then asks contains(); judge() answers from the two remembered sets or climbs through the
 * ProcessSource and stores its verdict.
 */
#include "tools/pid_tree.h"

#include <cstdint>
#include <fstream>
#include <string_view>

#include "tools/text_parse.h"

namespace ovrix::tools {

namespace {

// A PARAM_PID (or any signed) parameter's value, if it has one.
std::optional<int64_t> signed_param(const DecodedEvent& ev, std::string_view name)
{
	const Param* p = ev.find(name);
	if (!p)
		return std::nullopt;
	if (const int64_t* v = std::get_if<int64_t>(&p->value))
		return *v;
	return std::nullopt;
}

} // namespace

std::optional<ProcessInfo> ProcFs::lookup(long tid)
{
	if (tid <= 0)
		return std::nullopt;
	std::ifstream in(root_ + "/" + std::to_string(tid) + "/status");
	if (!in)
		return std::nullopt;
	ProcessInfo info;
	bool have_tgid = false, have_ppid = false;
	// Stops once both fields are found; a file that lacks either gives no result.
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
	if (!have_tgid || !have_ppid)
		return std::nullopt;
	return info;
}

std::string ProcFs::name_of(long tid)
{
	if (tid <= 0)
		return {};
	std::ifstream in(root_ + "/" + std::to_string(tid) + "/comm");
	std::string name;
	// If the file cannot be opened, name stays empty.
	std::getline(in, name);
	return name;
}

bool is_clone_exit(const DecodedEvent& ev)
{
	if (!ev.row || !ev.is_exit())
		return false;
	std::string_view name = ev.row->name;
	return name == "clone" || name == "fork" || name == "vfork" || name == "clone3";
}

PidTree::PidTree(long root, ProcessSource* procs) : root_(root), procs_(procs) { members_.insert(root); }

bool PidTree::admit(const DecodedEvent& ev)
{
	if (is_clone_exit(ev)) {
		std::optional<int64_t> res = signed_param(ev, "res");
		if (res && *res > 0) {
			// The parent's side: `res` is the new thread.
			if (contains(ev.tid)) {
				// The child may have been judged an outsider before this event came, so it leaves
				// that set as it joins the members.
				members_.insert(long(*res));
				outsiders_.erase(long(*res));
			}
		} else if (res && *res == 0 && !members_.count(long(ev.tid))) {
			// The new thread's side: its parent and its process.
			std::optional<int64_t> ptid = signed_param(ev, "ptid");
			// For a new process pid equals its own tid and says nothing about the parent, so only
			// a differing pid, that of a thread's process, is asked about.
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

bool PidTree::judge(long tid, int depth)
{
	if (members_.count(tid))
		return true;
	if (outsiders_.count(tid))
		return false;
	bool member = false;
	// Pid chains are short; the bound only guards against a source that
	// loops.
	if (procs_ && tid > 0 && depth < 64) {
		// A thread leads to its process, a process to its parent. With root 5, thread 12 of
		// process 10, child of 5: 12 asks 10, 10 asks 5, and both 10 and 12 become members.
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

} // namespace ovrix::tools
