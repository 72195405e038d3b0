// Joining words into one text.
#pragma once

#include <string>
#include <string_view>

namespace ovrix::tools {

// `word` after `sep`, or alone while `out` is empty. Appended in pieces:
// g++ 12 at -O3 takes "" + std::string for an overlapping copy.
inline void append(std::string& out, std::string_view sep, std::string_view word)
{
	if (!out.empty())
		out += sep;
	out += word;
}

} // namespace ovrix::tools
