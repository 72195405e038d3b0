// One parsed filter expression (consumer/event_filter.h has the grammar):
// what it looks at, how it compares, and its value in every form it can be
// compared in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "consumer/filter_number.h"

namespace ovrix {

enum class FilterKey { event, category, tid, pid, param };
enum class FilterOp { eq, ne, lt, le, gt, ge, glob, not_glob };

struct FilterTerm {
	FilterKey key = FilterKey::param;
	FilterOp op = FilterOp::eq;
	std::string name;                   // what NAME said: event, tid, a parameter's name ...
	std::string text;                   // the value as given
	std::optional<FilterNumber> number; // the value as a number (digits, or a name of one)
	std::vector<std::string> symbols;   // names of flag or enumeration values, when the value is those
	uint32_t category = 0;              // for FilterKey::category: the class or source bits
};

// Reads one expression against the schema's names, types and vocabularies.
// Empty on success; otherwise what is wrong with it and what to write
// instead, without the expression itself.
std::string parse_filter_term(const std::string& expression, FilterTerm* out);

// Whether a comparison's order (-1, 0, 1) passes a number operator (false
// for the globs).
bool order_passes(FilterOp op, int order);

// The flag types (PARAM_FLAGS*, PARAM_MODE) and the enumeration types.
bool is_flags_type(uint32_t type);
bool is_enum_type(uint32_t type);

} // namespace ovrix
