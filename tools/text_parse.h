// Small parsers of the words the tools read: option lists and /proc lines.
#pragma once

#include <charconv>
#include <string_view>

namespace ovrix::tools {

// `text` as a whole unsigned decimal number; false for anything else.
inline bool parse_number(std::string_view text, unsigned long* out)
{
	auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
	return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// `s` without the spaces and tabs at either end.
inline std::string_view trim(std::string_view s)
{
	while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
		s.remove_prefix(1);
	while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
		s.remove_suffix(1);
	return s;
}

} // namespace ovrix::tools
