#include "consumer/nearest_name.h"

#include <algorithm>

namespace ovrix {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

size_t allowed_edits(size_t length) { return length <= 4 ? 1 : length < 10 ? 2 : 3; }

template <typename Names>
std::optional<std::string> nearest(std::string_view typed, const Names& candidates)
{
	std::optional<std::string> best;
	size_t best_distance = allowed_edits(typed.size()) + 1;
	for (std::string_view c : candidates) {
		size_t d = edit_distance(typed, c);
		if (d == 0) // the same name, or one in other case
			return c == typed ? std::nullopt : std::optional<std::string>(std::string(c));
		if (d < best_distance) {
			best_distance = d;
			best = std::string(c);
		}
	}
	return best;
}

} // namespace

size_t edit_distance(std::string_view a, std::string_view b)
{
	// Optimal string alignment distance over three rows.
	std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
	for (size_t j = 0; j <= b.size(); ++j)
		previous[j] = j;
	for (size_t i = 1; i <= a.size(); ++i) {
		row[0] = i;
		for (size_t j = 1; j <= b.size(); ++j) {
			size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
			row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + cost});
			if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
				row[j] = std::min(row[j], before[j - 2] + 1);
		}
		before.swap(previous);
		previous.swap(row);
	}
	return previous[b.size()];
}

std::optional<std::string> nearest_name(std::string_view typed, std::span<const std::string_view> candidates)
{
	return nearest(typed, candidates);
}

std::optional<std::string> nearest_name(std::string_view typed, const std::vector<std::string>& candidates)
{
	return nearest(typed, candidates);
}

std::string did_you_mean(const std::optional<std::string>& name)
{
	return name ? " (did you mean '" + *name + "'?)" : "";
}

} // namespace ovrix
