// What a capture file written by dump or vm holds of the rings' stream, as
// its stream section says it (consumer/capture_format.h), and the header
// fields they fill alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "consumer/capture_format.h"

namespace ovrix::tools {

// Filtered by `filters`, the tree of `pid_tree`, stopped at `count` events
// (0: not), or none of these: the whole stream the writer read.
CaptureStream file_stream(const std::vector<std::string>& filters, std::optional<long> pid_tree, uint64_t count);

// A header for a capture of `cpus` rings that starts now.
CaptureFileInfo file_info_now(uint32_t cpus);

} // namespace ovrix::tools
