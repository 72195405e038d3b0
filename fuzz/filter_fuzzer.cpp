// libFuzzer harness for the event filter parser: the input is filter
// expressions, one a line, parsed as --filter takes them and, when they
// parse, applied to a fixed set of events that hold the edge values of their
// parameters (INT64_MIN, UINT64_MAX, flags, an enumeration, a signal, lists
// of strings). It traps when a refusal lacks its message, when parsing is
// not deterministic, when a number it reads does not read back the same, or
// when a glob it accepts is one that fnmatch calls an error;
// AddressSanitizer and UndefinedBehaviorSanitizer catch the rest (the
// negation of INT64_MIN among them).
#include <fnmatch.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "consumer/decode.h"
#include "consumer/event_filter.h"
#include "consumer/filter_number.h"
#include "consumer/glob_pattern.h"
#include "consumer/ring_reader.h"
#include "ovrix/event_ids.h"

namespace {

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

using Bytes = std::vector<uint8_t>;

template <typename T>
Bytes le(T v)
{
	Bytes b(sizeof(T));
	std::memcpy(b.data(), &v, sizeof(T));
	return b;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One event frame of `type` with the named parameters set and every other one
// empty, as the module lays it out: header, lengths, data.
Bytes frame(uint16_t type, int64_t tid, const std::vector<std::pair<std::string, Bytes>>& set)
{
	const ppm_event_row& row = g_event_info[type];
	std::vector<Bytes> params(row.nparams);
	for (const auto& [name, value] : set)
		for (uint32_t i = 0; i < row.nparams; ++i)
			if (name == row.params[i].name)
				params[i] = value;
	uint32_t len = EVENT_HEADER_SIZE + 2 * row.nparams;
	for (const Bytes& p : params)
		len += uint32_t(p.size());
	Bytes out;
	for (const Bytes& part : {le(uint64_t(1000)), le(tid), le(len), le(type), le(row.nparams)})
		out.insert(out.end(), part.begin(), part.end());
	for (const Bytes& p : params) {
		Bytes l = le(uint16_t(p.size()));
		out.insert(out.end(), l.begin(), l.end());
	}
	for (const Bytes& p : params)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

const std::vector<Bytes>& frames()
{
	static const std::vector<Bytes> all = {
		frame(PPME_CLONE_4_X, 41, {{"res", le(int64_t(0))}, {"tid", le(int64_t(41))}, {"pid", le(int64_t(40))}}),
		frame(PPME_WRITE_X, 41, {{"res", le(INT64_MIN)}, {"data", text("hi\nthere")}}),
		frame(PPME_WRITE_X, 50, {{"res", le(INT64_MAX)}, {"data", text("")}}),
		frame(PPME_OPENAT_2_X, 50,
		      {{"fd", le(int64_t(-2))}, {"dirfd", le(int64_t(-100))}, {"name", text(std::string("/etc/[x]*\0", 10))},
		       {"flags", le(uint32_t(0xffffffff))}, {"ino", le(UINT64_MAX)}}),
		frame(PPME_SOCKET_E, 50, {{"domain", le(uint32_t(2))}}),
		frame(PPME_KILL_E, 60, {{"pid", le(int64_t(INT64_MIN))}, {"sig", le(uint8_t(9))}}),
		frame(PPME_EXECVE_3_X, 41,
		      {{"res", le(int64_t(-2))}, {"args", text(std::string("-l\0\0*\0", 6))}, {"tid", le(int64_t(41))},
		       {"pid", le(int64_t(40))}, {"env", text("NO_NUL_AT_END")}}),
	};
	return all;
}

std::vector<std::string> lines_of(const uint8_t* data, size_t size)
{
	std::vector<std::string> lines;
	std::string line;
	for (size_t i = 0; i < size; ++i) {
		if (data[i] == '\n') {
			lines.push_back(line);
			line.clear();
		} else {
			line += char(data[i]);
		}
	}
	if (!line.empty() || lines.empty())
		lines.push_back(line);
	return lines;
}

// What the pieces promise about each expression's value on its own.
void check_pieces(const std::string& expr)
{
	size_t op = expr.find_first_of("!~=<>");
	std::string value = op == std::string::npos ? expr : expr.substr(op + 1);
	ovrix::FilterNumber n;
	std::string why;
	switch (ovrix::read_filter_number(value, &n, &why)) {
	case ovrix::NumberReading::number: {
		check(n.fits_signed() || n.fits_unsigned());
		ovrix::FilterNumber again;
		std::string decimal = ovrix::number_text(n);
		check(ovrix::read_filter_number(decimal, &again, &why) == ovrix::NumberReading::number && again == n);
		break;
	}
	case ovrix::NumberReading::refused:
		check(!why.empty());
		break;
	case ovrix::NumberReading::not_a_number:
		break;
	}
	if (ovrix::glob_problem(value).empty() && value.find('\0') == std::string::npos) {
		int r = fnmatch(value.c_str(), "/etc/x", 0);
		check(r == 0 || r == FNM_NOMATCH);
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	std::vector<std::string> exprs = lines_of(data, size);
	for (const std::string& e : exprs)
		check_pieces(e);

	std::string why;
	auto filter = ovrix::EventFilter::parse(exprs, &why);
	std::string why_again;
	auto again = ovrix::EventFilter::parse(exprs, &why_again);
	check(bool(filter) == bool(again) && why == why_again);
	if (!filter) {
		// The message names the expression it refuses.
		check(why.rfind("filter '", 0) == 0 && why.size() > 10);
		return 0;
	}
	// Each named task comes from one tid= or pid= expression.
	check(filter->named_tasks().size() <= exprs.size());
	for (const Bytes& f : frames()) {
		ovrix::EventView v;
		check(v.parse(f.data(), uint32_t(f.size())));
		ovrix::DecodedEvent ev = ovrix::decode_event(v);
		bool kept = filter->keep(ev);
		// The same event twice gives the same answer (only process-start
		// events teach the filter anything, and they teach the same again).
		check(filter->keep(ev) == kept);
	}
	return 0;
}
