// The ovrix program's command line: its subcommands, --version, and the
// messages and exit statuses of usage errors.
//
// A usage error (an unknown subcommand or option, a value out of range, a
// missing argument) prints what is wrong, the nearest known name when one
// is close, and where the help is, and exits with status 2; `vm` exits
// with 125 instead, since its status is otherwise its command's own.
#pragma once

#include <string>

namespace ovrix::tools {

// The exit status of a usage error.
constexpr int kUsageError = 2;

// "ovrix 1.0.0 (schema 4.5.1, api 10.1.0, driver 10.2.0+driver)".
std::string version_text();

// Runs the program on its arguments, printing to std::cout and std::cerr;
// returns its exit status.
int run_cli(int argc, const char* const* argv);

} // namespace ovrix::tools
