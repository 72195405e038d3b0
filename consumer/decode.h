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
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "consumer/machine.h"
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
	machine events_machine = machine::aarch64; // whose native numbers it carries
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

// --- what an event means to a reader ----------------------------------------

// The name a reader knows the event by: for the generic system call events
// (the routing table's rows without events of their own) the call's own
// name by its native number ("set_tid_address", "getpid"), else the
// schema's name of the event ("openat", "switch"). The schema's "syscall"
// for a native number the architecture has no call of; "" for an event
// beyond the table.
std::string_view event_name(const DecodedEvent& ev);
// True for the generic system call events (their parameters are the
// schema's ID and the native number, not the call's values).
bool is_generic_syscall(const DecodedEvent& ev);

// The return value of a system call, recorded as the first parameter of its
// exit event (res, fd, res_or_fd, uid ...); null for every other event and
// for the generic events, which do not record it.
const Param* result_param(const DecodedEvent& ev);
// The result as the call returned it, signed (an unsigned result in the
// range of the errnos, such as a failed mmap's, is negative); null without a
// result or when it is empty or does not decode.
std::optional<int64_t> result_value(const DecodedEvent& ev);
// The errno of a failed call (2 for ENOENT): the negated result when it is
// -4095 to -1; 0 otherwise.
int result_errno(const DecodedEvent& ev);

// The parameters that hold a list of NUL-terminated strings (a command
// line's args, env, cgroups) in one byte payload.
bool is_string_list(const ppm_param_info& info);
// The strings of such a payload, without their NULs; a last string that
// lacks its NUL still counts.
std::vector<std::string_view> string_list_items(std::span<const uint8_t> bytes);

// Width in bytes of a fixed-width type, 0 for the others.
unsigned fixed_width(uint32_t type);
// True for the fixed-width types whose values are signed.
bool is_signed_type(uint32_t type);

// The value of `bytes` read as parameter type `type` (not PARAM_DYNAMIC).
Value decode_value(uint32_t type, std::span<const uint8_t> bytes);
// One parameter by its descriptor (dynamic parameters included).
Param decode_param(const ppm_param_info& info, std::span<const uint8_t> bytes);
// The whole event; its Params refer to `ev`'s bytes through `raw`. `m` is
// the machine that recorded it, whose native numbers its generic events
// carry (the kernel model's is AArch64).
DecodedEvent decode_event(const EventView& ev, machine m = machine::aarch64);
// The same for an event of a batch, in place.
DecodedEvent decode_event(const EventRef& ev, machine m = machine::aarch64);

} // namespace ovrix
