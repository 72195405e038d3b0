// The numbers of event filters: what a person may type, read exactly, and
// compared with a parameter's value whatever its signedness.
//
// A number is decimal or 0x hexadecimal, optionally after one '-', with no
// spaces, no '+' and no leading zero (010 is refused rather than read as
// decimal or as octal; write 10 or 0x8). It may be any value from -2^63 to
// 2^64 - 1: the whole range of the signed and of the unsigned parameters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ovrix {

// A value from -2^63 to 2^64 - 1 as its sign and magnitude; zero is never
// negative.
struct FilterNumber {
	bool negative = false;
	uint64_t magnitude = 0;

	bool fits_signed() const { return negative ? magnitude <= (uint64_t(1) << 63) : magnitude <= uint64_t(INT64_MAX); }
	bool fits_unsigned() const { return !negative; }
	bool operator==(const FilterNumber&) const = default;
};

enum class NumberReading {
	number,       // a number, in `out`
	not_a_number, // not written as a number at all ("x", "", " 3", "3x")
	refused,      // written as a number but not one we read: `why` says how
};

// Reads `text` as a filter number; for `refused`, `why` says what is wrong
// and how to write it ("010: a leading zero ...", "... is beyond 2^64 - 1").
NumberReading read_filter_number(std::string_view text, FilterNumber* out, std::string* why);

// -1, 0 or 1 as `value` is below, equal to or above `n`, exactly.
int compare_to(int64_t value, const FilterNumber& n);
int compare_to(uint64_t value, const FilterNumber& n);

// "-42", "18446744073709551615".
std::string number_text(const FilterNumber& n);

} // namespace ovrix
