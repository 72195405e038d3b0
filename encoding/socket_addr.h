// Socket addresses and connection tuples as the network events carry them,
// and the value of a socket option. Addresses are copied into 128-byte
// kernel buffers (SOCKADDR_STORAGE_BYTES) on the stack; the packed forms go
// to the start of the context's scratch page (str_storage), at most 125
// bytes, and the fillers write them as raw blocks.
//
// The address parameter: family (1 byte), then for AF_INET the 4 address
// bytes and the port (2 bytes, host order): 7 bytes; for AF_INET6 16 address
// bytes and the port: 19 bytes; for AF_UNIX the path, NUL-terminated: 2 + n
// bytes. Any other family: empty.
//
// The tuple parameter: family, then for AF_INET source address and port,
// destination address and port: 13 bytes; for AF_INET6 the same with 16-byte
// addresses: 37 bytes; for AF_UNIX the kernel addresses (u64) of the source
// and the destination socket, then the path, NUL-terminated: 18 + n bytes.
// No socket or another family: empty. Addresses stay in network order,
// ports are in host order.
#pragma once

#include "encoding/filler_context.h"

// Copies `len` bytes of the caller's socket address at user address `uaddr`
// into `kaddr` (SOCKADDR_STORAGE_BYTES bytes): 0, or -22 (EINVAL) when len
// passes SOCKADDR_STORAGE_BYTES, or -14 (EFAULT) when the copy fails. A
// length of 0 copies nothing and succeeds.
[[nodiscard]] int addr_to_kernel(u64 uaddr, u32 len, u8* kaddr);

// A kernel copy of the caller's socket address, when there is one.
struct caller_addr {
	u8 bytes[SOCKADDR_STORAGE_BYTES];
	u32 len;      // the caller's length when present, else 0
	bool present; // the pointer and the length were nonzero and the copy succeeded
};

// The caller's address `uaddr` of `len` bytes into `a` (too long or
// unreadable, it is absent).
inline void copy_caller_addr(caller_addr* a, u64 uaddr, u32 len)
{
	a->present = false;
	a->len = 0;
	if (!uaddr || !len)
		return;
	memset(a->bytes, 0, sizeof(a->bytes));
	a->present = addr_to_kernel(uaddr, len, a->bytes) == 0;
	if (a->present)
		a->len = len;
}

// Packs the socket address `addr` of `len` bytes (a kernel copy of
// SOCKADDR_STORAGE_BYTES bytes, which a Unix path is terminated in place)
// into `out`: the bytes written, 0 for an unsupported family. `capacity` is
// the room at out (every form fits 125 bytes; one that does not fit is not
// written and gives 0).
[[nodiscard]] u16 pack_addr(u8* addr, s32 len, char* out, u32 capacity);

// Fills `out` (SOCKADDR_STORAGE_BYTES bytes) with the held socket's own
// address (peer false) or its peer's (peer true) in the kernel's sockaddr
// layout: 0, or -107 (ENOTCONN) for a family other than AF_INET, AF_INET6
// and AF_UNIX (out is left as it was).
[[nodiscard]] int sock_getname(const struct socket* sock, u8* out, bool peer);

// Writes the tuple of the socket behind descriptor `fd` of the current task
// into `out`, from its own side and its peer's (inbound: the peer is the
// source), with the caller's address `uaddr` of `ulen` bytes (a kernel copy)
// standing for the peer when `use_uaddr` says so: the tuple's length, 0 for
// none. `capacity` is the room at out; under 125 bytes no tuple is written.
// The socket's facts are read once; a Unix name (this socket's, or its
// peer's, held while it is copied) through socket_unix_address. No
// reference is left held.
[[nodiscard]] u16 fd_to_socktuple(s32 fd, u8* uaddr, s32 ulen, bool use_uaddr, bool inbound, char* out, u32 capacity);

// Writes the value of socket option (`level`, `option`), `ulen` bytes at
// user address `uval`, as one dynamic parameter: the decoded number for the
// socket-level options whose value is one (the pending error negated, a
// 4-byte integer, the 8-byte cookie, a time-out in nanoseconds, the pacing
// rate in 8 or 4 bytes as `ulen` says), else the raw bytes, at most `ulen`
// of them. Nothing past `ulen` bytes is read: a value shorter than its
// decoded form, a string option (SO_BINDTODEVICE, SO_PEERSEC) and the
// buffer of a call that failed (the result in ctx->regs below 0) are written
// as raw bytes. A value that cannot be read decodes as 0. Returns the
// writer's result.
[[nodiscard]] int parse_sockopt(filler_context* ctx, s32 level, s32 option, u64 uval, u32 ulen);
