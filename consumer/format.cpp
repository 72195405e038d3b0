/*
 * Turns a decoded event into one line of text or one JSON object. format_text and format_json walk
 * the event's parameters in order and hand each to param_text or param_json, which dispatch on the
 * alternative the value holds. On the text side numbers go through number_param_text, where the
 * parameter's schema entry picks the base and the names; the JSON side prints plain numbers and
 * builds strings and objects with json_quote and JsonObject. The functions keep no state between
 * calls, and a value that did not decode becomes part of the output instead of failing the call.
 */
#include "consumer/format.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "schema/vocabularies.h"

namespace ovrix {

namespace {

// Linux's AT_FDCWD, given in place of a directory descriptor to mean the current directory.
constexpr int64_t kAtFdcwd = -100;

std::string hex(uint64_t v)
{
	// Room for 0x, 16 digits and the terminator, 19 bytes at most.
	char buf[24];
	std::snprintf(buf, sizeof(buf), "0x%" PRIx64, v);
	return buf;
}

// A number by its print format.
std::string number_text(uint32_t fmt, const Value& v)
{
	char buf[32];
	if (const int64_t* s = std::get_if<int64_t>(&v)) {
		// Negative hex prints as sign and magnitude: -16 gives -0x10. Subtracting in unsigned
		// arithmetic also works for the lowest int64_t, whose signed negation would overflow.
		if (fmt == FMT_HEX)
			return *s < 0 ? std::string("-").append(hex(0 - uint64_t(*s))) : hex(uint64_t(*s));
		// Only positive values take the leading 0: 420 gives 0644, zero stays 0, and a negative
		// number falls through to decimal.
		if (fmt == FMT_OCT && *s > 0) {
			std::snprintf(buf, sizeof(buf), "0%" PRIo64, uint64_t(*s));
			return buf;
		}
		return std::to_string(*s);
	}
	// The value must hold one of the two integer types, since std::get throws on any other
	// alternative.
	uint64_t u = std::get<uint64_t>(v);
	if (fmt == FMT_HEX)
		return hex(u);
	if (fmt == FMT_OCT && u != 0) {
		std::snprintf(buf, sizeof(buf), "0%" PRIo64, u);
		return buf;
	}
	return std::to_string(u);
}

// Fixed ASCII bounds, unlike isprint, do not depend on the locale; DEL and bytes from 0x80 up are
// excluded.
bool printable(unsigned char c) { return c >= 0x20 && c < 0x7f; }

// C-style quoted text: "GET /\r\n".
std::string quoted(std::string_view bytes)
{
	std::string out = "\"";
	// Unsigned, so that byte 0xff prints as two hex digits; a signed char would be sign-extended
	// on its way to snprintf.
	for (unsigned char c : bytes) {
		switch (c) {
		case '"':
			out += "\\\"";
			continue;
		case '\\':
			out += "\\\\";
			continue;
		case '\n':
			out += "\\n";
			continue;
		case '\r':
			out += "\\r";
			continue;
		case '\t':
			out += "\\t";
			continue;
		}
		if (printable(c)) {
			out += char(c);
		} else {
			char buf[8];
			std::snprintf(buf, sizeof(buf), "\\x%02x", c);
			out += buf;
		}
	}
	return out + "\"";
}

// A string as is when that cannot be misread, quoted otherwise.
std::string text_value(std::string_view bytes)
{
	// A space would blur where the next name=value begins and an empty value would look missing,
	// so both are quoted.
	bool plain = !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](char c) {
		return printable(static_cast<unsigned char>(c)) && c != ' ' && c != '"' && c != '\\';
	});
	return plain ? std::string(bytes) : quoted(bytes);
}

std::string_view as_chars(const std::vector<uint8_t>& bytes)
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

