// "Did you mean": the known name nearest to one a person typed.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovrix {

// The edits (insertions, deletions, substitutions, swaps of neighbours)
// that turn `a` into `b`, ignoring case.
size_t edit_distance(std::string_view a, std::string_view b);

// The candidate nearest to `typed`, when it is near enough to be what was
// meant: at most one edit for names of up to four letters, two for longer
// ones, three from ten letters on. The first of equals wins; none when `typed`
// is itself a candidate.
std::optional<std::string> nearest_name(std::string_view typed, std::span<const std::string_view> candidates);
std::optional<std::string> nearest_name(std::string_view typed, const std::vector<std::string>& candidates);

// " (did you mean 'openat'?)" or "".
std::string did_you_mean(const std::optional<std::string>& name);

} // namespace ovrix
