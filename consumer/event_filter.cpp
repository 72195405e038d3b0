// Event filters: parsed against the schema's names, types and vocabularies,
// applied to decoded events.
#include "consumer/event_filter.h"

#include <algorithm>
#include <csignal>
#include <cstring>

#include "consumer/category_names.h"
#include "consumer/glob_pattern.h"
#include "consumer/nearest_name.h"

namespace ovrix {

namespace {

constexpr int64_t kAtFdcwd = -100;
constexpr int kLastErrno = 4095;

// Parameters that hold a list of strings, each ended by a NUL byte.
constexpr std::string_view kListParams[] = {"args", "env", "cgroups"};

struct Operator {
	std::string_view text;
	bool numbers_only; // <, <=, >, >=
};
// Longest first, so that "<=" is not read as "<".
constexpr Operator kOperators[] = {
	{"!=", false}, {"!~", false}, {"<=", true}, {">=", true}, {"=", false}, {"~", false}, {"<", true}, {">", true},
};
constexpr std::string_view kOperatorChars = "!~=<>";
constexpr const char* kGrammar = "write NAME=VALUE, NAME!=VALUE, NAME<VALUE (<, <=, >, >=), NAME~GLOB or NAME!~GLOB";

// What the parameters of one name can hold, over every event that has one.
struct ParamKinds {
	bool found = false;
	bool signed_number = false;
	bool unsigned_number = false;
	bool text = false; // a string, path or byte payload
	bool flags = false;
	bool enums = false;
	bool signal = false;
	bool fd = false;
	std::vector<const name_value_pair*> vocabularies;

	bool number() const { return signed_number || unsigned_number; }
};

bool is_flags_type(uint32_t type)
{
	return type == PARAM_FLAGS8 || type == PARAM_FLAGS16 || type == PARAM_FLAGS32 || type == PARAM_MODE;
}

bool is_enum_type(uint32_t type) { return type == PARAM_ENUM8 || type == PARAM_ENUM16 || type == PARAM_ENUM32; }

void add_kind(ParamKinds& k, const ppm_param_info& p)
{
	if (fixed_width(p.type)) {
		(is_signed_type(p.type) ? k.signed_number : k.unsigned_number) = true;
		k.flags |= is_flags_type(p.type);
		k.enums |= is_enum_type(p.type);
		k.signal |= p.type == PARAM_SIGNAL;
		k.fd |= p.type == PARAM_FD;
		if ((is_flags_type(p.type) || is_enum_type(p.type)) && p.info.names) {
			bool known = false;
			for (const name_value_pair* v : k.vocabularies)
				known |= v == p.info.names;
			if (!known)
				k.vocabularies.push_back(p.info.names);
		}
	} else if (p.type == PARAM_STRING || p.type == PARAM_PATH || p.type == PARAM_RELPATH || p.type == PARAM_BYTES) {
		k.text = true;
	}
}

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
					add_kind(k, p.info.variants[v]);
			} else {
				add_kind(k, p);
			}
		}
	}
	return k;
}

bool is_list_param(std::string_view name)
{
	for (std::string_view l : kListParams)
		if (l == name)
			return true;
	return false;
}

std::vector<std::string> sorted_unique(std::vector<std::string> names)
{
	std::sort(names.begin(), names.end());
	names.erase(std::unique(names.begin(), names.end()), names.end());
	return names;
}

// The names of the events, each once.
const std::vector<std::string>& event_names()
{
	static const std::vector<std::string> names = [] {
		std::vector<std::string> all;
		for (const ppm_event_row& row : g_event_info)
			all.push_back(row.name);
		return sorted_unique(std::move(all));
	}();
	return names;
}

bool known_event_name(const std::string& name)
{
	for (const ppm_event_row& row : g_event_info)
		if (name == row.name)
			return true;
	return false;
}

