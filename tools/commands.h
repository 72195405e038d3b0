// The subcommands of the ovrix program. Each adds itself to the app and,
// when it runs, stores its exit status in `status`.
#pragma once

#include <CLI/CLI.hpp>

namespace ovrix::tools {

void add_demo_command(CLI::App& app, int& status);
void add_schema_command(CLI::App& app, int& status);

} // namespace ovrix::tools
