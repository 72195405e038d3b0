// The checksums of capture files: XXH3-64 of Debian's libxxhash, used as a
// header-only library so that the consumer library links nothing more.
#include "consumer/capture_format.h"

#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace ovrix {

uint64_t capture_section_checksum(std::span<const uint8_t> section_header,
                                  std::span<const std::span<const uint8_t>> body_parts)
{
	XXH3_state_t state;
	XXH3_INITSTATE(&state);
	XXH3_64bits_reset(&state);
	XXH3_64bits_update(&state, section_header.data(), section_header.size());
	for (std::span<const uint8_t> part : body_parts)
		XXH3_64bits_update(&state, part.data(), part.size());
	return XXH3_64bits_digest(&state);
}

uint64_t capture_header_checksum(std::span<const uint8_t> header)
{
	static constexpr uint8_t kZero[8] = {};
	const size_t at = kCaptureHeaderChecksumAt;
	std::span<const uint8_t> parts[] = {kZero, header.size() > at + 8 ? header.subspan(at + 8) : header.subspan(0, 0)};
	return capture_section_checksum(header.subspan(0, std::min<size_t>(at, header.size())), parts);
}

} // namespace ovrix
