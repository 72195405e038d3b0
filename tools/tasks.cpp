/*
 * Builds a picture of the capture's threads from decoded events and answers lookups from it.
 * learn() fills three containers: the thread-to-process map, a name history per thread and the set
 * of threads seen; the const queries only read them. Histories are appended in the order learn()
 * is called, so both name lookups rely on events arriving in time order.
 */
#include "tools/tasks.h"

#include <variant>

namespace ovrix::tools {

namespace {

constexpr int64_t kPrSetName = 15; // prctl's PR_SET_NAME

} // namespace

bool int_param(const DecodedEvent& ev, std::string_view name, int64_t* out)
{
	const Param* p = ev.find(name);
	if (!p)
		return false;
	if (auto v = std::get_if<int64_t>(&p->value)) {
		*out = *v;
		return true;
	}
	if (auto v = std::get_if<uint64_t>(&p->value)) {
		*out = int64_t(*v);
		return true;
	}
	return false;
}

std::string text_param(const DecodedEvent& ev, std::string_view name)
{
	const Param* p = ev.find(name);
	if (!p)
		return "";
	auto v = std::get_if<Text>(&p->value);
	return v ? v->bytes : "";
}

void TaskTable::rename(int64_t tid, uint64_t ts, std::string name)
{
	if (name.empty())
		return;
	auto& list = names_[tid];
	// Repeating the current name adds no entry, so a history holds changes only.
	if (!list.empty() && list.back().name == name)
		return;
	list.push_back({ts, std::move(name)});
}

void TaskTable::learn(const DecodedEvent& ev)
{
	seen_.insert(ev.tid);
	if (!ev.is_exit())
		return;
	int64_t tid = 0, pid = 0;
	// The event's own tid parameter must equal the thread it came from; otherwise it is not taken
	// as a start event.
	if (int_param(ev, "tid", &tid) && int_param(ev, "pid", &pid) && tid == ev.tid) {
		process_[tid] = pid;
		rename(tid, ev.ts, text_param(ev, "comm"));
		return;
	}
	int64_t option = 0, res = 0;
	if (ev.name() == "prctl" && int_param(ev, "option", &option) && option == kPrSetName &&
	    int_param(ev, "res", &res) && res == 0)
		rename(ev.tid, ev.ts, text_param(ev, "arg2_str"));
}

int64_t TaskTable::process_of(int64_t tid) const
{
	auto it = process_.find(tid);
	return it == process_.end() ? tid : it->second;
}

std::string TaskTable::name_at(int64_t tid, uint64_t ts) const
{
	auto it = names_.find(tid);
	if (it == names_.end())
		return "";
	// rename() pushes right after creating a list, so front() exists here. With names given at 10
	// and 50, ts 30 and ts 5 both yield the first.
	const Naming* best = &it->second.front();
	for (const Naming& n : it->second)
		if (n.ts <= ts)
			best = &n;
	return best->name;
}

std::string TaskTable::name_of(int64_t tid) const
{
	auto it = names_.find(tid);
	return it == names_.end() ? "" : it->second.back().name;
}

std::vector<int64_t> TaskTable::threads() const
{
	std::vector<int64_t> out;
	for (int64_t tid : seen_)
		out.push_back(tid);
	return out;
}

} // namespace ovrix::tools
