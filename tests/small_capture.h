// A small capture built by hand for the tests of the capture-wide views
// (summary, trace-event timeline, CPU chart): two CPUs, a shell that forks
// a child, the child's calls with and without enter events, errors,
// generic calls, a rename, a signal, an exit, context switches, a drop
// event and drops in the counters. The events are added CPU by CPU, not
// in time order, as a capture file holds them.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <variant>

#include "consumer/decode.h"
#include "ovrix/event_ids.h"
#include "schema/event_row.h"
#include "tests/event_bytes.h"
#include "tools/capture_log.h"

namespace ovrix_test {

constexpr uint64_t kT0 = 1766262400000000000ull; // the capture's first event

// A parameter's value: a number, stored at its type's width, or a text.
using Arg = std::variant<int64_t, std::string>;

// An event of `type` whose parameters named in `given` hold those values,
// the others empty.
inline Blob named_frame(uint16_t type, uint64_t ts, int64_t tid, const std::map<std::string, Arg>& given)
{
	const ppm_event_row& row = g_event_info[type];
	std::vector<Blob> params;
	for (uint32_t i = 0; i < row.nparams; ++i) {
		auto it = given.find(row.params[i].name);
		if (it == given.end()) {
			params.push_back(kEmpty);
		} else if (auto n = std::get_if<int64_t>(&it->second)) {
			Blob b = le(*n);
			b.resize(ovrix::fixed_width(row.params[i].type));
			params.push_back(b);
		} else {
			params.push_back(cstr(std::get<std::string>(it->second)));
		}
	}
	return event_frame(type, params, ts, tid);
}

inline void add(ovrix::tools::CaptureLog& log, unsigned cpu, const Blob& frame)
{
	ovrix::EventView v;
	v.parse(frame.data(), uint32_t(frame.size()));
	log.add_event(cpu, v);
}

// A process-start event of `tid` in process `pid`, named `comm`.
inline Blob start_frame(uint16_t type, uint64_t ts, int64_t tid, int64_t pid, int64_t res, const std::string& comm)
{
	return named_frame(type, ts, tid, {{"res", res}, {"tid", tid}, {"pid", pid}, {"comm", comm}});
}

inline Blob generic_frame(uint64_t ts, int64_t tid, uint16_t native)
{
	return named_frame(PPME_SYSCALL_X, ts, tid, {{"ID", int64_t(0)}, {"nativeID", int64_t(native)}});
}

inline ovrix::tools::CaptureLog small_capture()
{
	using namespace ovrix;
	tools::CaptureLog log(2);
	// CPU 0: the shell (40) execs, forks 41 and switches to it; 41 opens
	// twice (enter and exit), makes a call AArch64 has no name for,
	// renames itself cat, gets SIGCHLD, exits and switches to idle.
	add(log, 0, start_frame(PPME_EXECVE_8_X, kT0 + 0, 40, 40, 0, "sh"));
	add(log, 0, start_frame(PPME_CLONE_4_X, kT0 + 200, 40, 40, 41, "sh"));
	add(log, 0, named_frame(PPME_SWITCH_2_E, kT0 + 250, 40, {{"next", int64_t(41)}}));
	add(log, 0, start_frame(PPME_CLONE_4_X, kT0 + 260, 41, 41, 0, "sh"));
	add(log, 0, named_frame(PPME_OPENAT_2_E, kT0 + 300, 41, {{"name", std::string("/nonexistent")}}));
	add(log, 0, named_frame(PPME_OPENAT_2_X, kT0 + 800, 41, {{"fd", int64_t(-2)}, {"name", std::string("/nonexistent")}}));
	add(log, 0, named_frame(PPME_OPENAT_2_E, kT0 + 900, 41, {{"name", std::string("/etc/passwd")}}));
	add(log, 0, named_frame(PPME_OPENAT_2_X, kT0 + 2400, 41, {{"fd", int64_t(3)}, {"name", std::string("/etc/passwd")}}));
	add(log, 0, generic_frame(kT0 + 2700, 41, 999));
	add(log, 0, named_frame(PPME_PRCTL_X, kT0 + 2800, 41,
	                        {{"res", int64_t(0)}, {"option", int64_t(15)}, {"arg2_str", std::string("cat")}}));
	add(log, 0, named_frame(PPME_SIGNALDELIVER_E, kT0 + 2900, 41, {{"spid", int64_t(0)}, {"dpid", int64_t(41)}, {"sig", int64_t(17)}}));
	add(log, 0, named_frame(PPME_PROCEXIT_2_E, kT0 + 3000, 41, {{"status", int64_t(0)}}));
	add(log, 0, named_frame(PPME_SWITCH_2_E, kT0 + 3100, 41, {{"next", int64_t(0)}}));
	// CPU 1: the shell again after it moved: two set_tid_address (generic,
	// exit only), a read that fails with EBADF, a drop event, and an
	// openat whose exit the capture did not get.
	add(log, 1, generic_frame(kT0 + 2500, 40, 96));
	add(log, 1, named_frame(PPME_DROP_E, kT0 + 2550, 40, {{"ratio", int64_t(2)}}));
	add(log, 1, generic_frame(kT0 + 2600, 40, 96));
	add(log, 1, named_frame(PPME_READ_X, kT0 + 2650, 40, {{"res", int64_t(-9)}, {"fd", int64_t(7)}}));
	add(log, 1, named_frame(PPME_OPENAT_2_E, kT0 + 3300, 40, {{"name", std::string("/tmp/x")}}));
	ring_info c0{}, c1{};
	c0.events_seen = 20;
	c0.drops_buffer = 2;
	c1.events_seen = 6;
	c1.drops_page_fault = 1;
	log.set_counters(0, c0);
	log.set_counters(1, c1);
	return log;
}

} // namespace ovrix_test
