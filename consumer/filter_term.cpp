// Filter expressions read one by one: the operator, then the value checked
// against what the named thing can hold, one function per kind of name.
#include "consumer/filter_term.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <span>

#include "consumer/category_names.h"
#include "consumer/decode.h"
#include "consumer/glob_pattern.h"
#include "consumer/nearest_name.h"
#include "consumer/syscall_names.h"

namespace ovrix {

namespace {

// Turns one expression such as `res<0` into a FilterTerm that the event filter can apply without
// checking it again. parse_filter_term splits the text at its operator, tries the value as a
// number, then hands the half-filled term to the check for its kind of name. Those checks use the
// event schema to decide what the name can hold, and may replace a symbolic value by a number or a
// list of symbols. Throughout, an empty string means success and any other string is the message
// for the person who typed the filter.
constexpr int64_t kAtFdcwd = -100;
constexpr int kLastErrno = 4095;

struct Operator {
	std::string_view text;
	FilterOp op;
	bool numbers_only; // <, <=, >, >=
};
// Longest first, so that "<=" is not read as "<".
constexpr Operator kOperators[] = {
	{"!=", FilterOp::ne, false}, {"!~", FilterOp::not_glob, false}, {"<=", FilterOp::le, true},
	{">=", FilterOp::ge, true},  {"=", FilterOp::eq, false},        {"~", FilterOp::glob, false},
	{"<", FilterOp::lt, true},   {">", FilterOp::gt, true},
};
// Every character that can begin an operator. '!' is here although it is no operator alone, so
// that `fd!3` gets a message about the '!' rather than "no operator".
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
	// The distinct name tables of the flag and enumeration types, never null, so they can be
	// walked without a check.
	std::vector<const name_value_pair*> vocabularies;