// A fixed-width value with the names the schema and the C library give it.
std::string number_param_text(const ppm_param_info& info, const Value& v)
{
	std::string num = number_text(info.fmt, v);
	const int64_t* s = std::get_if<int64_t>(&v);
	const uint64_t* u = std::get_if<uint64_t>(&v);
	// Name tables apply to unsigned values only; when no name matches, the number stands alone
	// without parentheses.
	if (u && info.info.names && is_flags_type(info.type)) {
		std::string names = flags_text(info.info.names, *u);
		return names.empty() ? num : names + "(" + num + ")";
	}
	if (u && info.info.names && is_enum_type(info.type)) {
		const char* name = enum_name(info.info.names, *u);
		return name ? std::string(name) + "(" + num + ")" : num;
	}
	if (s && info.type == PARAM_FD && *s == kAtFdcwd)
		return "AT_FDCWD(" + num + ")";
	// Only -4095 to -1, the range Linux uses for error returns, is looked up, so a positive result
	// such as a byte count stays bare and the narrowing to int loses nothing: -2 gives -2(ENOENT).
	if (s && info.type == PARAM_ERRNO && *s < 0 && *s > -4096) {
		if (const char* name = strerrorname_np(int(-*s)))
			return num + "(" + name + ")";
	}
	// sigabbrev_np leaves out the SIG prefix, so 9 becomes 9(SIGKILL); a number it has no name for
	// stays bare.
	if (u && info.type == PARAM_SIGNAL && *u != 0) {
		if (const char* name = sigabbrev_np(int(*u)))
			return num + "(SIG" + name + ")";
	}
	return num;
}

std::string fdlist_text(const FdList& list)
{
	std::string out = "[";
	for (size_t i = 0; i < list.size(); ++i) {
		if (i)
			out += ',';
		out += std::to_string(list[i].fd) + ":";
		// A mask for which flags_text finds no name falls back to hex, so the part after the colon
		// is not left empty.
		std::string names = flags_text(poll_flags, list[i].events);
		out += names.empty() ? hex(list[i].events) : names;
	}
	return out + "]";
}

std::string sockaddr_text(const SockAddr& a)
{
	if (a.family == kFamilyUnix)
		return "unix:" + text_value(a.path);
	return endpoint_text(a.family, a.addr.data(), a.port);
}

std::string socktuple_text(const SockTuple& t)
{
	// A unix tuple has no address and port to print, so its two socket values stand in hex around
	// the arrow and the path follows.
	if (t.family == kFamilyUnix)
		return "unix:" + hex(t.src_sock) + "->" + hex(t.dst_sock) + ":" + text_value(t.path);
	return endpoint_text(t.family, t.src_addr.data(), t.src_port) + "->" +
	       endpoint_text(t.family, t.dst_addr.data(), t.dst_port);
}

// --- JSON pieces ---

// Joins "key": value pairs into an object with the ", " and ": " spacing of
// the event lines.
class JsonObject {
public:
	// `key` is raw and gets quoted here, while `json_value` is inserted verbatim and must already
	// be valid JSON. Repeated keys are not merged.
	JsonObject& add(std::string_view key, const std::string& json_value)
	{
		if (!body_.empty())
			body_ += ", ";
		body_ += json_quote(key);
		body_ += ": ";
		body_ += json_value;
		return *this;
	}
	std::string str() const { return "{" + body_ + "}"; }

private:
	std::string body_;
};

