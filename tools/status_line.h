// dump's one-line status on a terminal while the events go to a file or a
// pipe.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>

#include "consumer/capture.h"

namespace ovrix::tools {

// "ovrix dump: 12 s, 45678 events (3712/s), 3 dropped", rewritten in place
// on a terminal about twice a second, and cleared at the end.
class StatusLine {
public:
	StatusLine(std::ostream& err, bool on) : err_(err), on_(on), start_(std::chrono::steady_clock::now()) {}

	void update(const Capture& capture, uint64_t events, bool force = false)
	{
		if (!on_)
			return;
		auto now = std::chrono::steady_clock::now();
		if (!force && now - last_ < std::chrono::milliseconds(500))
			return;
		last_ = now;
		uint64_t dropped = 0;
		for (const RingStatus& s : capture.status())
			dropped += s.counters.drops_buffer + s.counters.drops_page_fault;
		double seconds = std::chrono::duration<double>(now - start_).count();
		std::string line = "ovrix dump: " + std::to_string(uint64_t(seconds)) + " s, " + std::to_string(events) +
				   " events (" + std::to_string(uint64_t(seconds > 0 ? double(events) / seconds : 0)) +
				   "/s), " + std::to_string(dropped) + " dropped";
		err_ << '\r' << line << std::string(width_ > line.size() ? width_ - line.size() : 0, ' ') << std::flush;
		width_ = line.size();
	}

	void clear()
	{
		if (on_ && width_)
			err_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
		width_ = 0;
	}

private:
	std::ostream& err_;
	bool on_;
	std::chrono::steady_clock::time_point start_;
	std::chrono::steady_clock::time_point last_{};
	size_t width_ = 0;
};

} // namespace ovrix::tools
