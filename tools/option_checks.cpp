/*
 * Builds the CLI11 validators that turn down bad option values with a message in words. Each takes
 * the text as typed, parses it with from_chars and returns an empty string to accept it or the
 * message to refuse it.
 */
#include "tools/option_checks.h"

#include <charconv>
#include <cmath>

#include "ovrix/ovrix.h"

namespace ovrix::tools {

namespace {

bool read_whole(const std::string& text, uint64_t* out)
{
	// Demands that the number end where the text does: "12x", "-1" and " 5" fail, as does a value
	// past 64 bits. "12x" still stores 12, so test the result before using *out.
	auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
	return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

std::string in_quotes(const std::string& text) { return "'" + text + "'"; }

} // namespace

CLI::Validator whole_number(uint64_t min, uint64_t max, const std::string& what)
{
	std::string range = std::to_string(min) + " to " + std::to_string(max);
	// Captures copies, as the validator is used after this call has returned.
	return CLI::Validator(
		[=](std::string& text) -> std::string {
			uint64_t v = 0;
			if (!read_whole(text, &v))
				return in_quotes(text) + " is not a whole number of " + what + " (" + range + ")";
			if (v < min || v > max)
				return in_quotes(text) + " is out of range: " + what + " from " + range;
			return {};
		},
		"", "whole number");
}

CLI::Validator seconds_from_zero()
{
	return CLI::Validator(
		[](std::string& text) -> std::string {
			double v = 0;
			auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
			// from_chars also reads "inf" and "nan", hence isfinite.
			if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
				return in_quotes(text) + " is not a number of seconds (12, 0.5)";
			if (v < 0)
				return in_quotes(text) + " is below 0: a number of seconds, 0 or more";
			return {};
		},
		"", "seconds");
}

CLI::Validator process_id()
{
	return CLI::Validator(
		[](std::string& text) -> std::string {
			uint64_t v = 0;
			if (!read_whole(text, &v) || v == 0 || v > uint64_t(INT32_MAX))
				return in_quotes(text) + " is not a process id (a whole number from 1 up)";
			return {};
		},
		"", "process id");
}

CLI::Validator sampling_ratio()
{
	return CLI::Validator(
		[](std::string& text) -> std::string {
			uint64_t v = 0;
			// A power of two shares no bit with its predecessor: 8 & 7 is 0, but 12 & 11 is 8.
			if (!read_whole(text, &v) || v == 0 || v > PPM_MAX_SAMPLING_RATIO || (v & (v - 1)) != 0)
				return in_quotes(text) + " is not a sampling ratio: 1, 2, 4, 8, 16, 32, 64 or 128 (keep 1/RATIO)";
			return {};
		},
		"", "sampling ratio");
}

} // namespace ovrix::tools
