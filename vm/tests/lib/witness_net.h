/*
 * strace's witness for the socket calls (VM test 64): the rules that turn a
 * socket, socketpair, bind, connect, listen, accept, accept4, getsockname,
 * getpeername, sendto, recvfrom, setsockopt, getsockopt, shutdown, sendmsg,
 * recvmsg, sendmmsg or recvmmsg call as strace printed it (strace -f -X raw
 * -s 4096: addresses as their bytes, "sin_port="\x1b\x58"") into the exit
 * events the module must have recorded (one per message for sendmmsg and
 * recvmmsg), and the kernel's own tables of sockets (/proc/net/tcp, tcp6,
 * udp, unix) to hold the tuples against.
 *
 * A tuple holds what strace cannot know from the call itself (the caller's
 * own port, the kernel addresses of Unix sockets): the rules compare the
 * family and the side the call names, and wn_check_tuples holds each tuple
 * against the socket's names (getsockname and getpeername in the same trace)
 * and against the kernel's tables.
 */
#ifndef OVRIX_VM_WITNESS_NET_H
#define OVRIX_VM_WITNESS_NET_H

#include "witness_io.h"

/* --- addresses as strace prints them ------------------------------------------ */

struct wn_addr {
	int family;       /* 0: none (NULL, a pointer, nothing stored) */
	uint8_t addr[16]; /* network order: 4 bytes for IPv4 */
	uint16_t port;    /* host order */
	char path[110];   /* Unix */
	size_t pathlen;
};

/* --- the rules -------------------------------------------------------------------- */

extern const struct wt_rule_set wn_net_calls;

/* --- the tuples against the sockets' names and the kernel's tables ------------------- */

/* One end of an IP tuple. */
struct wn_end {
	uint8_t addr[16];
	uint16_t port;
};

/* The kernel's tables of sockets, as read while the sockets were open. */
struct wn_inet_row {
	struct wn_end local, remote;
	unsigned state;
	unsigned long rx_queue;
	unsigned long long inode;
};

struct wn_unix_row {
	uint64_t num; /* the socket's kernel address (kptr_restrict 1: not hashed) */
	unsigned long long inode;
	char path[110];
};

struct wn_tables {
	struct wn_inet_row inet[256];
	int ninet;
	struct wn_unix_row unix_[256];
	int nunix;
};

/* Appends the rows of /proc/net/tcp, tcp6, udp or udp6 as copied to `path`. */
int wn_read_inet(const char *path, int v6, struct wn_tables *t);

/* Appends the rows of /proc/net/unix as copied to `path`. */
int wn_read_unix(const char *path, struct wn_tables *t);

const struct wn_unix_row *wn_unix_row(const struct wn_tables *t, uint64_t num);

/* The names a socket was given in the same trace: the nearest successful
 * getsockname and getpeername of (pid, fd) after the call (before the
 * descriptor is made anew), else before it. */
struct wn_names {
	int own, peer; /* found */
	struct wn_addr own_addr, peer_addr;
};

/* What the tuple checks found. */
struct wn_tuple_tally {
	int ip, ip_named, ip_rows, unix_, unix_rows;
	int bad;
	char first_bad[600];
};

/*
 * Every matched event's tuple: an IPv4 or IPv6 one has the caller's socket
 * at its own side (the source of a send, the destination of a receive)
 * with the address getsockname gave, the other side getpeername's, and,
 * where `open_then` says the tables were read while the caller's socket was
 * open, a socket of the kernel's tables has those two ends (an unconnected
 * UDP socket: its own end).
 * A Unix one names the caller's socket and its peer by the kernel addresses
 * /proc/net/unix lists (the caller's by its inode, `inode_of` when given),
 * with the path of the socket whose name the tuple takes (the caller's on
 * a receive, the peer's on a send).
 */
void wn_check_tuples(const struct wt_result *r, const struct st_trace *t, const struct wn_tables *tab,
		     int (*open_then)(const struct st_call *c, const uint8_t *tuple, unsigned len),
		     unsigned long long (*inode_of)(long long fd), struct wn_tuple_tally *k);

#endif /* OVRIX_VM_WITNESS_NET_H */
