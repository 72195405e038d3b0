// ovrix demo: a capture of a small workload on the kernel model, read and
// printed through the consumer library.
#pragma once

#include <iosfwd>

namespace ovrix::tools {

struct DemoOptions {
	bool json = false;              // JSON lines instead of text
	unsigned long ring_bytes = 65536; // the module's g_buffer_bytes_dim for the demo
};

// Boots the model, loads the module, captures the workload and prints the
// events, then the ring counters (and in text mode the kernel log) to `out`;
// failures go to `err`. Returns the exit status: 0 on success.
int run_demo(std::ostream& out, std::ostream& err, const DemoOptions& options = {});

} // namespace ovrix::tools
