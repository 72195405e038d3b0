// Variant tables of the dynamic parameters. The filler picks a variant and
// the writer records its index in front of the value; the row order is
// therefore part of the event format.
#include "schema/vocabularies.h"

using schema_build::VARIANT;

// val of setsockopt (45) and getsockopt (47).
constexpr ppm_param_info sockopt_dynamic_param[] = {
	VARIANT(PARAM_BYTES, FMT_HEX),   // 0: raw option bytes, optlen of them
	VARIANT(PARAM_ERRNO, FMT_DEC),   // 1: SO_ERROR, the pending error negated
	VARIANT(PARAM_UINT32, FMT_DEC),  // 2: a 4-byte integer option
	VARIANT(PARAM_UINT64, FMT_DEC),  // 3: an 8-byte integer option (the socket cookie)
	VARIANT(PARAM_RELTIME, FMT_DEC), // 4: a time-out, in nanoseconds
};

// addr and data of ptrace (169).
constexpr ppm_param_info ptrace_dynamic_param[] = {
	VARIANT(PARAM_UINT64, FMT_HEX), // 0: an address or data word
	VARIANT(PARAM_SIGNAL, FMT_DEC), // 1: a signal number passed as data
};

// res_or_fd of the old bpf exit (297); the current bpf event does not use it.
constexpr ppm_param_info bpf_dynamic_param[] = {
	VARIANT(PARAM_FD, FMT_DEC),    // 0: a descriptor returned by the call
	VARIANT(PARAM_ERRNO, FMT_DEC), // 1: an error or plain return value
};

// arg2 to arg5 of keyctl (453).
constexpr ppm_param_info keyctl_dynamic_param[] = {
	VARIANT(PARAM_INT64, FMT_DEC),   // 0: the argument as a signed integer
	VARIANT(PARAM_STRING, FMT_NONE), // 1: a NUL-terminated string in user memory
};

namespace {

template <size_t N>
constexpr u8 variants_of(const ppm_param_info (&)[N])
{
	static_assert(N <= 255, "a variant index is one byte");
	return N;
}

} // namespace

#define DYNAMIC_TABLE(table) {#table, table, variants_of(table)}

constexpr dynamic_table_entry g_dynamic_tables[] = {
	DYNAMIC_TABLE(sockopt_dynamic_param),
	DYNAMIC_TABLE(ptrace_dynamic_param),
	DYNAMIC_TABLE(bpf_dynamic_param),
	DYNAMIC_TABLE(keyctl_dynamic_param),
};

#undef DYNAMIC_TABLE

constexpr u32 g_dynamic_table_count = sizeof(g_dynamic_tables) / sizeof(g_dynamic_tables[0]);
