// The subcommands of the ovrix program. Each adds itself to the app and,
// when it runs, stores its exit status in `status`.
#pragma once

#include <CLI/CLI.hpp>

namespace ovrix::tools {

// Those that need the kernel model (not in a build with OVRIX_WITH_SIM=OFF).
void add_demo_command(CLI::App& app, int& status);
void add_schema_command(CLI::App& app, int& status);

// The consumer's, in every build.
void add_dump_command(CLI::App& app, int& status);
void add_vm_command(CLI::App& app, int& status);
void add_read_command(CLI::App& app, int& status);

} // namespace ovrix::tools
