// Decoding of event parameters by the schema: g_event_info[type].params[i]
// gives each parameter's type, which fixes how its bytes read.
//
// Decoding never fails as a whole: a parameter whose bytes do not fit its
// type (a fixed-width value of the wrong length, a string without its NUL,
// an unknown address family, a selector beyond the variants ...) decodes to
// an Invalid value that says why, and the rest of the event still decodes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "consumer/ring_reader.h"
#include "schema/event_row.h"

namespace ovrix {

// Address families of socket addresses and tuples (the kernel's numbers).
constexpr uint8_t kFamilyUnix = 1;
constexpr uint8_t kFamilyInet = 2;
constexpr uint8_t kFamilyInet6 = 10;

// A string, path or relative path: its bytes without the terminating NUL.
struct Text {
	std::string bytes;
	bool operator==(const Text&) const = default;
};

// A byte payload, exactly as recorded.
struct Bytes {
	std::vector<uint8_t> bytes;
	bool operator==(const Bytes&) const = default;
};

// PARAM_SOCKADDR. Addresses in network byte order as recorded (4 bytes used
// for IPv4), the port in host order; `path` for Unix sockets.
struct SockAddr {
	uint8_t family = 0;
	std::array<uint8_t, 16> addr{};
	uint16_t port = 0;
	std::string path;
	bool operator==(const SockAddr&) const = default;
};

// PARAM_SOCKTUPLE: source and destination. For Unix sockets the two kernel
// socket addresses that identify the ends, and the path.
struct SockTuple {
	uint8_t family = 0;
	std::array<uint8_t, 16> src_addr{};
	uint16_t src_port = 0;
	std::array<uint8_t, 16> dst_addr{};
	uint16_t dst_port = 0;
	uint64_t src_sock = 0;
	uint64_t dst_sock = 0;
	std::string path;
	bool operator==(const SockTuple&) const = default;
};

// One entry of PARAM_FDLIST: a descriptor and its returned events (poll_flags).
struct FdEntry {
	int64_t fd = 0;
	uint16_t events = 0;
	bool operator==(const FdEntry&) const = default;
};
using FdList = std::vector<FdEntry>;

// Bytes that do not decode by the parameter's type.
struct Invalid {
	std::string reason;
	bool operator==(const Invalid&) const = default;
};

// A decoded value. monostate: the parameter is empty (length 0). int64_t for
// the signed types (PARAM_INT*, PARAM_ERRNO, PARAM_FD, PARAM_PID), uint64_t
// for every other fixed-width type.
using Value = std::variant<std::monostate, int64_t, uint64_t, Text, Bytes, SockAddr, SockTuple, FdList, Invalid>;

struct Param {
	const ppm_param_info* info = nullptr; // the parameter's descriptor
	// The descriptor the value was decoded by: for a dynamic parameter the
	// selected variant's row, else `info` (null when the selector is bad).
	const ppm_param_info* value_info = nullptr;
	int variant = -1; // the selector of a dynamic parameter, -1 otherwise
	Value value;
	std::span<const uint8_t> raw; // the recorded bytes (valid while the event is)

	std::string name() const;
	bool empty() const { return std::holds_alternative<std::monostate>(value); }
	bool valid() const { return !std::holds_alternative<Invalid>(value); }
};

struct DecodedEvent {
	uint64_t ts = 0;
	int64_t tid = 0;
	uint16_t type = 0;
	const ppm_event_row* row = nullptr; // null for a type beyond the table
	std::vector<Param> params;
	// A problem of the event as a whole (unknown type, parameter count that
	// differs from the schema's); empty if none.
	std::string error;

	// Enter events have even ids, exit events odd ones.
	bool is_exit() const { return type % 2 == 1; }
	std::string name() const;
	bool valid() const;
	// The parameter named `name`, or null.
	const Param* find(std::string_view name) const;
};

// Width in bytes of a fixed-width type, 0 for the others.
unsigned fixed_width(uint32_t type);
// True for the fixed-width types whose values are signed.
bool is_signed_type(uint32_t type);

// The value of `bytes` read as parameter type `type` (not PARAM_DYNAMIC).
Value decode_value(uint32_t type, std::span<const uint8_t> bytes);
// One parameter by its descriptor (dynamic parameters included).
Param decode_param(const ppm_param_info& info, std::span<const uint8_t> bytes);
// The whole event; its Params refer to `ev`'s bytes through `raw`.
DecodedEvent decode_event(const EventView& ev);
// The same for an event of a batch, in place.
DecodedEvent decode_event(const EventRef& ev);

} // namespace ovrix