// Every name a filter may start with, each once: the keys first, so that
// they win over parameters as near.
const std::vector<std::string>& filter_names()
{
	static const std::vector<std::string> names = [] {
		std::vector<std::string> params;
		for (const ppm_event_row& row : g_event_info)
			for (uint32_t i = 0; i < row.nparams && i < PPM_MAX_EVENT_PARAMS; ++i)
				params.push_back(row.params[i].name);
		std::vector<std::string> all = {"event", "category", "tid", "pid"};
		for (std::string& p : sorted_unique(std::move(params)))
			all.push_back(std::move(p));
		return all;
	}();
	return names;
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

// The number of an errno name ("ENOENT": 2), or 0.
int errno_named(const std::string& name)
{
	if (name.size() < 2 || name[0] != 'E')
		return 0;
	for (int e = 1; e <= kLastErrno; ++e)
		if (const char* n = strerrorname_np(e); n && name == n)
			return e;
	return 0;
}

// The number of a signal name ("SIGKILL": 9), or 0.
int signal_named(const std::string& name)
{
	if (name.size() < 4 || name.compare(0, 3, "SIG") != 0)
		return 0;
	for (int s = 1; s < NSIG; ++s)
		if (const char* n = sigabbrev_np(s); n && name.compare(3, std::string::npos, n) == 0)
			return s;
	return 0;
}

const name_value_pair* vocabulary_row(const name_value_pair* names, std::string_view name)
{
	for (const name_value_pair* row = names; row && row->name; ++row)
		if (name == row->name)
			return row;
	return nullptr;
}

std::vector<std::string> split_symbols(const std::string& text)
{
	std::vector<std::string> out;
	size_t start = 0;
	for (;;) {
		size_t bar = text.find('|', start);
		out.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
		if (bar == std::string::npos)
			return out;
		start = bar + 1;
	}
}

// Text that can only be meant as names of values: O_CREAT, AF_INET|AF_UNIX.
bool looks_like_symbols(const std::string& text)
{
	if (text.empty() || !(text[0] >= 'A' && text[0] <= 'Z'))
		return false;
	for (char c : text)
		if (!(c == '_' || c == '|' || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
			return false;
	return true;
}

} // namespace

std::optional<EventFilter> EventFilter::parse(const std::vector<std::string>& expressions, std::string* why)
{
	EventFilter f;
	for (const std::string& e : expressions) {
		auto refuse = [&](const std::string& what) {
			if (why)
				*why = "filter '" + e + "': " + what;
			return std::nullopt;
		};
		size_t at = e.find_first_of(kOperatorChars);
		if (at == std::string::npos)
			return refuse(std::string("no operator: ") + kGrammar);
		Term t{};
		const Operator* op = nullptr;
		for (const Operator& o : kOperators)
			if (e.compare(at, o.text.size(), o.text) == 0) {
				op = &o;
				break;
			}
		if (!op)
			return refuse(std::string("'") + e[at] + "' must be followed by '=' or '~': " + kGrammar);
		static constexpr Op kOps[] = {Op::ne, Op::not_glob, Op::le, Op::ge, Op::eq, Op::glob, Op::lt, Op::gt};
		t.op = kOps[op - kOperators];
		t.name = e.substr(0, at);
		t.text = e.substr(at + op->text.size());
		if (!valid_name(t.name))
			return refuse("'" + t.name + "' is not a name");
		bool is_glob = t.op == Op::glob || t.op == Op::not_glob;
		std::string quoted_operator = "'";
		quoted_operator.append(op->text).append("'");
		std::string number_problem;
		FilterNumber n;
		if (read_filter_number(t.text, &n, &number_problem) == NumberReading::number)
			t.number = n;

		if (t.name == "event") {
			t.key = Key::event;
			if (op->numbers_only)
				return refuse("an event is a name: use =, !=, ~ or !~");
			if (is_glob) {
				if (std::string bad = glob_problem(t.text); !bad.empty())
					return refuse(bad);
			} else if (!known_event_name(t.text)) {
				return refuse("no event is called '" + t.text + "'" + did_you_mean(nearest_name(t.text, event_names())));
			}
		} else if (t.name == "category") {
			t.key = Key::category;
			if (is_glob || op->numbers_only)
				return refuse("a category is one of its names, not a pattern or a number: use = or !=");
			bool named = false;
			std::vector<std::string> names;
			for (std::span<const code_name> list : {category_class_names(), category_source_names()})
				for (const code_name& c : list) {
					names.push_back(c.name);
					if (t.text == c.name) {
						t.category = c.code;
						named = true;
					}
				}
			if (!named)
				return refuse("no category is called '" + t.text + "'" + did_you_mean(nearest_name(t.text, names)));
		} else if (t.name == "tid" || t.name == "pid") {
			// tid and pid also name parameters; as filters they are the
			// event's thread and its process.
			t.key = t.name == "tid" ? Key::tid : Key::pid;
			if (!number_problem.empty())
				return refuse(number_problem);
			if (is_glob || !t.number)
				return refuse(t.name + " is a number; '" + t.text + "' is not one");
			if (!t.number->fits_signed())
				return refuse(t.name + " is a signed 64-bit number; '" + t.text + "' is above 2^63-1");
		} else {
			t.key = Key::param;
			ParamKinds k = kinds_of(t.name);
			if (!k.found)
				return refuse("unknown name '" + t.name +
				              "': not event, category, tid, pid or a parameter of any event" +
				              did_you_mean(nearest_name(t.name, filter_names())));
			if (!k.number() && !k.text)
				return refuse("the parameter " + t.name + " holds no number or text to compare");
			// A number out of every range of the name's parameters.
			if (t.number && !k.text) {
				if (!t.number->fits_signed() && !k.unsigned_number)
					return refuse("the parameter " + t.name + " holds signed 64-bit numbers; '" + t.text +
					              "' is above 2^63-1");
				if (t.number->negative && !k.signed_number)
					return refuse("the parameter " + t.name + " holds unsigned numbers; '" + t.text +
					              "' is below 0");
			}
			if (!number_problem.empty() && !k.text)
				return refuse(number_problem);
			// Names that stand for numbers, then names of vocabulary values.
			if (!t.number && k.number() && looks_like_symbols(t.text)) {
				if (int err = k.signed_number ? errno_named(t.text) : 0)
					t.number = FilterNumber{true, uint64_t(err)};
				else if (int sig = k.signal ? signal_named(t.text) : 0)
					t.number = FilterNumber{false, uint64_t(sig)};
				else if (k.fd && t.text == "AT_FDCWD")
					t.number = FilterNumber{true, uint64_t(-kAtFdcwd)};
				else if (!k.vocabularies.empty()) {
					std::vector<std::string> symbols = split_symbols(t.text);
					for (const std::string& s : symbols) {
						bool known = false;
						std::vector<std::string> all;
						for (const name_value_pair* v : k.vocabularies) {
							known |= vocabulary_row(v, s) != nullptr;
							for (const name_value_pair* row = v; row->name; ++row)
								all.push_back(row->name);
						}
						if (!known && !k.text)
							return refuse("'" + s + "' names no value of the parameter " + t.name +
							              did_you_mean(nearest_name(s, all)));
						if (!known)
							symbols.clear();
					}
					t.symbols = std::move(symbols);
				}
			}
			bool numeric = t.number || !t.symbols.empty();
			if (op->numbers_only && !k.number())
				return refuse(quoted_operator + " compares numbers; the parameter " + t.name +
				              " holds texts");
			if (op->numbers_only && !t.number)
				return refuse(quoted_operator + " compares numbers; '" + t.text +
				              "' is not one (nor an errno name)");
			if (is_glob && !k.text && !k.flags && !k.enums)
				return refuse("the parameter " + t.name + " holds numbers; '~' matches texts");
			if (is_glob && !k.text && !numeric)
				return refuse("the parameter " + t.name + " holds flags or enumerations; '" + t.text +
				              "' names none of their values");
			if (!numeric && !k.text) {
				std::string also;
				if (k.signed_number)
					also = ", nor an errno name";
				if (!k.vocabularies.empty())
					also += ", nor names of its values (" + t.name + "~NAME)";
				return refuse("the parameter " + t.name + " holds numbers; '" + t.text + "' is not one" + also);
			}
			if (is_glob && k.text && !numeric)
				if (std::string bad = glob_problem(t.text); !bad.empty())
					return refuse(bad);
		}
		f.terms_.push_back(std::move(t));
	}
	return f;
}

std::vector<EventFilter::NamedTask> EventFilter::named_tasks() const
{
	std::vector<NamedTask> out;
	for (const Term& t : terms_)
		if ((t.key == Key::tid || t.key == Key::pid) && t.op == Op::eq && t.number)
			out.push_back({t.key == Key::pid, t.number->negative ? int64_t(0 - t.number->magnitude)
			                                                     : int64_t(t.number->magnitude)});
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
	for (const Term& t : terms_)
		if (!passes(t, ev))
			return false;
	return true;
}

bool EventFilter::ordered(Op op, int order)
{
	switch (op) {
	case Op::eq:
		return order == 0;
	case Op::ne:
		return order != 0;
	case Op::lt:
		return order < 0;
	case Op::le:
		return order <= 0;
	case Op::gt:
		return order > 0;
	case Op::ge:
		return order >= 0;
	case Op::glob:
	case Op::not_glob:
		break;
	}
	return false;
}

bool EventFilter::passes_number(const Term& t, const Param& p)
{
	bool negate = t.op == Op::not_glob;
	bool glob = t.op == Op::glob || negate;
	if (const int64_t* v = std::get_if<int64_t>(&p.value)) {
		if (t.number)
			return !glob && ordered(t.op, compare_to(*v, *t.number));
		return glob && t.symbols.empty() && glob_matches(t.text, std::to_string(*v)) != negate;
	}
	const uint64_t* v = std::get_if<uint64_t>(&p.value);
	if (!v)
		return false;
	const ppm_param_info* info = p.value_info;
	bool flags = info && is_flags_type(info->type);
	bool enums = info && is_enum_type(info->type);
	if (!t.symbols.empty()) {
		if (!info || !(flags || enums))
			return false;
		uint64_t mask = 0;
		bool one_of = false;
		for (const std::string& s : t.symbols) {
			const name_value_pair* row = vocabulary_row(info->info.names, s);
			if (!row)
				return false; // this event's vocabulary lacks the name
			mask |= row->value;
			one_of |= *v == row->value;
		}
		if (glob)
			return (flags ? (*v & mask) == mask : one_of) != negate;
		if (enums && t.symbols.size() > 1)
			return false; // an enumeration is one value
		return t.op == Op::eq ? *v == mask : t.op == Op::ne && *v != mask;
	}
	if (t.number) {
		if (glob)
			return flags && !t.number->negative && ((*v & t.number->magnitude) == t.number->magnitude) != negate;
		return ordered(t.op, compare_to(*v, *t.number));
	}
	return glob && glob_matches(t.text, std::to_string(*v)) != negate;
}

bool EventFilter::passes_text(const Term& t, const Param& p, std::string_view text)
{
	if (t.op != Op::eq && t.op != Op::ne && t.op != Op::glob && t.op != Op::not_glob)
		return false;
	bool negate = t.op == Op::ne || t.op == Op::not_glob;
	bool glob = t.op == Op::glob || t.op == Op::not_glob;
	auto matches = [&](std::string_view item) {
		return glob ? glob_matches(t.text, std::string(item)) : item == t.text;
	};
	if (!is_list_param(p.name()))
		return matches(text) != negate;
	// Items end with a NUL; the last may lack it.
	bool any = false;
	size_t start = 0;
	while (start < text.size() && !any) {
		size_t end = text.find('\0', start);
		if (end == std::string_view::npos)
			end = text.size();
		any = matches(text.substr(start, end - start));
		start = end + 1;
	}
	return any != negate;
}

bool EventFilter::passes(const Term& t, const DecodedEvent& ev) const
{
	switch (t.key) {
	case Key::event: {
		std::string name = ev.row ? ev.row->name : "";
		if (t.op == Op::glob || t.op == Op::not_glob)
			return glob_matches(t.text, name) != (t.op == Op::not_glob);
		return (name == t.text) != (t.op == Op::ne);
	}
	case Key::category: {
		uint32_t cat = ev.row ? ev.row->category : 0;
		bool is = (t.category & CAT_SOURCE_MASK) ? (cat & t.category) != 0 : (cat & CAT_CLASS_MASK) == t.category;
		return is != (t.op == Op::ne);
	}
	case Key::tid:
		return ordered(t.op, compare_to(ev.tid, *t.number));
	case Key::pid: {
		auto it = process_of_.find(ev.tid);
		return ordered(t.op, compare_to(it == process_of_.end() ? ev.tid : it->second, *t.number));
	}
	case Key::param:
		break;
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
