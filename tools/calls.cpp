#include "tools/calls.h"

#include <cstring>
#include <variant>

#include "consumer/syscall_names.h"
#include "ovrix/event_ids.h"
#include "tools/tasks.h"

namespace ovrix::tools {

namespace {

constexpr int64_t kMaxErrno = 4095;

} // namespace

bool is_call_event(const DecodedEvent& ev) { return ev.row && (ev.row->category & CAT_SYSCALL); }

std::string call_name(const DecodedEvent& ev)
{
	if (!ev.row)
		return "type " + std::to_string(ev.type);
	if (ev.type != PPME_SYSCALL_E && ev.type != PPME_SYSCALL_X)
		return ev.row->name;
	int64_t nr = 0;
	if (!int_param(ev, "nativeID", &nr))
		return ev.row->name;
	std::string_view name = nr >= 0 ? syscall_name(ev.events_machine, unsigned(nr)) : std::string_view{};
	return name.empty() ? "syscall " + std::to_string(nr) : std::string(name);
}

int call_errno(const DecodedEvent& ev)
{
	std::optional<int64_t> res = result_value(ev);
	if (!res || *res >= 0 || *res < -kMaxErrno)
		return 0;
	return int(-*res);
}

std::string errno_name(int err)
{
	const char* name = strerrorname_np(err);
	return name ? name : "errno " + std::to_string(err);
}

std::optional<CallPairs::Enter> CallPairs::feed(const DecodedEvent& ev, size_t index)
{
	if (!is_call_event(ev))
		return std::nullopt; // a switch or a signal in the middle of a call
	auto it = open_.find(ev.tid);
	std::optional<Open> open;
	if (it != open_.end()) {
		open = it->second;
		open_.erase(it);
	}
	if (!ev.is_exit()) {
		open_[ev.tid] = Open{ev.type, Enter{ev.ts, index}};
		return std::nullopt;
	}
	if (open && open->type + 1 == ev.type)
		return open->enter;
	return std::nullopt;
}

} // namespace ovrix::tools
