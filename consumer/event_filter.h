// Filters of events by what a person types: each expression is
// NAME OP VALUE, and an event is kept when it passes all of them.
//
//   event=openat      event~open*        the event's name (both directions)
//   category=file     category!=net      the class of its category
//   tid=42  pid=40                       its thread, its process (below)
//   fd=3  res!=0  name~/etc/*  data~*hi*  a parameter of the event
//
// OP is `=`, `!=` or `~` (a shell glob, fnmatch(3) without FNM_PATHNAME).
// A parameter is any parameter name of the schema; a number compares with
// the parameters that hold numbers (decimal, 0x hex, negative), a text with
// strings and paths, and `~` or a text with byte payloads as they read. An
// event without the parameter does not pass a filter on it, `!=`
// included. Values that no event's parameter of that name could hold (fd=x)
// and unknown names are refused when the filters are parsed.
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

private:
	enum class Key { event, category, tid, pid, param };
	enum class Op { eq, ne, glob };
	struct Term {
		Key key;
		Op op;
		std::string name;   // the parameter's name
		std::string text;   // the value as given
		bool is_number = false;
		int64_t number = 0; // the value read as a number, when it is one
		uint32_t category = 0;
	};
	bool passes(const Term& t, const DecodedEvent& ev) const;

	std::vector<Term> terms_;
	std::unordered_map<int64_t, int64_t> process_of_;
};

} // namespace ovrix
