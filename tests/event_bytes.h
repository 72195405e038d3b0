// Event bytes built by hand, as the module lays them out in a ring: for the
// tests of the consumer side, which must read what the module writes.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovrix/ovrix.h"
#include "schema/event_row.h"

namespace ovrix_test {

using Blob = std::vector<uint8_t>;

template <typename T>
Blob le(T v)
{
	Blob b(sizeof(T));
	std::memcpy(b.data(), &v, sizeof(T));
	return b;
}

inline Blob cat(std::initializer_list<Blob> parts)
{
	Blob out;
	for (const Blob& p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

// A parameter's bytes by its width and sign, as the writer stores it.
inline Blob s64p(int64_t v) { return le(v); }
inline Blob u64p(uint64_t v) { return le(v); }
inline Blob s32p(int32_t v) { return le(v); }
inline Blob u32p(uint32_t v) { return le(v); }
inline Blob s16p(int16_t v) { return le(v); }
inline Blob u16p(uint16_t v) { return le(v); }
inline Blob u8p(uint8_t v) { return le(v); }
// A parameter of length 0.
inline const Blob kEmpty{};

inline Blob text(const std::string& s) { return Blob(s.begin(), s.end()); }
inline Blob cstr(const std::string& s) { return cat({text(s), Blob{0}}); }

// `n` bytes that tell their buffer and position apart, for payloads.
inline Blob pattern(size_t n, uint8_t seed)
{
	Blob b(n);
	for (size_t i = 0; i < n; ++i)
		b[i] = uint8_t(seed + i * 7);
	return b;
}

// The first `n` bytes of a payload, as a snap length keeps them.
inline Blob prefix(const Blob& b, size_t n) { return Blob(b.begin(), b.begin() + long(n)); }

// A whole event frame: header, parameter lengths, parameter data.
inline Blob event_frame(uint16_t type, const std::vector<Blob>& params, uint64_t ts, int64_t tid)
{
	uint32_t nparams = uint32_t(params.size());
	uint32_t len = EVENT_HEADER_SIZE + 2 * nparams;
	for (const Blob& p : params)
		len += uint32_t(p.size());
	Blob out = cat({le(ts), le(tid), le(len), le(type), le(nparams)});
	for (const Blob& p : params)
		out = cat({out, le(uint16_t(p.size()))});
	for (const Blob& p : params)
		out = cat({out, p});
	return out;
}

// The first (event, parameter) of the schema whose parameter has this type.
inline std::optional<std::pair<uint16_t, uint32_t>> first_param_of_type(uint32_t type)
{
	for (uint16_t id = 0; id < PPM_EVENT_MAX; ++id)
		for (uint32_t i = 0; i < g_event_info[id].nparams; ++i)
			if (g_event_info[id].params[i].type == type)
				return std::make_pair(id, i);
	return std::nullopt;
}

} // namespace ovrix_test