// `raw` is used only when the value is Invalid, to show the bytes that did not decode.
std::string value_json(const Value& v, std::span<const uint8_t> raw)
{
	struct Visitor {
		std::span<const uint8_t> raw;
		std::string operator()(std::monostate) const { return "null"; }
		std::string operator()(int64_t s) const { return std::to_string(s); }
		std::string operator()(uint64_t u) const { return std::to_string(u); }
		std::string operator()(const Text& t) const { return json_quote(t.bytes); }
		std::string operator()(const Bytes& b) const { return json_quote(as_chars(b.bytes)); }
		std::string operator()(const SockAddr& a) const
		{
			JsonObject o;
			o.add("family", json_quote(family_name(a.family)));
			if (a.family == kFamilyUnix)
				o.add("path", json_quote(a.path));
			else
				o.add("addr", json_quote(endpoint_text(a.family, a.addr.data(), a.port)));
			return o.str();
		}
		std::string operator()(const SockTuple& t) const
		{
			JsonObject o;
			o.add("family", json_quote(family_name(t.family)));
			if (t.family == kFamilyUnix) {
				o.add("src", json_quote(hex(t.src_sock)));
				o.add("dst", json_quote(hex(t.dst_sock)));
				o.add("path", json_quote(t.path));
			} else {
				o.add("src", json_quote(endpoint_text(t.family, t.src_addr.data(), t.src_port)));
				o.add("dst", json_quote(endpoint_text(t.family, t.dst_addr.data(), t.dst_port)));
			}
			return o.str();
		}
		std::string operator()(const FdList& list) const
		{
			std::string out = "[";
			for (size_t i = 0; i < list.size(); ++i) {
				if (i)
					out += ", ";
				out += JsonObject()
					   .add("fd", std::to_string(list[i].fd))
					   .add("events", std::to_string(list[i].events))
					   .str();
			}
			return out + "]";
		}
		std::string operator()(const Invalid& bad) const
		{
			std::string_view bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
			return JsonObject().add("invalid", json_quote(bad.reason)).add("bytes", json_quote(bytes)).str();
		}
	};
	return std::visit(Visitor{raw}, v);
}

} // namespace

// --- names ---

std::string flags_text(const name_value_pair* names, uint64_t value)
{
	if (!names)
		return {};
	// Zero has no bits for the loop below to match, so it is looked up as a whole value.
	if (value == 0) {
		const char* zero = enum_name(names, 0);
		return zero ? zero : "";
	}
	// Rows that name more bits first (O_RDWR before O_WRONLY), table order
	// among equals.
	std::vector<const name_value_pair*> rows;
	// The table ends at the row with a null name. A zero row is left out because it would match
	// every value below.
	for (const name_value_pair* row = names; row->name; ++row)
		if (row->value != 0)
			rows.push_back(row);
	std::stable_sort(rows.begin(), rows.end(), [](const name_value_pair* a, const name_value_pair* b) {
		return std::popcount(a->value) > std::popcount(b->value);
	});
	std::string out;
	uint64_t rest = value;
	for (const name_value_pair* row : rows) {
		// A row counts only while all its bits are unclaimed. With rows A=1, B=2, AB=3 and value
		// 7, AB is taken first and leaves 4; A and B then no longer match, and the result is
		// AB|0x4.
		if ((rest & row->value) != row->value)
			continue;
		rest &= ~uint64_t(row->value);
		if (!out.empty())
			out += '|';
		out += row->name;
	}
	// Bits are set but none has a name: the empty result lets the caller print the number in its
	// own format.
	if (out.empty())
		return {};
	if (rest)
		out.append("|").append(hex(rest));
	return out;
}

const char* enum_name(const name_value_pair* names, uint64_t value)
{
	if (!names)
		return nullptr;
	// The first matching row wins when several share a value.
	for (const name_value_pair* row = names; row->name; ++row)
		if (row->value == value)
			return row->name;
	return nullptr;
}

// `addr` must point to 4 bytes for inet and 16 for inet6; for another family it is not read. The
// port is printed as given, so it must be in host order.
std::string endpoint_text(uint8_t family, const uint8_t* addr, uint16_t port)
{
	char buf[INET6_ADDRSTRLEN] = {};
	if (family == kFamilyInet) {
		inet_ntop(AF_INET, addr, buf, sizeof(buf));
		return std::string(buf) + ":" + std::to_string(port);
	}
	if (family == kFamilyInet6) {
		inet_ntop(AF_INET6, addr, buf, sizeof(buf));
		return std::string("[").append(buf).append("]:").append(std::to_string(port));
	}
	return std::string("?:").append(std::to_string(port));
}

// --- text ---

