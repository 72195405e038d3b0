// Event filters: parsed against the schema's names and types, applied to
// decoded events.
#include "consumer/event_filter.h"

#include <fnmatch.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "consumer/category_names.h"

namespace ovrix {

namespace {

// What the parameters of one name can hold, over every event that has one.
struct ParamKinds {
	bool found = false;
	bool number = false; // a fixed-width value
	bool text = false;   // a string, path or byte payload
};

void add_kind(ParamKinds& k, uint32_t type)
{
	// Socket addresses, tuples and descriptor lists set neither flag, which is how parse learns
	// that a name has nothing to compare.
	if (fixed_width(type))
		k.number = true;
	else if (type == PARAM_STRING || type == PARAM_PATH || type == PARAM_RELPATH || type == PARAM_BYTES)
		k.text = true;
}

// The same name may have different types in different events, so the flags are the union over the
// whole table, including the variants of dynamic parameters.
ParamKinds kinds_of(const std::string& name)
{
	ParamKinds k;
	for (const ppm_event_row& row : g_event_info) {
		for (uint32_t i = 0; i < row.nparams && i < PPM_MAX_EVENT_PARAMS; ++i) {
			const ppm_param_info& p = row.params[i];
			if (name != p.name)
				continue;
			k.found = true;
			if (p.type == PARAM_DYNAMIC && p.info.variants) {
				for (uint8_t v = 0; v < p.ninfo; ++v)
					add_kind(k, p.info.variants[v].type);
			} else {
				add_kind(k, p.type);
			}
		}
	}
	return k;
}

bool known_event_name(const std::string& name)
{
	for (const ppm_event_row& row : g_event_info)
		if (name == row.name)
			return true;
	return false;
}

// A whole decimal or 0x hexadecimal number, optionally negative.
bool read_number(const std::string& text, int64_t* out)
{
	if (text.empty())
		return false;
	const char* s = text.c_str();
	bool negative = *s == '-';
	const char* digits = negative ? s + 1 : s;
	// strtoull would accept a sign or leading space of its own, so forms such as "--5" are turned
	// away first.
	if (!*digits || *digits == '-' || *digits == '+' || *digits == ' ')
		return false;
	errno = 0;
	char* end = nullptr;
	unsigned long long v = strtoull(digits, &end, 0);
	// errno catches values beyond 64 bits, and a character left at end catches trailing text as in
	// "12ab".
	if (errno || *end)
		return false;
	*out = negative ? -int64_t(v) : int64_t(v);
	return true;
}

bool valid_name(const std::string& name)
{
	if (name.empty())
		return false;
	for (char c : name)
		if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
			return false;
	return true;
}

bool glob(const std::string& pattern, const std::string& text) { return fnmatch(pattern.c_str(), text.c_str(), 0) == 0; }

} // namespace

std::optional<EventFilter> EventFilter::parse(const std::vector<std::string>& expressions, std::string* why)
{
	EventFilter f;
	for (const std::string& e : expressions) {
		// The first bad expression fails the whole parse, and why may be null.
		auto refuse = [&](const std::string& what) {
			if (why)
				*why = "filter '" + e + "': " + what;
			return std::nullopt;
		};
		// The first operator character splits the expression, so the value may hold more of them:
		// "path=a=b" compares path with "a=b".
		size_t at = e.find_first_of("!~=");
		if (at == std::string::npos)
			return refuse("no operator: write NAME=VALUE, NAME!=VALUE or NAME~GLOB");
		Term t{};
		size_t value_at = at + 1;
		if (e[at] == '!') {
			if (at + 1 >= e.size() || e[at + 1] != '=')
				return refuse("'!' must be followed by '='");
			t.op = Op::ne;
			value_at = at + 2;
		} else {
			t.op = e[at] == '~' ? Op::glob : Op::eq;
		}
		t.name = e.substr(0, at);
		t.text = e.substr(value_at);
		if (!valid_name(t.name))
			return refuse("'" + t.name + "' is not a name");
		t.is_number = read_number(t.text, &t.number);

		if (t.name == "event") {
			t.key = Key::event;
			// Exact names are checked against the schema, but a pattern that matches no event is
			// accepted.
			if (t.op != Op::glob && !known_event_name(t.text))
				return refuse("no event is called '" + t.text + "'");
		} else if (t.name == "category") {
			t.key = Key::category;
			if (t.op == Op::glob)
				return refuse("a category is one of its names, not a pattern");
			bool named = false;
			for (const code_name& c : category_class_names())
				if (t.text == c.name) {
					t.category = c.code;
					named = true;
				}
			for (const code_name& c : category_source_names())
				if (t.text == c.name) {
					t.category = c.code;
					named = true;
				}
			if (!named)
				return refuse("no category is called '" + t.text + "'");
		} else if (t.name == "tid" || t.name == "pid") {
			// tid and pid also name parameters; as filters they are the
			// event's thread and its process.
			t.key = t.name == "tid" ? Key::tid : Key::pid;
			if (t.op == Op::glob || !t.is_number)
				return refuse(t.name + " is a number; '" + t.text + "' is not one");
		} else {
			t.key = Key::param;
			ParamKinds k = kinds_of(t.name);
			if (!k.found)
				return refuse("unknown name '" + t.name +
				              "': not event, category, tid, pid or a parameter of any event");
			if (t.op == Op::glob && !k.text)
				return refuse("the parameter " + t.name + " holds numbers; '~' matches texts");
			// A name that holds text in some event accepts any value here; keep then decides by
			// the type each event really has.
			if (!t.is_number && !k.text)
				return refuse("the parameter " + t.name + " holds numbers; '" + t.text + "' is not one");
			if (!k.number && !k.text)
				return refuse("the parameter " + t.name + " holds no number or text to compare");
		}
		f.terms_.push_back(std::move(t));
	}
	return f;
}

// Learns the thread's process before testing the terms, so even a dropped event updates the map
// and a pid term already sees the new entry. Feed it every event in capture order, or pid terms
// work from missing or stale entries. All terms must pass; a filter without terms keeps
// everything.
bool EventFilter::keep(const DecodedEvent& ev)
{
	// Process-start events name their own thread's process.
	const Param* tid = ev.find("tid");
	const Param* pid = ev.find("pid");
	if (tid && pid && std::holds_alternative<int64_t>(tid->value) && std::holds_alternative<int64_t>(pid->value) &&
	    std::get<int64_t>(tid->value) == ev.tid)
		process_of_[ev.tid] = std::get<int64_t>(pid->value);
	for (const Term& t : terms_)
		if (!passes(t, ev))
			return false;
	return true;
}

bool EventFilter::passes(const Term& t, const DecodedEvent& ev) const
{
	// Inverts the result for '!=' only; globs on event names and parameters return before using
	// it.
	auto compare = [&](bool equal) { return t.op == Op::ne ? !equal : equal; };
	switch (t.key) {
	case Key::event: {
		std::string name = ev.row ? ev.row->name : "";
		return t.op == Op::glob ? glob(t.text, name) : compare(name == t.text);
	}
	case Key::category: {
		uint32_t cat = ev.row ? ev.row->category : 0;
		// A source matches if its bit is set among others, while a class must equal the whole
		// masked value.
		bool is = (t.category & CAT_SOURCE_MASK) ? (cat & t.category) != 0 : (cat & CAT_CLASS_MASK) == t.category;
		return compare(is);
	}
	case Key::tid:
		return compare(ev.tid == t.number);
	case Key::pid: {
		auto it = process_of_.find(ev.tid);
		// A thread with no learned process counts as its own process, which on Linux is true of a
		// main thread.
		return compare((it == process_of_.end() ? ev.tid : it->second) == t.number);
	}
	case Key::param:
		break;
	}
	const Param* p = ev.find(t.name);
	// An event without the parameter is dropped even for '!=': "fd!=3" keeps only events that have
	// an fd.
	if (!p)
		return false;
	if (const int64_t* v = std::get_if<int64_t>(&p->value)) {
		if (t.op == Op::glob)
			return glob(t.text, std::to_string(*v));
		// A term such as "abc", allowed because the name is text elsewhere, fails on a numeric
		// value even with '!='.
		return t.is_number && compare(*v == t.number);
	}
	if (const uint64_t* v = std::get_if<uint64_t>(&p->value)) {
		if (t.op == Op::glob)
			return glob(t.text, std::to_string(*v));
		// The cast undoes the wrap made in parsing: 18446744073709551615 is stored as -1 and
		// compares here as the full unsigned value again.
		return t.is_number && compare(*v == uint64_t(t.number));
	}
	std::string text;
	if (const Text* s = std::get_if<Text>(&p->value))
		text = s->bytes;
	else if (const Bytes* b = std::get_if<Bytes>(&p->value))
		text.assign(b->bytes.begin(), b->bytes.end());
	else
		return false;
	// Only texts and byte payloads get this far; empty, invalid and structured values have already
	// failed the term, whatever its operator.
	return t.op == Op::glob ? glob(t.text, text) : compare(text == t.text);
}

} // namespace ovrix
