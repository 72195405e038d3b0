// What the events of a capture tell of its tasks: the process of each
// thread and the names it went by.
//
// A process-start event (the exit of clone, fork, vfork, clone3 or execve,
// in the thread it concerns) carries the thread's tid, pid and comm; a
// prctl(PR_SET_NAME) renames the thread. A thread that no such event
// introduced counts as its own process and has no name.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "consumer/decode.h"

namespace ovrix::tools {

class TaskTable {
public:
	// Learns from one event; give the events in time order.
	void learn(const DecodedEvent& ev);

	// The process of `tid`: from its latest process-start event, else tid.
	int64_t process_of(int64_t tid) const;
	// The name `tid` had at `ts`: the last one given at or before it, else
	// the first one given later; "" for a thread never named.
	std::string name_at(int64_t tid, uint64_t ts) const;
	// The last name `tid` was given ("" if none).
	std::string name_of(int64_t tid) const;
	// Every thread that an event came from, in increasing order.
	std::vector<int64_t> threads() const;

private:
	struct Naming {
		uint64_t ts;
		std::string name;
	};
	void rename(int64_t tid, uint64_t ts, std::string name);

	std::map<int64_t, int64_t> process_;
	std::map<int64_t, std::vector<Naming>> names_;
	std::set<int64_t> seen_;
};

// The value of an integer parameter named `name`, if the event has one.
bool int_param(const DecodedEvent& ev, std::string_view name, int64_t* out);
// The value of a text parameter named `name` ("" if none or not text).
std::string text_param(const DecodedEvent& ev, std::string_view name);

} // namespace ovrix::tools