std::string timestamp_text(uint64_t ts)
{
	char buf[32];
	// Padding to nine digits keeps the leading zeros of the nanoseconds: 5000000042 gives
	// 5.000000042.
	std::snprintf(buf, sizeof(buf), "%" PRIu64 ".%09" PRIu64, ts / 1000000000, ts % 1000000000);
	return buf;
}

std::string param_text(const Param& p)
{
	struct Visitor {
		const Param& p;
		std::string operator()(std::monostate) const { return "(null)"; }
		std::string operator()(int64_t) const { return number(); }
		std::string operator()(uint64_t) const { return number(); }
		std::string operator()(const Text& t) const { return text_value(t.bytes); }
		std::string operator()(const Bytes& b) const { return quoted(as_chars(b.bytes)); }
		std::string operator()(const SockAddr& a) const { return sockaddr_text(a); }
		std::string operator()(const SockTuple& t) const { return socktuple_text(t); }
		std::string operator()(const FdList& list) const { return fdlist_text(list); }
		std::string operator()(const Invalid& bad) const { return "<invalid: " + bad.reason + ">"; }
		std::string number() const
		{
			// Without a schema entry there is no format or name table to apply, so the number
			// prints in plain decimal.
			return p.value_info ? number_param_text(*p.value_info, p.value) : number_text(FMT_DEC, p.value);
		}
	};
	return std::visit(Visitor{p}, p.value);
}

std::string format_text(unsigned cpu, const DecodedEvent& ev)
{
	std::string line = timestamp_text(ev.ts) + " cpu" + std::to_string(cpu) + " tid " + std::to_string(ev.tid) + " ";
	// An event without a schema row has no name to print, so its number stands in, as in type307.
	line += ev.row ? ev.name() : "type" + std::to_string(ev.type);
	line += ev.is_exit() ? " <" : " >";
	for (const Param& p : ev.params) {
		line += ' ';
		line += p.name();
		line += '=';
		line += param_text(p);
	}
	// The error comes last, after whatever parameters the event holds.
	if (!ev.error.empty())
		line += " <error: " + ev.error + ">";
	return line;
}

// --- JSON ---

std::string json_quote(std::string_view bytes)
{
	std::string out = "\"";
	for (unsigned char c : bytes) {
		if (c == '"' || c == '\\') {
			out += '\\';
			out += char(c);
		} else if (printable(c)) {
			out += char(c);
		} else {
			char buf[8];
			std::snprintf(buf, sizeof(buf), "\\u%04x", unsigned(c));
			out += buf;
		}
	}
	return out + "\"";
}

std::string param_json(const Param& p)
{
	// A negative variant marks a parameter that is not dynamic, so its value is written without
	// the wrapper.
	if (p.variant < 0)
		return value_json(p.value, p.raw);
	// The first raw byte of a dynamic parameter is not part of the value, so it is left out of the
	// bytes shown for an invalid one. The empty check is needed because subspan(1) on an empty
	// span is undefined.
	std::span<const uint8_t> value_raw = p.raw.empty() ? p.raw : p.raw.subspan(1);
	return JsonObject().add("variant", std::to_string(p.variant)).add("value", value_json(p.value, value_raw)).str();
}

std::string format_json(unsigned cpu, const DecodedEvent& ev)
{
	JsonObject params;
	for (const Param& p : ev.params)
		params.add(p.name(), param_json(p));
	JsonObject o;
	o.add("cpu", std::to_string(cpu))
		.add("ts", std::to_string(ev.ts))
		.add("tid", std::to_string(ev.tid))
		.add("type", std::to_string(ev.type))
		.add("name", ev.row ? json_quote(ev.name()) : "null")
		.add("dir", ev.is_exit() ? "\"exit\"" : "\"enter\"")
		.add("params", params.str());
	// The key is present only when there is an error, so readers must treat it as optional.
	if (!ev.error.empty())
		o.add("error", json_quote(ev.error));
	return o.str();
}

} // namespace ovrix
