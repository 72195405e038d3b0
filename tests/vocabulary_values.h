// Values of the schema's vocabularies by their names, for tests that write
// what a conversion must give in the vocabulary's own words, so that a
// conversion and its vocabulary cannot drift apart unnoticed.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "schema/vocabularies.h"

// The value a table gives to `name` (its first row with that name); a
// failure of the test when it has none.
inline u32 value_of(const name_value_pair* table, const char* name)
{
	for (const name_value_pair* row = table; row->name != nullptr; ++row)
		if (std::strcmp(row->name, name) == 0)
			return row->value;
	ADD_FAILURE() << "no row named " << name;
	return ~0u;
}

// OR of the values a table gives to each of `names`.
inline u32 values_of(const name_value_pair* table, const std::vector<const char*>& names)
{
	u32 value = 0;
	for (const char* name : names)
		value |= value_of(table, name);
	return value;
}

// A kernel argument and the names of the schema values it must give.
struct named_case {
	u64 kernel;
	std::vector<const char*> names;
};
