#include "consumer/glob_pattern.h"

#include <fnmatch.h>

namespace ovrix {

namespace {

constexpr std::string_view kClasses[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
					 "lower", "print", "punct", "space", "upper", "xdigit"};

bool known_class(std::string_view name)
{
	for (std::string_view c : kClasses)
		if (c == name)
			return true;
	return false;
}

// The end of the bracket expression that opens at `open` (the index of its
// ']'), or npos with `why` set.
size_t bracket_end(std::string_view p, size_t open, std::string* why)
{
	size_t i = open + 1;
	if (i < p.size() && (p[i] == '!' || p[i] == '^'))
		++i;
	// A ']' first in the set is one of its characters.
	if (i < p.size() && p[i] == ']')
		++i;
	for (; i < p.size(); ++i) {
		if (p[i] == ']')
			return i;
		if (p[i] == '\\') {
			++i; // fnmatch reads an escaped character in a set as itself
			continue;
		}
		if (p[i] == '[' && i + 1 < p.size() && p[i + 1] == ':') {
			size_t close = p.find(":]", i + 2);
			if (close == std::string_view::npos)
				break;
			std::string_view name = p.substr(i + 2, close - i - 2);
			if (!known_class(name)) {
				*why = "'[:";
				why->append(name).append(":]' is no character class (alpha, digit, space, upper ...)");
				return std::string_view::npos;
			}
			i = close + 1;
		}
	}
	*why = "'[' at " + std::to_string(open) + " has no closing ']' (write \\[ for the character itself)";
	return std::string_view::npos;
}

} // namespace

std::string glob_problem(std::string_view pattern)
{
	std::string why;
	for (size_t i = 0; i < pattern.size(); ++i) {
		if (pattern[i] == '\\') {
			if (i + 1 == pattern.size())
				return "a '\\' ends the pattern: it must be followed by the character it stands for";
			++i;
		} else if (pattern[i] == '[') {
			size_t end = bracket_end(pattern, i, &why);
			if (end == std::string_view::npos)
				return why;
			i = end;
		}
	}
	return {};
}

bool glob_matches(const std::string& pattern, const std::string& text)
{
	return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

} // namespace ovrix
