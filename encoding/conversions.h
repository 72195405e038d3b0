// Conversions from the kernel's numbering into the schema's vocabularies, for
// the socket, transfer and descriptor-list parameters. Each takes the raw
// system call argument (or kernel value) and returns the value the parameter
// carries, in the parameter's width.
//
// The socketpair domain is written as the kernel gives it and has no
// conversion here.
#pragma once

#include "port/kernel.h"

// domain of socket exit (socket_families): the low byte of the argument; 0 to
// 26 and 29 to 39 unchanged, anything else 0.
u32 socket_family_to_schema(u32 domain);

// flags of socket and accept4 exits (file_flags), from the creation bits of
// the type (socket) or flags (accept4) argument: close-on-exec gives
// O_CLOEXEC, non-blocking gives O_NONBLOCK; nothing else is carried.
u32 socket_flags_to_schema(u32 type);

// how of shutdown exit (shutdown_how): the low byte of the argument; 0, 1 and
// 2 unchanged, anything else SHUT_UNKNOWN, of which one byte keeps 0xff.
u8 shutdown_how_to_schema(u32 how);

// level of setsockopt and getsockopt exits (sockopt_levels): SOL_SOCKET 1,
// SOL_TCP 2, any other level 0.
u8 sockopt_level_to_schema(s32 level);

// optname of setsockopt and getsockopt exits (sockopt_options). Only options
// of the socket level are named; at any other level the result is 0.
u8 sockopt_optname_to_schema(s32 level, s32 optname);

// The returned events of one polled descriptor as poll_flags bits; kernel
// bits without a schema counterpart are dropped.
u16 poll_events_to_schema(u32 kernel_events);

// flags of splice exit (splice_flags): the low four bits.
u32 splice_flags_to_schema(u32 flags);
