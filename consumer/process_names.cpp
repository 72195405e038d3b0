#include "consumer/process_names.h"

#include <cstring>

#include "consumer/format.h"

namespace ovrix {

namespace {

std::optional<int64_t> signed_value(const DecodedEvent& ev, std::string_view name)
{
	const Param* p = ev.find(name);
	const int64_t* v = p ? std::get_if<int64_t>(&p->value) : nullptr;
	return v ? std::optional<int64_t>(*v) : std::nullopt;
}

const std::string* text_value(const DecodedEvent& ev, std::string_view name)
{
	const Param* p = ev.find(name);
	const Text* t = p ? std::get_if<Text>(&p->value) : nullptr;
	return t ? &t->bytes : nullptr;
}

// The schema's code of the flag named `flag` in the vocabulary of `p`; 0
// when it has none.
uint64_t flag_code(const Param& p, std::string_view flag)
{
	if (!p.value_info || !p.value_info->info.names)
		return 0;
	for (const name_value_pair* row = p.value_info->info.names; row->name; ++row)
		if (flag == row->name)
			return row->value;
	return 0;
}

// A new thread of its parent's process (CLONE_THREAD), not a new process.
bool clones_a_thread(const DecodedEvent& ev)
{
	const Param* flags = ev.find("flags");
	const uint64_t* v = flags ? std::get_if<uint64_t>(&flags->value) : nullptr;
	uint64_t thread = flags ? flag_code(*flags, "CLONE_THREAD") : 0;
	return v && thread && (*v & thread) == thread;
}

bool starts_a_process(std::string_view name)
{
	return name == "execve" || name == "execveat" || name == "clone" || name == "fork" || name == "vfork" ||
	       name == "clone3";
}

// A prctl(PR_SET_NAME) that worked: the thread's new name.
const std::string* renamed_to(const DecodedEvent& ev)
{
	const Param* option = ev.find("option");
	const uint64_t* code = option ? std::get_if<uint64_t>(&option->value) : nullptr;
	const char* name = code && option->value_info ? enum_name(option->value_info->info.names, *code) : nullptr;
	std::optional<int64_t> res = signed_value(ev, "res");
	if (!name || std::string_view(name) != "PR_SET_NAME" || !res || *res != 0)
		return nullptr;
	return text_value(ev, "arg2_str");
}

} // namespace

void ProcessNames::learn(const DecodedEvent& ev)
{
	if (!ev.row || !ev.is_exit())
		return;
	if (std::string_view(ev.row->name) == "prctl") {
		const std::string* comm = renamed_to(ev);
		auto it = threads_.find(ev.tid);
		if (comm && it != threads_.end() && it->second.known)
			it->second.process.comm = *comm;
		return;
	}
	if (!starts_a_process(ev.row->name))
		return;
	std::optional<int64_t> pid = signed_value(ev, "pid");
	const std::string* comm = text_value(ev, "comm");
	if (!pid || *pid <= 0 || !comm)
		return;
	// The thread's own process and command (after an execve, the new one).
	set(ev.tid, {*pid, *comm});
	// A clone's parent side: `res` is the new thread, in the same process
	// or the first thread of a new one, with its parent's command.
	std::optional<int64_t> res = signed_value(ev, "res");
	std::string_view name = ev.row->name;
	if (res && *res > 0 && name != "execve" && name != "execveat") {
		auto it = threads_.find(*res);
		if (it == threads_.end() || !it->second.known)
			set(*res, {clones_a_thread(ev) ? *pid : *res, *comm});
	}
}

const ThreadProcess* ProcessNames::find(int64_t tid)
{
	auto it = threads_.find(tid);
	if (it == threads_.end()) {
		Entry e;
		if (lookup_) {
			if (std::optional<ThreadProcess> p = lookup_(tid)) {
				e.process = std::move(*p);
				e.known = true;
			}
		}
		it = threads_.emplace(tid, std::move(e)).first;
	}
	return it->second.known ? &it->second.process : nullptr;
}

void ProcessNames::set(int64_t tid, ThreadProcess process)
{
	Entry& e = threads_[tid];
	e.process = std::move(process);
	e.known = true;
}

} // namespace ovrix