	bool number() const { return signed_number || unsigned_number; }
};

// Adds one type to what is already known of the name; nothing is ever cleared. A type that fits
// neither branch leaves the kinds as they were, and check_param then refuses the name if no other
// event adds a number or a text.
void add_kind(ParamKinds& k, const ppm_param_info& p)
{
	if (fixed_width(p.type)) {
		(is_signed_type(p.type) ? k.signed_number : k.unsigned_number) = true;
		k.flags |= is_flags_type(p.type);
		k.enums |= is_enum_type(p.type);
		k.signal |= p.type == PARAM_SIGNAL;
		k.fd |= p.type == PARAM_FD;
		if ((is_flags_type(p.type) || is_enum_type(p.type)) && p.info.names &&
		    std::find(k.vocabularies.begin(), k.vocabularies.end(), p.info.names) == k.vocabularies.end())
			k.vocabularies.push_back(p.info.names);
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
			// A dynamic parameter takes its type from one of its variants, so the name can hold
			// whatever any of them holds.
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

std::vector<std::string> sorted_unique(std::vector<std::string> names)
{
	std::sort(names.begin(), names.end());
	names.erase(std::unique(names.begin(), names.end()), names.end());
	return names;
}

// The names of the events and of both machines' system calls (those the
// generic event records are named by their calls), each once.
const std::vector<std::string>& event_names()
{
	// Built on the first call and kept, since both the exact lookup and the suggestions in
	// check_event need the whole list.
	static const std::vector<std::string> names = [] {
		std::vector<std::string> all;
		for (const ppm_event_row& row : g_event_info)
			all.push_back(row.name);
		for (machine m : {machine::aarch64, machine::x86_64})
			for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr)
				if (std::string_view n = syscall_name(m, nr); !n.empty())
					all.emplace_back(n);
		return sorted_unique(std::move(all));
	}();
	return names;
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
	// Spelled-out ASCII ranges do not depend on the locale. Spaces fail too: `fd =3` gives the
	// name "fd ", which is refused.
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
	// strerrorname_np returns null for numbers without a name, so gaps in the range are skipped.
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
	// sigabbrev_np gives the name without its prefix ("KILL"), hence the comparison from the
	// fourth character on. It returns null for real-time signals, so those have to be given as
	// numbers.
	for (int s = 1; s < NSIG; ++s)
		if (const char* n = sigabbrev_np(s); n && name.compare(3, std::string::npos, n) == 0)
			return s;
	return 0;
}

bool in_vocabulary(const name_value_pair* names, std::string_view name)
{
	for (const name_value_pair* row = names; row && row->name; ++row)
		if (name == row->name)
			return true;
	return false;
}

// Splits at each '|' and keeps empty pieces: "A||B" gives "A", "" and "B". The empty one is then
// looked up like any other name instead of being dropped silently.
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

bool is_glob(FilterOp op) { return op == FilterOp::glob || op == FilterOp::not_glob; }

std::string check_event(FilterTerm& t, const Operator& op)
{
	t.key = FilterKey::event;
	if (op.numbers_only)
		return "an event is a name: use =, !=, ~ or !~";
	// A pattern is checked for its syntax only; it may match no event at all. An exact name has to
	// exist, so that a typing error does not give an empty output.
	if (is_glob(t.op))
		return glob_problem(t.text);
	if (std::find(event_names().begin(), event_names().end(), t.text) == event_names().end())
		return "no event is called '" + t.text + "', nor any system call" +
		       did_you_mean(nearest_name(t.text, event_names()));
	return {};
}

std::string check_category(FilterTerm& t, const Operator& op)
{
	t.key = FilterKey::category;
	if (is_glob(t.op) || op.numbers_only)
		return "a category is one of its names, not a pattern or a number: use = or !=";
	// Collected during the search, so that a failed search has the full list to suggest from.
	std::vector<std::string> names;
	for (std::span<const code_name> list : {category_class_names(), category_source_names()})
		for (const code_name& c : list) {
			names.push_back(c.name);
			if (t.text == c.name) {
				t.category = c.code;
				return {};
			}
		}
	return "no category is called '" + t.text + "'" + did_you_mean(nearest_name(t.text, names));
}

// tid and pid also name parameters; as filters they are the event's thread
// and its process.
std::string check_task(FilterTerm& t, const std::string& number_problem)
{
	t.key = t.name == "tid" ? FilterKey::tid : FilterKey::pid;
	// Comes before the test for a missing number, because 010 also leaves t.number unset and
	// deserves its own message about the leading zero.
	if (!number_problem.empty())
		return number_problem;
	if (is_glob(t.op) || !t.number)
		return t.name + " is a number; '" + t.text + "' is not one";
	if (!t.number->fits_signed())
		return t.name + " is a signed 64-bit number; '" + t.text + "' is above 2^63-1";
	// From here t.number is set, which EventFilter::passes relies on when it dereferences it for
	// tid and pid.
	return {};
}

// The value read as names that stand for numbers (errno and signal names,
// AT_FDCWD) or as names of flag or enumeration values, where the
// parameter's kinds take them.
std::string read_names(FilterTerm& t, const ParamKinds& k)
{
	if (t.number || !k.number() || !looks_like_symbols(t.text))
		return {};
	// Calls return errors negated, so `res=ENOENT` becomes sign negative, magnitude 2, that is -2.
	// A signal name below stays positive: SIGKILL is 9.
	if (int err = k.signed_number ? errno_named(t.text) : 0) {
		t.number = FilterNumber{true, uint64_t(err)};
		return {};
	}
	if (int sig = k.signal ? signal_named(t.text) : 0) {
		t.number = FilterNumber{false, uint64_t(sig)};
		return {};
	}
	if (k.fd && t.text == "AT_FDCWD") {
		t.number = FilterNumber{true, uint64_t(-kAtFdcwd)};
		return {};
	}
	if (k.vocabularies.empty())
		return {};
	std::vector<std::string> symbols = split_symbols(t.text);
	// Each name must be in at least one vocabulary, not all in the same one. Whether a given
	// event's own vocabulary has them is decided later, when the filter is applied.
	for (const std::string& s : symbols) {
		bool known = false;
		for (const name_value_pair* v : k.vocabularies)
			known |= in_vocabulary(v, s);
		if (known)
			continue;
		if (k.text)
			return {}; // then it is a text
		std::vector<std::string> all;
		for (const name_value_pair* v : k.vocabularies)
			for (const name_value_pair* row = v; row->name; ++row)
				all.push_back(row->name);
		return "'" + s + "' names no value of the parameter " + t.name + did_you_mean(nearest_name(s, all));
	}
	// Stored only once every name is known, so a text that merely resembles names leaves t.symbols
	// empty.
	t.symbols = std::move(symbols);
	return {};
}

// The order matters: the number typed is checked against the ranges first, then names are read,
// and only then is it known whether the operator suits the value.
std::string check_param(FilterTerm& t, const Operator& op, const std::string& number_problem)
{
	t.key = FilterKey::param;
	ParamKinds k = kinds_of(t.name);
	if (!k.found)
		return "unknown name '" + t.name + "': not event, category, tid, pid or a parameter of any event" +
		       did_you_mean(nearest_name(t.name, filter_names()));
	if (!k.number() && !k.text)
		return "the parameter " + t.name + " holds no number or text to compare";
	// A number out of every range of the name's parameters.
	if (t.number && !k.text) {
		if (!t.number->fits_signed() && !k.unsigned_number)
			return "the parameter " + t.name + " holds signed 64-bit numbers; '" + t.text + "' is above 2^63-1";
		if (t.number->negative && !k.signed_number)
			return "the parameter " + t.name + " holds unsigned numbers; '" + t.text + "' is below 0";
	}
	if (!number_problem.empty() && !k.text)
		return number_problem;
	if (std::string bad = read_names(t, k); !bad.empty())
		return bad;
	bool numeric = t.number || !t.symbols.empty();
	std::string quoted_operator = "'";
	quoted_operator.append(op.text).append("'");
	if (op.numbers_only && !k.number())
		return quoted_operator + " compares numbers; the parameter " + t.name + " holds texts";
	// Symbols do not count here: `res<ENOENT` compares with -2, but flag names have no order, so
	// `flags<O_CREAT` is refused.
	if (op.numbers_only && !t.number)
		return quoted_operator + " compares numbers; '" + t.text + "' is not one (nor an errno name)";
	if (is_glob(t.op) && !k.text && !k.flags && !k.enums)
		return "the parameter " + t.name + " holds numbers; '~' matches texts";
	// `flags~0x4` and `flags~O_CREAT` get past this; `flags~foo` does not.
	if (is_glob(t.op) && !k.text && !numeric)
		return "the parameter " + t.name + " holds flags or enumerations; '" + t.text +
		       "' names none of their values";
	if (!numeric && !k.text) {
		std::string also;
		if (k.signed_number)
			also = ", nor an errno name";
		if (!k.vocabularies.empty())
			also += ", nor names of its values (" + t.name + "~NAME)";
		return "the parameter " + t.name + " holds numbers; '" + t.text + "' is not one" + also;
	}
	// Numbers and symbol names contain no glob characters, so only other texts can be broken
	// patterns.
	if (is_glob(t.op) && k.text && !numeric)
		return glob_problem(t.text);
	return {};
}

} // namespace

// PARAM_MODE counts as flags, so `~` on a mode tests bits. The event filter uses this same test
// when it applies a term, which keeps parsing and matching in agreement.
bool is_flags_type(uint32_t type)
{
	return type == PARAM_FLAGS8 || type == PARAM_FLAGS16 || type == PARAM_FLAGS32 || type == PARAM_MODE;
}

bool is_enum_type(uint32_t type) { return type == PARAM_ENUM8 || type == PARAM_ENUM16 || type == PARAM_ENUM32; }

// Takes the -1, 0 or 1 of compare_to: -2 against 0 gives -1, which passes `<`, `<=` and `!=`. Both
// glob operators give false, `!~` included, so callers handle them beforehand.
bool order_passes(FilterOp op, int order)
{
	switch (op) {
	case FilterOp::eq:
		return order == 0;
	case FilterOp::ne:
		return order != 0;
	case FilterOp::lt:
		return order < 0;
	case FilterOp::le:
		return order <= 0;
	case FilterOp::gt:
		return order > 0;
	case FilterOp::ge:
		return order >= 0;
	case FilterOp::glob:
	case FilterOp::not_glob:
		break;
	}
	return false;
}

std::string parse_filter_term(const std::string& e, FilterTerm* out)
{
	// The first operator character ends the name, so the value may contain more of them:
	// `args~*=x` is the name args, the operator `~` and the pattern `*=x`.
	size_t at = e.find_first_of(kOperatorChars);
	if (at == std::string::npos)
		return std::string("no operator: ") + kGrammar;
	const Operator* op = nullptr;
	for (const Operator& o : kOperators)
		if (e.compare(at, o.text.size(), o.text) == 0) {
			op = &o;
			break;
		}
	// Only a '!' without '=' or '~' after it gets here; the other characters are operators by
	// themselves.
	if (!op)
		return std::string("'") + e[at] + "' must be followed by '=' or '~': " + kGrammar;
	FilterTerm t;
	t.op = op->op;
	t.name = e.substr(0, at);
	t.text = e.substr(at + op->text.size());
	if (!valid_name(t.name))
		return "'" + t.name + "' is not a name";
	std::string number_problem;
	FilterNumber n;
	// A refused number is not an error yet, because a text parameter may hold just those
	// characters. The reason is passed on, and the check for the name decides.
	if (read_filter_number(t.text, &n, &number_problem) == NumberReading::number)
		t.number = n;
	std::string bad;
	if (t.name == "event")
		bad = check_event(t, *op);
	else if (t.name == "category")
		bad = check_category(t, *op);
	else if (t.name == "tid" || t.name == "pid")
		bad = check_task(t, number_problem);
	else
		bad = check_param(t, *op, number_problem);
	// On failure `*out` keeps what it held before.
	if (bad.empty())
		*out = std::move(t);
	return bad;
}

} // namespace ovrix
