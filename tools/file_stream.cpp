// The stream section and header of the files dump and vm write.
#include "tools/file_stream.h"

#include <chrono>

namespace ovrix::tools {

CaptureStream file_stream(const std::vector<std::string>& filters, std::optional<long> pid_tree, uint64_t count)
{
	CaptureStream s;
	auto add = [&](const std::string& part) { s.description += (s.description.empty() ? "" : "; ") + part; };
	if (pid_tree) {
		s.flags |= CAPTURE_STREAM_PROCESS_TREE;
		add("the process tree of " + std::to_string(*pid_tree));
	}
	if (!filters.empty()) {
		s.flags |= CAPTURE_STREAM_FILTERED;
		std::string all;
		// In pieces: g++ 12 at -O3 takes "" + std::string for an overlapping copy.
		for (const std::string& f : filters) {
			if (!all.empty())
				all += ' ';
			all += "--filter ";
			all += f;
		}
		add(all);
	}
	if (count) {
		s.flags |= CAPTURE_STREAM_COUNTED;
		add("the first " + std::to_string(count) + " events");
	}
	// The description stays within what the section may hold.
	if (s.description.size() > kCaptureMaxSmallSectionBytes - 64)
		s.description.resize(kCaptureMaxSmallSectionBytes - 64);
	return s;
}

CaptureFileInfo file_info_now(uint32_t cpus)
{
	CaptureFileInfo info;
	info.cpus = cpus;
	info.start_ns = uint64_t(
		std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
			.count());
	return info;
}

} // namespace ovrix::tools
