// Event filters applied to decoded events (the expressions are read by
// consumer/filter_term.cpp).
#include "consumer/event_filter.h"

#include "consumer/glob_pattern.h"

namespace ovrix {

namespace {

bool negated(FilterOp op) { return op == FilterOp::ne || op == FilterOp::not_glob; }
bool is_glob(FilterOp op) { return op == FilterOp::glob || op == FilterOp::not_glob; }

const name_value_pair* vocabulary_row(const name_value_pair* names, std::string_view name)
{
	for (const name_value_pair* row = names; row && row->name; ++row)
		if (name == row->name)
			return row;
	return nullptr;
}

// A flag or enumeration value against names of its values, looked up in
// the parameter's own vocabulary: `~` has every bit named (flags) or is one
// of them (enumerations), `=` is exactly them.
bool passes_symbols(const FilterTerm& t, const ppm_param_info* info, uint64_t v)
{
	bool flags = info && is_flags_type(info->type);
	if (!info || !(flags || is_enum_type(info->type)))
		return false;
	uint64_t mask = 0;
	bool one_of = false;
	for (const std::string& s : t.symbols) {
		const name_value_pair* row = vocabulary_row(info->info.names, s);
		if (!row)
			return false; // this event's vocabulary lacks the name
		mask |= row->value;
		one_of |= v == row->value;
	}
	if (is_glob(t.op))
		return (flags ? (v & mask) == mask : one_of) != negated(t.op);
	if (!flags && t.symbols.size() > 1)
		return false; // an enumeration is one value
	return t.op == FilterOp::eq ? v == mask : t.op == FilterOp::ne && v != mask;
}

bool passes_number(const FilterTerm& t, const Param& p)
{
	bool glob = is_glob(t.op);
	if (const int64_t* v = std::get_if<int64_t>(&p.value)) {
		if (t.number)
			return !glob && order_passes(t.op, compare_to(*v, *t.number));
		return glob && t.symbols.empty() && glob_matches(t.text, std::to_string(*v)) != negated(t.op);
	}
	const uint64_t* v = std::get_if<uint64_t>(&p.value);
	if (!v)
		return false;
	if (!t.symbols.empty())
		return passes_symbols(t, p.value_info, *v);
	if (t.number && glob) {
		// Bits of a flag parameter given as a number: flags~0x4.
		bool flags = p.value_info && is_flags_type(p.value_info->type);
		return flags && !t.number->negative &&
		       ((*v & t.number->magnitude) == t.number->magnitude) != negated(t.op);
	}
	if (t.number)
		return order_passes(t.op, compare_to(*v, *t.number));
	return glob && glob_matches(t.text, std::to_string(*v)) != negated(t.op);
}

bool passes_text(const FilterTerm& t, const Param& p, std::string_view text)
{
	if (t.op != FilterOp::eq && t.op != FilterOp::ne && !is_glob(t.op))
		return false;
	auto matches = [&](std::string_view item) {
		return is_glob(t.op) ? glob_matches(t.text, std::string(item)) : item == t.text;
	};
	if (!p.info || !is_string_list(*p.info))
		return matches(text) != negated(t.op);
	std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
	bool any = false;
	for (std::string_view item : string_list_items(bytes))
		any = any || matches(item);
	return any != negated(t.op);
}

} // namespace

std::optional<EventFilter> EventFilter::parse(const std::vector<std::string>& expressions, std::string* why)
{
	EventFilter f;
	for (const std::string& e : expressions) {
		FilterTerm t;
		if (std::string bad = parse_filter_term(e, &t); !bad.empty()) {
			if (why)
				*why = "filter '" + e + "': " + bad;
			return std::nullopt;
		}
		f.terms_.push_back(std::move(t));
	}
	return f;
}

std::vector<EventFilter::NamedTask> EventFilter::named_tasks() const
{
	std::vector<NamedTask> out;
	for (const FilterTerm& t : terms_)
		if ((t.key == FilterKey::tid || t.key == FilterKey::pid) && t.op == FilterOp::eq && t.number)
			out.push_back({t.key == FilterKey::pid,
			               t.number->negative ? int64_t(0 - t.number->magnitude) : int64_t(t.number->magnitude)});
	return out;
}

bool EventFilter::keep(const DecodedEvent& ev)
{
	// Process-start events name their own thread's process.
	const Param* tid = ev.find("tid");
	const Param* pid = ev.find("pid");
	if (tid && pid && std::holds_alternative<int64_t>(tid->value) && std::holds_alternative<int64_t>(pid->value) &&
	    std::get<int64_t>(tid->value) == ev.tid)
		process_of_[ev.tid] = std::get<int64_t>(pid->value);
	for (const FilterTerm& t : terms_)
		if (!passes(t, ev))
			return false;
	return true;
}

bool EventFilter::passes(const FilterTerm& t, const DecodedEvent& ev) const
{
	switch (t.key) {
	case FilterKey::event: {
		// The name the output shows (a generic event's call) or the
		// event's own.
		std::string shown(event_name(ev));
		std::string own = ev.name();
		bool match = is_glob(t.op) ? glob_matches(t.text, shown) || glob_matches(t.text, own)
					   : shown == t.text || own == t.text;
		return match != negated(t.op);
	}
	case FilterKey::category: {
		uint32_t cat = ev.row ? ev.row->category : 0;
		bool is = (t.category & CAT_SOURCE_MASK) ? (cat & t.category) != 0 : (cat & CAT_CLASS_MASK) == t.category;
		return is != negated(t.op);
	}
	case FilterKey::tid:
		return order_passes(t.op, compare_to(ev.tid, *t.number));
	case FilterKey::pid: {
		auto it = process_of_.find(ev.tid);
		return order_passes(t.op, compare_to(it == process_of_.end() ? ev.tid : it->second, *t.number));
	}
	case FilterKey::param:
		break;
	}
	if (t.name == "res") {
		// The call's result, whatever its parameter is called (fd for
		// openat), read as the call returned it (a failed mmap's is
		// negative).
		if (const Param* r = result_param(ev)) {
			std::optional<int64_t> v = result_value(ev);
			if (t.number && v)
				return !is_glob(t.op) && order_passes(t.op, compare_to(*v, *t.number));
			return passes_number(t, *r);
		}
	}
	const Param* p = ev.find(t.name);
	if (!p)
		return false;
	if (std::holds_alternative<int64_t>(p->value) || std::holds_alternative<uint64_t>(p->value))
		return passes_number(t, *p);
	if (const Text* s = std::get_if<Text>(&p->value))
		return passes_text(t, *p, s->bytes);
	if (const Bytes* b = std::get_if<Bytes>(&p->value))
		return passes_text(t, *p, {reinterpret_cast<const char*>(b->bytes.data()), b->bytes.size()});
	return false;
}

} // namespace ovrix
