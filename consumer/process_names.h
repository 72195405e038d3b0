// The process (pid and command name) of each thread of a stream of events,
// as the events tell it: every execve, clone, fork, vfork and clone3 exit
// event names its thread's process and command (`pid`, `comm`), and a
// clone's parent side names the new thread as well, and a prctl(PR_SET_NAME)
// renames its thread. A live consumer also
// asks a lookup (/proc) about a thread the events have not introduced, once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "consumer/decode.h"

namespace ovrix {

struct ThreadProcess {
	int64_t pid = 0;  // the thread's process; 0: not known
	std::string comm; // its command name; empty: not known
};

class ProcessNames {
public:
	// Asked about a thread once, the first time find() meets it unknown;
	// null: the events alone.
	using Lookup = std::function<std::optional<ThreadProcess>(int64_t tid)>;

	void set_lookup(Lookup lookup) { lookup_ = std::move(lookup); }

	// Takes in what `ev` says about threads and their processes.
	void learn(const DecodedEvent& ev);
	// What is known of thread `tid`; null when nothing is.
	const ThreadProcess* find(int64_t tid);
	// Sets what is known of `tid` (its process and name from elsewhere).
	void set(int64_t tid, ThreadProcess process);

private:
	struct Entry {
		ThreadProcess process;
		bool known = false; // false: asked the lookup, which knew nothing
	};
	std::unordered_map<int64_t, Entry> threads_;
	Lookup lookup_;
};

} // namespace ovrix
