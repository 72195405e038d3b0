// System calls as the summary and the pictures see them: the call an event
// stands for, the error it returned, and the enter event that opened it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "consumer/decode.h"

namespace ovrix::tools {

// Whether the event is a system call's (enter or exit), not a tracepoint's.
bool is_call_event(const DecodedEvent& ev);

// The call's name: the event's ("openat"); for the generic event, the
// native call it stands for by its nativeID ("set_tid_address"), or
// "syscall NR" for a number the architecture has no call of.
std::string call_name(const DecodedEvent& ev);

// The error an exit event returned: its result (consumer/decode.h's
// result_value) negated when it is -4095 to -1; 0 otherwise.
int call_errno(const DecodedEvent& ev);
// "ENOENT"; "errno 600" for a number libc has no name for.
std::string errno_name(int err);

// Pairs each exit event with the enter event of the same call that the
// same thread recorded last, if nothing came between on that thread.
class CallPairs {
public:
	struct Enter {
		uint64_t ts = 0;
		size_t index = 0; // the caller's index of the enter event
	};
	// An enter event is remembered and gives nothing. An exit event gives
	// its enter when there is one. Any other call event of the thread
	// forgets its open enter (a call whose exit was not recorded); a
	// tracepoint's event (a switch, a signal) leaves it open.
	std::optional<Enter> feed(const DecodedEvent& ev, size_t index);

private:
	struct Open {
		uint16_t type;
		Enter enter;
	};
	std::map<int64_t, Open> open_;
};

} // namespace ovrix::tools
