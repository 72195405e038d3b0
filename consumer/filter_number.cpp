// Filter numbers: read digit by digit, so that nothing wraps, skips spaces or
// guesses a base.
#include "consumer/filter_number.h"

namespace ovrix {

namespace {

int digit_value(char c, unsigned base)
{
	int v = -1;
	if (c >= '0' && c <= '9')
		v = c - '0';
	else if (c >= 'a' && c <= 'f')
		v = c - 'a' + 10;
	else if (c >= 'A' && c <= 'F')
		v = c - 'A' + 10;
	return v >= 0 && unsigned(v) < base ? v : -1;
}

int order(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// "'TEXT'": built by appending (g++ 12 at -O3 takes "'" + std::string(...)
// for an overlapping copy).
std::string in_quotes(std::string_view text)
{
	std::string out = "'";
	out.append(text);
	return out += "'";
}

} // namespace

NumberReading read_filter_number(std::string_view text, FilterNumber* out, std::string* why)
{
	std::string_view s = text;
	bool negative = !s.empty() && s[0] == '-';
	if (negative)
		s.remove_prefix(1);
	// Only text that starts like a number is one: "-", " 3" and "x" are not.
	if (s.empty() || s[0] < '0' || s[0] > '9')
		return NumberReading::not_a_number;
	unsigned base = 10;
	if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
		base = 16;
		s.remove_prefix(2);
		if (s.empty())
			return NumberReading::not_a_number;
	}
	for (char c : s)
		if (digit_value(c, base) < 0)
			return NumberReading::not_a_number;
	if (base == 10 && s.size() > 1 && s[0] == '0') {
		*why = in_quotes(text) + " has a leading zero: numbers are decimal or 0x hex, never octal (write " +
		       "it without the zero, or as 0x hex)";
		return NumberReading::refused;
	}
	uint64_t v = 0;
	for (char c : s) {
		uint64_t d = uint64_t(digit_value(c, base));
		if (v > (UINT64_MAX - d) / base) {
			*why = in_quotes(text) + " is beyond the numbers a parameter holds (-2^63 to 2^64-1)";
			return NumberReading::refused;
		}
		v = v * base + d;
	}
	FilterNumber n{negative && v != 0, v};
	if (n.negative && n.magnitude > (uint64_t(1) << 63)) {
		*why = in_quotes(text) + " is below the numbers a parameter holds (-2^63 to 2^64-1)";
		return NumberReading::refused;
	}
	*out = n;
	return NumberReading::number;
}

int compare_to(int64_t value, const FilterNumber& n)
{
	if (value < 0) {
		if (!n.negative)
			return -1;
		// Both negative: the larger magnitude is the smaller number. The
		// magnitude of INT64_MIN is 2^63, which uint64_t holds.
		return order(n.magnitude, 0 - uint64_t(value));
	}
	if (n.negative)
		return 1;
	return order(uint64_t(value), n.magnitude);
}

int compare_to(uint64_t value, const FilterNumber& n)
{
	if (n.negative)
		return 1;
	return order(value, n.magnitude);
}

std::string number_text(const FilterNumber& n)
{
	std::string out = n.negative ? "-" : "";
	return out += std::to_string(n.magnitude);
}

} // namespace ovrix
