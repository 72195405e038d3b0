/*
 * Writes strings and integers as JSON text and checks UTF-8 on the way. append_json_string copies
 * plain ASCII in runs, escapes the rest of ASCII and asks utf8_sequence_length about bytes from
 * 0x80 up. A byte that starts no valid sequence becomes U+FFFD and makes the result false, which
 * tells the caller that the text is not exact.
 */
#include "consumer/json_string.h"

#include <charconv>
#include <cstdint>

namespace ovrix {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// Bytes that a JSON string holds as they are: printable ASCII but '"' and '\'.
bool plain_ascii(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }

} // namespace

// Length of the valid sequence at the front, or 0 for empty, cut or malformed input: E2 82 AC
// gives 3, E2 82 alone gives 0.
size_t utf8_sequence_length(std::string_view bytes)
{
	if (bytes.empty())
		return 0;
	const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
	const unsigned char c = p[0];
	if (c < 0x80)
		return 1;
	size_t n = 0;
	unsigned char lo = 0x80, hi = 0xbf; // the range of the second byte
	if (c >= 0xc2 && c <= 0xdf) {
		n = 2;
	} else if (c >= 0xe0 && c <= 0xef) {
		n = 3;
		if (c == 0xe0)
			lo = 0xa0; // no overlong forms
		else if (c == 0xed)
			hi = 0x9f; // no surrogates
	} else if (c >= 0xf0 && c <= 0xf4) {
		n = 4;
		if (c == 0xf0)
			lo = 0x90;
		else if (c == 0xf4)
			hi = 0x8f; // nothing above U+10FFFF
	} else {
		return 0;
	}
	// The size test comes first, so p[1] is read only when it exists.
	if (bytes.size() < n || p[1] < lo || p[1] > hi)
		return 0;
	for (size_t i = 2; i < n; ++i)
		if (!continuation(p[i]))
			return 0;
	return n;
}

bool is_valid_utf8(std::string_view bytes)
{
	while (!bytes.empty()) {
		size_t n = utf8_sequence_length(bytes);
		if (!n)
			return false;
		bytes.remove_prefix(n);
	}
	return true;
}

bool append_json_string(std::string& out, std::string_view bytes)
{
	bool exact = true;
	out += '"';
	size_t i = 0;
	while (i < bytes.size()) {
		// The common case: a run of plain ASCII, appended at once.
		size_t run = i;
		while (run < bytes.size() && plain_ascii(static_cast<unsigned char>(bytes[run])))
			++run;
		if (run > i) {
			out.append(bytes.data() + i, run - i);
			i = run;
			continue;
		}
		const auto c = static_cast<unsigned char>(bytes[i]);
		if (c >= 0x80) {
			size_t n = utf8_sequence_length(bytes.substr(i));
			if (n) {
				out.append(bytes.data() + i, n);
				i += n;
			} else {
				out += "\xef\xbf\xbd"; // U+FFFD
				exact = false;
				// Skips a single byte, so a cut E2 82 yields two U+FFFD and a valid character
				// after it is kept.
				++i;
			}
			continue;
		}
		switch (c) {
		case '"':
			out += "\\\"";
			break;
		case '\\':
			out += "\\\\";
			break;
		case '\n':
			out += "\\n";
			break;
		case '\r':
			out += "\\r";
			break;
		case '\t':
			out += "\\t";
			break;
		default: {
			const char esc[] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 15]};
			out.append(esc, sizeof(esc));
			break;
		}
		}
		++i;
	}
	out += '"';
	return exact;
}

void append_decimal(std::string& out, int64_t value)
{
	char buf[24];
	auto r = std::to_chars(buf, buf + sizeof(buf), value);
	out.append(buf, size_t(r.ptr - buf));
}

void append_decimal(std::string& out, uint64_t value)
{
	char buf[24];
	auto r = std::to_chars(buf, buf + sizeof(buf), value);
	out.append(buf, size_t(r.ptr - buf));
}

} // namespace ovrix
