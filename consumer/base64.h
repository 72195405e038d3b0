// base64 (RFC 4648, with padding): the event bytes of raw lines, and the
// exact bytes of JSON lines' strings that are not valid UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovrix {

std::string base64_encode(std::span<const uint8_t> bytes);
// The same, appended to `out`.
void append_base64(std::string& out, std::span<const uint8_t> bytes);
// Null for text that is not base64 (whitespace is not allowed).
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

} // namespace ovrix
