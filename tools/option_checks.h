// Checks of option values that say in words what a value must be, for
// CLI11's ->check(): "--duration: '-1' is not a number of seconds, 0 or more".
// CLI11 prefixes the option's name; the check runs on the text as given,
// before it is converted.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

namespace ovrix::tools {

// A whole decimal number from `min` to `max`; `what` names it in the
// message ("CPUs", "bytes").
CLI::Validator whole_number(uint64_t min, uint64_t max, const std::string& what);
// A finite number of seconds, 0 or more (fractions allowed).
CLI::Validator seconds_from_zero();
// A process id: a whole number from 1 up.
CLI::Validator process_id();
// A dropping mode's ratio: a power of two from 1 to 128.
CLI::Validator sampling_ratio();

} // namespace ovrix::tools
