// Shell globs as the filters use them: fnmatch(3) without FNM_PATHNAME, so
// `*` also matches '/'. A pattern is checked once, when the filter is read,
// because fnmatch takes a broken one (an unclosed `[`) for one that matches
// nothing.
#pragma once

#include <string>
#include <string_view>

namespace ovrix {

// Empty for a pattern fnmatch reads as written; otherwise what is wrong with
// it ("'[' at 5 has no closing ']' ...").
std::string glob_problem(std::string_view pattern);

// Whether `text` matches the (checked) pattern. Text with a NUL byte is
// matched up to it.
bool glob_matches(const std::string& pattern, const std::string& text);

} // namespace ovrix
