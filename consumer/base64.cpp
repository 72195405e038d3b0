/*
 * Converts bytes to padded base64 and back. The encoder takes three bytes at a time and pads the
 * rest; the decoder is strict and gives null for a wrong length, alphabet or padding.
 */
#include "consumer/base64.h"

namespace ovrix {

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c)
{
	if (c >= 'A' && c <= 'Z')
		return c - 'A';
	if (c >= 'a' && c <= 'z')
		return c - 'a' + 26;
	if (c >= '0' && c <= '9')
		return c - '0' + 52;
	if (c == '+')
		return 62;
	if (c == '/')
		return 63;
	// '=' ends here too, so the decoder tests for padding before it refuses a negative value.
	return -1;
}

} // namespace

void append_base64(std::string& out, std::span<const uint8_t> bytes)
{
	// Four characters per started group of three: 4 bytes need (4 + 2) / 3 * 4 = 8.
	out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
	size_t i = 0;
	for (; i + 3 <= bytes.size(); i += 3) {
		uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
		out += kBase64[v >> 18];
		out += kBase64[(v >> 12) & 63];
		out += kBase64[(v >> 6) & 63];
		out += kBase64[v & 63];
	}
	size_t rest = bytes.size() - i;
	if (rest) {
		// Missing bytes count as zero bits: 0x41 alone gives "QQ==".
		uint32_t v = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
		out += kBase64[v >> 18];
		out += kBase64[(v >> 12) & 63];
		out += rest == 2 ? kBase64[(v >> 6) & 63] : '=';
		out += '=';
	}
}

std::string base64_encode(std::span<const uint8_t> bytes)
{
	std::string out;
	append_base64(out, bytes);
	return out;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text)
{
	if (text.size() % 4)
		return std::nullopt;
	std::vector<uint8_t> out;
	out.reserve(text.size() / 4 * 3);
	for (size_t i = 0; i < text.size(); i += 4) {
		bool last = i + 4 == text.size();
		int pad = 0;
		uint32_t v = 0;
		for (size_t k = 0; k < 4; ++k) {
			char c = text[i + k];
			int d = base64_value(c);
			// A third-place '=' needs another after it: "QQ==" passes, "QQ=Q" fails.
			if (c == '=' && last && k >= 2 && (k == 3 || text[i + 3] == '=')) {
				++pad;
				d = 0;
			} else if (d < 0 || pad) {
				return std::nullopt;
			}
			v = v << 6 | uint32_t(d);
		}
		out.push_back(uint8_t(v >> 16));
		if (pad < 2)
			out.push_back(uint8_t(v >> 8));
		if (pad < 1)
			out.push_back(uint8_t(v));
	}
	return out;
}

} // namespace ovrix
