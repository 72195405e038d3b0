/*
 * Turns decoded events into output, as a line of readable text or as one JSON object, by appending
 * to a string. text_line and json_line build a whole event and hand parameter values to a
 * std::visit visitor with one overload per value type. Both forms take flag names from
 * for_each_flag_name, so they name the same bits. EventPrinter holds what a stream has taught so
 * far, the first timestamp and the process names, and updates it through relative_ns before it
 * looks up the event's thread. format_text and format_json print a single event without that
 * state.
 */
#include "consumer/format.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "consumer/base64.h"
#include "consumer/json_string.h"
#include "schema/vocabularies.h"

namespace ovrix {

namespace {

constexpr int64_t kAtFdcwd = -100;

void append_hex(std::string& out, uint64_t v)
{
	// std::to_chars writes no NUL, so the length comes from r.ptr. The prefix and at most 16
	// digits fit in 24 bytes.
	char buf[24] = {'0', 'x'};
	auto r = std::to_chars(buf + 2, buf + sizeof(buf), v, 16);
	out.append(buf, size_t(r.ptr - buf));
}

std::string hex(uint64_t v)
{
	std::string out;
	append_hex(out, v);
	return out;
}

void append_octal(std::string& out, uint64_t v)
{
	// The leading 0 marks octal: 420 gives 0644. Callers keep 0 itself away, which would read 00.
	char buf[32] = {'0'};
	auto r = std::to_chars(buf + 1, buf + sizeof(buf), v, 8);
	out.append(buf, size_t(r.ptr - buf));
}

// A number by its print format.
void append_number(std::string& out, uint32_t fmt, const Value& v)
{
	// The value must hold one of the two integer types; for anything else the std::get below
	// throws.
	if (const int64_t* s = std::get_if<int64_t>(&v)) {
		if (fmt == FMT_HEX && *s < 0) {
			out += '-';
			// Negating as unsigned gives the magnitude even for INT64_MIN, where -*s would
			// overflow. So -1 prints as -0x1.
			append_hex(out, 0 - uint64_t(*s));
		} else if (fmt == FMT_HEX) {
			append_hex(out, uint64_t(*s));
		} else if (fmt == FMT_OCT && *s > 0) {
			// Zero and negative values skip octal and print in decimal.
			append_octal(out, uint64_t(*s));
		} else {
			append_decimal(out, *s);
		}
		return;
	}
	uint64_t u = std::get<uint64_t>(v);
	if (fmt == FMT_HEX)
		append_hex(out, u);
	else if (fmt == FMT_OCT && u != 0)
		append_octal(out, u);
	else
		append_decimal(out, u);
}

bool printable(unsigned char c) { return c >= 0x20 && c < 0x7f; }

// C-style quoted text: "GET /\r\n"; valid UTF-8 beyond ASCII as it is,
// other bytes as \xNN.
void append_quoted(std::string& out, std::string_view bytes)
{
	out += '"';
	for (size_t i = 0; i < bytes.size();) {
		const auto c = static_cast<unsigned char>(bytes[i]);
		// The continue statements in this switch go on with the for loop, past the checks below
		// it.
		switch (c) {
		case '"':
			out += "\\\"";
			++i;
			continue;
		case '\\':
			out += "\\\\";
			++i;
			continue;
		case '\n':
			out += "\\n";
			++i;
			continue;
		case '\r':
			out += "\\r";
			++i;
			continue;
		case '\t':
			out += "\\t";
			++i;
			continue;
		}
		if (printable(c)) {
			out += char(c);
			++i;
			continue;
		}
		// A length of 0 means no valid sequence starts here. Just this one byte is then escaped,
		// and the next byte is tried afresh: a lone 0xff becomes \xff.
		if (size_t n = c >= 0x80 ? utf8_sequence_length(bytes.substr(i)) : 0) {
			out.append(bytes.data() + i, n);
			i += n;
			continue;
		}
		constexpr char kDigits[] = "0123456789abcdef";
		const char esc[] = {'\\', 'x', kDigits[c >> 4], kDigits[c & 15]};
		out.append(esc, sizeof(esc));
		++i;
	}
	out += '"';
}

// A string as is when that cannot be misread, quoted otherwise.
void append_text_value(std::string& out, std::string_view bytes)
{
	// Spaces separate the fields of a line, so a value with a space needs quotes. An empty string
	// is quoted too, as "", or nothing would show after the '='. Bytes outside printable ASCII
	// also lead to quotes, even when they are valid UTF-8.
	bool plain = !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](char c) {
		return printable(static_cast<unsigned char>(c)) && c != ' ' && c != '"' && c != '\\';
	});
	if (plain)
		out.append(bytes);
	else
		append_quoted(out, bytes);
}

