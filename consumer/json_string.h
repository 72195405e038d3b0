// Strings of recorded bytes in JSON lines and text lines: valid UTF-8 passes
// as it is, every byte that is not part of a valid UTF-8 sequence is marked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovrix {

// The length (1 to 4) of the valid UTF-8 sequence that `bytes` starts with;
// 0 when its first byte starts none: a stray continuation byte, an overlong
// form, an encoded surrogate, a code point above U+10FFFF or a sequence that
// the end cuts short. 0 for empty bytes.
size_t utf8_sequence_length(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Appends `bytes` as a JSON string: valid UTF-8 as itself, '"' and '\' and
// the control characters escaped (\n, \r, \t, else \u00XX; DEL as \u007f),
// and each byte that is not valid UTF-8 as U+FFFD. Returns false when a byte
// was replaced: then the string alone does not give the bytes back.
bool append_json_string(std::string& out, std::string_view bytes);

// Appends a signed or unsigned integer in decimal.
void append_decimal(std::string& out, int64_t value);
void append_decimal(std::string& out, uint64_t value);

} // namespace ovrix
