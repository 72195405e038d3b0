// "ovrix dump: falling behind: 1200 events lost for want of room in the rings
// so far (+800 since the last report) ...": said on stderr as the drops rise,
// at most once a second, so that a consumer that cannot keep up is told
// while it runs, not only by the counters at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "consumer/capture.h"

namespace ovrix::tools {

class DropWarning {
public:
	explicit DropWarning(std::ostream& err) : err_(err) {}

	void update(const Capture& capture)
	{
		auto now = std::chrono::steady_clock::now();
		if (warned_ && now - last_ < std::chrono::seconds(1))
			return;
		uint64_t dropped = 0;
		for (const RingStatus& s : capture.status())
			dropped += s.counters.drops_buffer;
		if (dropped <= reported_)
			return;
		err_ << "ovrix dump: falling behind: " << dropped << " events lost for want of room in the rings so far (+"
		     << dropped - reported_
		     << " since the last report); fewer system calls (--syscalls), a shorter --snaplen, --sampling "
			"or -w FILE lose fewer\n"
		     << std::flush;
		reported_ = dropped;
		warned_ = true;
		last_ = now;
	}

private:
	std::ostream& err_;
	uint64_t reported_ = 0;
	bool warned_ = false;
	std::chrono::steady_clock::time_point last_{};
};

} // namespace ovrix::tools
