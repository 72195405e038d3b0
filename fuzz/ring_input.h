// The ring fuzzer's input: control values and ring bytes, and the double
// mapping built from them. Shared by the harness and the test that keeps the
// seed corpus sound.
//
// Layout, little-endian:
//   0   u32  head of the first snapshot
//   4   u32  tail the reader starts from
//   8   u16  ring size D (any value, 0 included)
//   10  u32  head of the second snapshot
//   14  ...  the ring's bytes from offset 0 (zeros past the input, the
//            bytes past D unused)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace ovrix_fuzz {

constexpr size_t kControlBytes = 14;

struct RingInput {
	uint32_t head = 0;
	uint32_t tail = 0;
	uint32_t ring_bytes = 0;
	uint32_t second_head = 0;
	const uint8_t* bytes = nullptr; // the rest of the input
	size_t nbytes = 0;
};

inline bool read_ring_input(const uint8_t* in, size_t n, RingInput* out)
{
	if (n < kControlBytes)
		return false;
	uint16_t d;
	std::memcpy(&out->head, in, 4);
	std::memcpy(&out->tail, in + 4, 4);
	std::memcpy(&d, in + 8, 2);
	std::memcpy(&out->second_head, in + 10, 4);
	out->ring_bytes = d;
	out->bytes = in + kControlBytes;
	out->nbytes = n - kControlBytes;
	return true;
}

// The ring's D bytes twice back to back, in one heap block of exactly
// 2 * D bytes: a read past it is a heap-buffer-overflow under ASan.
inline std::unique_ptr<uint8_t[]> double_mapping(const RingInput& r)
{
	size_t d = r.ring_bytes;
	std::unique_ptr<uint8_t[]> map(new uint8_t[2 * d]());
	std::memcpy(map.get(), r.bytes, r.nbytes < d ? r.nbytes : d);
	std::memcpy(map.get() + d, map.get(), d);
	return map;
}

} // namespace ovrix_fuzz
