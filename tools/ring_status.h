// The ring counters as the tools print them, one line a CPU.
#pragma once

#include <string>

#include "consumer/capture.h"

namespace ovrix::tools {

// "cpu1: events_read=14 events_seen=17 drops_buffer=3 preempted=0
// context_switches=0 drops_page_fault=0 (read + dropped = seen)": the
// counters that always matter, the others when they are not 0.
std::string ring_status_text(const RingStatus& s);
// {"kind":"counters","cpu":1,"events_read":14,"counters":{"events_seen":17,...}}:
// every counter, in the order of ring_info.
std::string ring_status_json(const RingStatus& s);

} // namespace ovrix::tools
