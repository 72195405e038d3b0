// Filters of events by what a person types: each expression is
// NAME OP VALUE, and an event is kept when it passes all of them.
//
//   event=openat      event~open*        the event's name (both directions;
//                                        a generic event's call's too)
//   category=file     category!=net      the class of its category
//   tid=42  pid=40  tid>100              its thread, its process (below)
//   fd=3  res<0  res=ENOENT  size>=4096  a number parameter; res is the
//                                        call's result whatever its name
//   flags~O_CREAT  flags=O_RDWR|O_CREAT  a flag parameter: has the bits, is them
//   domain=AF_INET  sig=SIGKILL  dirfd=AT_FDCWD  an enumeration, a signal, AT_FDCWD
//   name~/etc/*  data~*hi*  args~*.so    a text, a payload, any item of a list
//
// OP is `=`, `!=`, `<`, `<=`, `>`, `>=`, `~` or `!~`.
//
// `res` on an exit event of a system call is its result, the event's first
// parameter whatever its name (openat's fd, getuid's uid), signed as the call
// returned it: `res<0` keeps every failed call. Elsewhere it is the
// parameter called res, where there is one.
//
// Numbers are decimal or 0x hex, optionally negative (consumer/filter_number.h:
// no spaces, no leading zero), from -2^63 to 2^64 - 1; they compare exactly
// with signed and unsigned parameters alike. Where a number may stand, so may
// the name the text output shows for it: an errno name on a parameter that
// holds signed numbers (res=ENOENT is res=-2), a signal name on a signal,
// AT_FDCWD on a descriptor, and the schema's names of flag and enumeration
// values, looked up in each event's own vocabulary (O_CREAT names a bit of
// the open flags, not a kernel number).
//
// `~` is a shell glob on texts (fnmatch(3) without FNM_PATHNAME; a broken one
// is refused), "has every one of these bits" on flags (flags~O_CREAT|O_TRUNC,
// or a number of bits), and "is one of these" on enumerations; `!~` is its
// negation. `<`, `<=`, `>`, `>=` take numbers only. On the list parameters
// (args, env, cgroups: items joined by NUL bytes) `=` and `~` pass when any
// item matches, `!=` and `!~` when none does.
//
// An event without the parameter does not pass a filter on it, `!=`
// included; nor does one whose vocabulary lacks a name the filter uses.
// Values that no event's parameter of that name could hold (fd=x) and
// unknown names are refused when the filters are parsed, with the nearest
// known name when one is close.
//
// The process of a thread is learned from the process-start events (clone,
// fork, execve ... exits, which carry the thread's tid and pid): until one
// has been seen a thread counts as its own process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "consumer/decode.h"
#include "consumer/filter_term.h"

namespace ovrix {

class EventFilter {
public:
	// Parses the expressions (none: keeps every event). On a bad one
	// returns nothing and sets `why` ("unknown name 'fdd' ...").
	static std::optional<EventFilter> parse(const std::vector<std::string>& expressions, std::string* why);

	bool empty() const { return terms_.empty(); }
	// Whether the event passes every expression. Also learns the process
	// of the event's thread when it is a process-start event, so every
	// event should pass through here in order.
	bool keep(const DecodedEvent& ev);

	// A thread or process that a `tid=N` or `pid=N` expression asks for, so
	// that a live capture can refuse one that does not exist.
	struct NamedTask {
		bool process; // pid= rather than tid=
		int64_t id;
	};
	std::vector<NamedTask> named_tasks() const;

private:
	bool passes(const FilterTerm& t, const DecodedEvent& ev) const;

	std::vector<FilterTerm> terms_;
	std::unordered_map<int64_t, int64_t> process_of_;
};

} // namespace ovrix