std::string_view as_chars(std::span<const uint8_t> bytes)
{
	return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

const char* family_name(uint8_t family)
{
	switch (family) {
	case kFamilyUnix:
		return "unix";
	case kFamilyInet:
		return "inet";
	case kFamilyInet6:
		return "inet6";
	}
	return "unknown";
}

bool is_flags_type(uint32_t type)
{
	return type == PARAM_FLAGS8 || type == PARAM_FLAGS16 || type == PARAM_FLAGS32 || type == PARAM_MODE;
}

bool is_enum_type(uint32_t type) { return type == PARAM_ENUM8 || type == PARAM_ENUM16 || type == PARAM_ENUM32; }

// Calls `fn(name)` for the names of the bits of `value` in a flag table:
// rows that name more bits first (O_RDWR before O_WRONLY), table order among
// equals, each row only when all its bits are still unnamed. Returns the
// bits left without a name. A value of 0 gives the table's row for 0.
template <typename Fn>
uint64_t for_each_flag_name(const name_value_pair* names, uint64_t value, Fn&& fn)
{
	// The loops below could never report a row for 0, as they only take rows with at least one
	// bit. Only this branch accepts a null table, through enum_name.
	if (value == 0) {
		if (const char* zero = enum_name(names, 0))
			fn(zero);
		return 0;
	}
	// The largest number of bits in any row, where the passes below start.
	int most = 0;
	for (const name_value_pair* row = names; row->name; ++row)
		most = std::max(most, std::popcount(row->value));
	// With rows A=1, B=2 and AB=3, the value 7 first takes AB in the pass for two bits, which
	// leaves 4. A and B no longer fit in the pass for one bit, so only AB is reported and 4 is
	// returned.
	uint64_t rest = value;
	for (int bits = most; bits > 0 && rest; --bits) {
		for (const name_value_pair* row = names; row->name && rest; ++row) {
			if (std::popcount(row->value) != bits || (rest & row->value) != row->value)
				continue;
			// Widened before the complement, so that a narrower table value cannot clear the upper
			// bits of rest.
			rest &= ~uint64_t(row->value);
			fn(row->name);
		}
	}
	return rest;
}

// A fixed-width value with the names the schema and the C library give it.
void append_number_param(std::string& out, const ppm_param_info& info, const Value& v)
{
	const int64_t* s = std::get_if<int64_t>(&v);
	const uint64_t* u = std::get_if<uint64_t>(&v);
	if (u && info.info.names && is_flags_type(info.type)) {
		// The length before the names tells later whether any name was written, and so where a '|'
		// belongs. If none was, control falls through to the plain number at the end.
		size_t start = out.size();
		uint64_t rest = for_each_flag_name(info.info.names, *u, [&](const char* name) {
			if (out.size() > start)
				out += '|';
			out += name;
		});
		if (out.size() > start) {
			if (rest) {
				out += '|';
				append_hex(out, rest);
			}
			out += '(';
			// The number in parentheses is the whole value, not only its named bits.
			append_number(out, info.fmt, v);
			out += ')';
			return;
		}
	} else if (u && info.info.names && is_enum_type(info.type)) {
		if (const char* name = enum_name(info.info.names, *u)) {
			out += name;
			out += '(';
			append_number(out, info.fmt, v);
			out += ')';
			return;
		}
	} else if (s && info.type == PARAM_FD && *s == kAtFdcwd) {
		out += "AT_FDCWD(-100)";
		return;
	}
	append_number(out, info.fmt, v);
	// Linux returns errors as -4095 to -1, so other values get no name. -2 prints as -2(ENOENT).
	if (s && info.type == PARAM_ERRNO && *s < 0 && *s > -4096) {
		if (const char* name = strerrorname_np(int(-*s)))
			out.append("(").append(name).append(")");
	} else if (u && info.type == PARAM_SIGNAL && *u != 0) {
		// sigabbrev_np leaves out the prefix, giving KILL for 9, and returns null for a number it
		// does not know.
		if (const char* name = sigabbrev_np(int(*u)))
			out.append("(SIG").append(name).append(")");
	}
}

void append_fdlist_text(std::string& out, const FdList& list)
{
	out += '[';
	for (size_t i = 0; i < list.size(); ++i) {
		if (i)
			out += ',';
		append_decimal(out, list[i].fd);
		out += ':';
		size_t start = out.size();
		uint64_t rest = for_each_flag_name(poll_flags, list[i].events, [&](const char* name) {
			if (out.size() > start)
				out += '|';
			out += name;
		});
		// Without any name the full value is written in hex, so an entry with no events and no row
		// for 0 still reads like 3:0x0.
		if (out.size() == start)
			append_hex(out, list[i].events);
		else if (rest)
			out.append("|").append(hex(rest));
	}
	out += ']';
}

void append_param_text(std::string& out, const Param& p)
{
	struct Visitor {
		std::string& out;
		const Param& p;
		void operator()(std::monostate) const { out += "(null)"; }
		void operator()(int64_t) const { number(); }
		void operator()(uint64_t) const { number(); }
		void operator()(const Text& t) const { append_text_value(out, t.bytes); }
		void operator()(const Bytes& b) const
		{
			// Only lists are split into items; other byte values print as one quoted string.
			if (!p.info || !is_string_list(*p.info)) {
				append_quoted(out, as_chars(b.bytes));
				return;
			}
			out += '[';
			bool first = true;
			for (std::string_view item : string_list_items(b.bytes)) {
				if (!first)
					out += ',';
				first = false;
				append_quoted(out, item);
			}
			out += ']';
		}
		void operator()(const SockAddr& a) const
		{
			// A Unix address has a path and no port, so it does not go through endpoint_text.
			if (a.family == kFamilyUnix) {
				out += "unix:";
				append_text_value(out, a.path);
			} else {
				out += endpoint_text(a.family, a.addr.data(), a.port);
			}
		}
		void operator()(const SockTuple& t) const
		{
			if (t.family == kFamilyUnix) {
				out.append("unix:").append(hex(t.src_sock)).append("->").append(hex(t.dst_sock)).append(":");
				append_text_value(out, t.path);
			} else {
				out.append(endpoint_text(t.family, t.src_addr.data(), t.src_port))
					.append("->")
					.append(endpoint_text(t.family, t.dst_addr.data(), t.dst_port));
			}
		}
		void operator()(const FdList& list) const { append_fdlist_text(out, list); }
		void operator()(const Invalid& bad) const { out.append("<invalid: ").append(bad.reason).append(">"); }
		void number() const
		{
			// The schema entry of the value gives its names and print format. Without one the
			// number is plain decimal.
			if (p.value_info)
				append_number_param(out, *p.value_info, p.value);
			else
				append_number(out, FMT_DEC, p.value);
		}
	};
	std::visit(Visitor{out, p}, p.value);
}

// "= 3", "= -2 ENOENT (No such file or directory)": a call's result as
// strace shows it.
void append_result_text(std::string& out, const Param& res, int err)
{
	out += " = ";
	// err is the positive error number, or 0 for success. On an error the parameter itself is not
	// printed; on success it is, with the formatting of its own type.
	if (err) {
		append_decimal(out, int64_t(-err));
		const char* name = strerrorname_np(err);
		const char* text = strerrordesc_np(err);
		if (name)
			out.append(" ").append(name);
		if (text)
			out.append(" (").append(text).append(")");
		return;
	}
	append_param_text(out, res);
}

// "cat[40]", "cat[40/42]", "?[?/42]".
void append_thread_text(std::string& out, int64_t tid, const ThreadProcess* proc)
{
	// The name and the pid are checked separately, so a thread with a known name but no known pid
	// prints as cat[?/42].
	if (proc && !proc->comm.empty())
		append_text_value(out, proc->comm);
	else
		out += '?';
	out += '[';
	if (proc && proc->pid > 0) {
		append_decimal(out, proc->pid);
		if (proc->pid != tid) {
			out += '/';
			append_decimal(out, tid);
		}
	} else {
		out += "?/";
		append_decimal(out, tid);
	}
	out += ']';
}

void append_seconds(std::string& out, uint64_t ns)
{
	append_decimal(out, ns / 1000000000);
	char frac[10];
	uint64_t rest = ns % 1000000000;
	// Filled from the last digit backwards, which keeps the leading zeros: 1000123 ns gives
	// 0.001000123.
	for (int i = 8; i >= 0; --i, rest /= 10)
		frac[i] = char('0' + rest % 10);
	frac[9] = 0;
	out += '.';
	out.append(frac, 9);
}

void text_line(std::string& out, unsigned cpu, const DecodedEvent& ev, uint64_t shown_ts, const ThreadProcess* proc)
{
	append_seconds(out, shown_ts);
	out += " cpu";
	// The cast picks an overload; a plain unsigned would be ambiguous between the int64_t and
	// uint64_t versions of append_decimal.
	append_decimal(out, uint64_t(cpu));
	out += ' ';
	append_thread_text(out, ev.tid, proc);
	out += ' ';
	// An event without a schema row has no name and is shown by its number, such as type307.
	if (ev.row) {
		out += event_name(ev);
	} else {
		out += "type";
		append_decimal(out, uint64_t(ev.type));
	}
	out += ev.is_exit() ? " <" : " >";
	const Param* res = result_param(ev);
	if (res)
		append_result_text(out, *res, result_errno(ev));
	if (!is_generic_syscall(ev)) {
		for (const Param& p : ev.params) {
			// Compared by address: the result has been printed after the '=' and must not appear
			// again among the parameters.
			if (&p == res)
				continue;
			out += ' ';
			out += p.name();
			out += '=';
			append_param_text(out, p);
		}
	}
	if (!ev.error.empty())
		out.append(" <error: ").append(ev.error).append(">");
}

// --- JSON ---

// The bytes of string parameters that are not valid UTF-8, kept exactly
// for the event's "b64" object.
struct InexactStrings {
	struct Item {
		std::string_view name;
		std::span<const uint8_t> bytes;
	};
	// Items are views, not copies, so the event's bytes must stay alive until json_line has
	// written the "b64" object. A parameter adds at most one item, which is why one slot per
	// possible parameter is enough.
	Item items[PPM_MAX_EVENT_PARAMS];
	size_t count = 0;
	void add(std::string_view name, std::span<const uint8_t> bytes)
	{
		if (count < PPM_MAX_EVENT_PARAMS)
			items[count++] = {name, bytes};
	}
};

// The key is written without escaping, so it must hold nothing that JSON would escape.
void append_key(std::string& out, std::string_view key)
{
	out += '"';
	out += key;
	out += "\":";
}

// {"code":7,"names":["O_RDWR","O_CREAT"]}, with "unnamed" for bits without
// a name.
void append_flags_json(std::string& out, const name_value_pair* names, uint64_t value)
{
	out += "{\"code\":";
	append_decimal(out, value);
	out += ",\"names\":[";
	bool first = true;
	uint64_t rest = for_each_flag_name(names, value, [&](const char* name) {
		if (!first)
			out += ',';
		first = false;
		append_json_string(out, name);
	});
	out += ']';
	if (rest) {
		out += ",\"unnamed\":";
		append_decimal(out, rest);
	}
	out += '}';
}

void append_enum_json(std::string& out, const name_value_pair* names, uint64_t value)
{
	out += "{\"code\":";
	append_decimal(out, value);
	out += ",\"name\":";
	// A value missing from the table keeps its code and gets a null name.
	if (const char* name = enum_name(names, value))
		append_json_string(out, name);
	else
		out += "null";
	out += '}';
}

// raw is used only for Invalid values, whose undecoded bytes are written in base64. Strings that
// are not valid UTF-8 are noted in inexact instead.
void append_value_json(std::string& out, const Param& p, const Value& v, std::span<const uint8_t> raw,
		       InexactStrings& inexact)
{
	struct Visitor {
		std::string& out;
		const Param& p;
		std::span<const uint8_t> raw;
		InexactStrings& inexact;
		void operator()(std::monostate) const { out += "null"; }
		void operator()(int64_t s) const { append_decimal(out, s); }
		void operator()(uint64_t u) const
		{
			const ppm_param_info* info = p.value_info;
			if (info && info->info.names && is_flags_type(info->type))
				append_flags_json(out, info->info.names, u);
			else if (info && info->info.names && is_enum_type(info->type))
				append_enum_json(out, info->info.names, u);
			else
				append_decimal(out, u);
		}
		void operator()(const Text& t) const { string(t.bytes); }
		void operator()(const Bytes& b) const
		{
			if (!p.value_info || !is_string_list(*p.value_info)) {
				string(as_chars(b.bytes));
				return;
			}
			out += '[';
			bool exact = true;
			bool first = true;
			for (std::string_view item : string_list_items(b.bytes)) {
				if (!first)
					out += ',';
				first = false;
				// Written with &= so that the append runs for every item; with && the items after
				// the first inexact one would be left out.
				exact &= append_json_string(out, item);
			}
			out += ']';
			// One bad item puts the bytes of the whole list into "b64", not just its own.
			if (!exact)
				inexact.add(p.value_info->name, b.bytes);
		}
		void operator()(const SockAddr& a) const
		{
			out += "{\"family\":";
			append_json_string(out, family_name(a.family));
			if (a.family == kFamilyUnix) {
				out += ",\"path\":";
				string(a.path);
			} else {
				out += ",\"addr\":";
				append_json_string(out, endpoint_text(a.family, a.addr.data(), a.port));
			}
			out += '}';
		}
		void operator()(const SockTuple& t) const
		{
			out += "{\"family\":";
			append_json_string(out, family_name(t.family));
			if (t.family == kFamilyUnix) {
				out += ",\"src\":";
				append_json_string(out, hex(t.src_sock));
				out += ",\"dst\":";
				append_json_string(out, hex(t.dst_sock));
				out += ",\"path\":";
				string(t.path);
			} else {
				out += ",\"src\":";
				append_json_string(out, endpoint_text(t.family, t.src_addr.data(), t.src_port));
				out += ",\"dst\":";
				append_json_string(out, endpoint_text(t.family, t.dst_addr.data(), t.dst_port));
			}
			out += '}';
		}
		void operator()(const FdList& list) const
		{
			out += '[';
			for (size_t i = 0; i < list.size(); ++i) {
				if (i)
					out += ',';
				out += "{\"fd\":";
				append_decimal(out, list[i].fd);
				out += ",\"events\":";
				append_flags_json(out, poll_flags, list[i].events);
				out += '}';
			}
			out += ']';
		}
		void operator()(const Invalid& bad) const
		{
			out += "{\"invalid\":";
			append_json_string(out, bad.reason);
			out += ",\"b64\":\"";
			append_base64(out, raw);
			out += "\"}";
		}
		void string(std::string_view bytes) const
		{
			// The append is the first operand, so the string is written whether or not p.info is
			// set. strnlen keeps the read inside the name's array if no NUL ends it.
			if (!append_json_string(out, bytes) && p.info)
				inexact.add({p.info->name, strnlen(p.info->name, sizeof(p.info->name))},
					    {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
		}
	};
	std::visit(Visitor{out, p, raw, inexact}, v);
}

void append_param_json(std::string& out, const Param& p, InexactStrings& inexact)
{
	// A negative variant marks a parameter that is not dynamic; its value is written without the
	// wrapper object.
	if (p.variant < 0) {
		append_value_json(out, p, p.value, p.raw, inexact);
		return;
	}
	// The first raw byte of a dynamic parameter is not part of the value, so it is cut off here.
	// The empty case is kept apart because subspan(1) of an empty span is undefined.
	std::span<const uint8_t> value_raw = p.raw.empty() ? p.raw : p.raw.subspan(1);
	out += "{\"variant\":";
	append_decimal(out, int64_t(p.variant));
	out += ",\"value\":";
	append_value_json(out, p, p.value, value_raw, inexact);
	out += '}';
}

void json_line(std::string& out, unsigned cpu, const DecodedEvent& ev, uint64_t rel_ns, const ThreadProcess* proc)
{
	// The timestamp is a string because nanoseconds since the epoch are beyond 2^53, where readers
	// that store numbers as doubles lose digits.
	out += "{\"kind\":\"event\",\"ts\":\"";
	append_decimal(out, ev.ts);
	out += "\",\"rel_ns\":";
	append_decimal(out, rel_ns);
	out += ",\"cpu\":";
	append_decimal(out, uint64_t(cpu));
	out += ",\"pid\":";
	if (proc && proc->pid > 0)
		append_decimal(out, proc->pid);
	else
		out += "null";
	out += ",\"tid\":";
	append_decimal(out, ev.tid);
	out += ",\"comm\":";
	if (proc && !proc->comm.empty())
		append_json_string(out, proc->comm);
	else
		out += "null";
	out += ",\"type\":";
	append_decimal(out, uint64_t(ev.type));
	out += ",\"name\":";
	if (ev.row)
		append_json_string(out, event_name(ev));
	else
		out += "null";
	out += ev.is_exit() ? ",\"dir\":\"exit\"" : ",\"dir\":\"enter\"";
	// The result also stays in "params", unlike in the text line, where it appears once.
	if (std::optional<int64_t> res = result_value(ev)) {
		out += ",\"res\":";
		append_decimal(out, *res);
		if (int err = result_errno(ev)) {
			out += ",\"errno\":";
			// An error number the C library has no name for is written as a number, so "errno" can
			// be of either type.
			const char* name = strerrorname_np(err);
			if (name)
				append_json_string(out, name);
			else
				append_decimal(out, int64_t(err));
		}
	}
	out += ",\"params\":{";
	InexactStrings inexact;
	bool first = true;
	for (const Param& p : ev.params) {
		if (!first)
			out += ',';
		first = false;
		append_json_string(out, {p.info->name, strnlen(p.info->name, sizeof(p.info->name))});
		out += ':';
		append_param_json(out, p, inexact);
	}
	out += '}';
	// This must follow the loop over the parameters, which fills inexact. The key is left out when
	// every string was exact.
	if (inexact.count) {
		out += ",\"b64\":{";
		for (size_t i = 0; i < inexact.count; ++i) {
			if (i)
				out += ',';
			append_key(out, inexact.items[i].name);
			out += '"';
			append_base64(out, inexact.items[i].bytes);
			out += '"';
		}
		out += '}';
	}
	if (!ev.error.empty()) {
		out += ",\"error\":";
		append_json_string(out, ev.error);
	}
	out += '}';
}

} // namespace

// --- names ---

std::string flags_text(const name_value_pair* names, uint64_t value)
{
	// for_each_flag_name walks the table without a null check, so a missing table ends here.
	if (!names)
		return {};
	std::string out;
	uint64_t rest = for_each_flag_name(names, value, [&](const char* name) {
		if (!out.empty())
			out += '|';
		out += name;
	});
	// With a single row A=1, the value 5 gives A|0x4, while 4 gives an empty string because
	// nothing was named.
	if (!out.empty() && rest)
		out.append("|").append(hex(rest));
	return out;
}

// Tables end with a row whose name is null. If a value occurs twice, the first row wins. The
// returned pointer belongs to the table.
const char* enum_name(const name_value_pair* names, uint64_t value)
{
	if (!names)
		return nullptr;
	for (const name_value_pair* row = names; row->name; ++row)
		if (row->value == value)
			return row->name;
	return nullptr;
}

// addr must hold 4 bytes for inet and 16 for inet6; for other families it is not read. port is
// printed as it comes, so it must be in host order.
std::string endpoint_text(uint8_t family, const uint8_t* addr, uint16_t port)
{
	char buf[INET6_ADDRSTRLEN] = {};
	if (family == kFamilyInet) {
		inet_ntop(AF_INET, addr, buf, sizeof(buf));
		return std::string(buf) + ":" + std::to_string(port);
	}
	if (family == kFamilyInet6) {
		inet_ntop(AF_INET6, addr, buf, sizeof(buf));
		// The brackets keep the port apart from the colons of the address.
		return std::string("[").append(buf).append("]:").append(std::to_string(port));
	}
	return std::string("?:").append(std::to_string(port));
}

// --- the lines of a stream ---

uint64_t EventPrinter::relative_ns(const DecodedEvent& ev)
{
	// Call this once per event and before processes_.find, so that the lookup sees what the event
	// itself taught.
	if (!first_ts_)
		first_ts_ = ev.ts;
	processes_.learn(ev);
	// An event older than the first one gives 0; the unsigned subtraction would otherwise wrap to
	// a huge number.
	return ev.ts >= *first_ts_ ? ev.ts - *first_ts_ : 0;
}

void EventPrinter::append_text(std::string& out, unsigned cpu, const DecodedEvent& ev)
{
	// Needed even when absolute times are shown, because the call also records process names.
	uint64_t rel = relative_ns(ev);
	text_line(out, cpu, ev, relative_time_ ? rel : ev.ts, processes_.find(ev.tid));
	out += '\n';
}

void EventPrinter::append_json(std::string& out, unsigned cpu, const DecodedEvent& ev)
{
	// Kept as its own statement: as an argument beside processes_.find, it could be evaluated
	// after the lookup.
	uint64_t rel = relative_ns(ev);
	json_line(out, cpu, ev, rel, processes_.find(ev.tid));
	out += '\n';
}

// --- text ---

std::string timestamp_text(uint64_t ts)
{
	std::string out;
	append_seconds(out, ts);
	return out;
}

std::string param_text(const Param& p)
{
	std::string out;
	append_param_text(out, p);
	return out;
}

std::string format_text(unsigned cpu, const DecodedEvent& ev)
{
	std::string out;
	// With no process known, the thread prints as ?[?/42].
	text_line(out, cpu, ev, ev.ts, nullptr);
	return out;
}

// --- JSON ---

std::string json_quote(std::string_view bytes)
{
	std::string out;
	append_json_string(out, bytes);
	return out;
}

std::string format_json(unsigned cpu, const DecodedEvent& ev)
{
	std::string out;
	// rel_ns is always 0 here, as there is no first event to measure from.
	json_line(out, cpu, ev, 0, nullptr);
	return out;
}

} // namespace ovrix
