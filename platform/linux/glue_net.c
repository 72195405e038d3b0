// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The port's sockets (port/net.def), over the 6.1 and 6.12 networking
 * code. The fillers and the snap length policy call this on the event path,
 * inside a tracepoint with preemption disabled, so nothing here sleeps or
 * allocates:
 *   - sockfd_lookup is fget (a file reference taken under RCU by an
 *     increment that fails on a file already being released, 6.1 and 6.12
 *     alike, no lock) and a check of the file's operations; sockfd_put is
 *     fput, which hands a final reference to task work (or, for a task that
 *     can run none any more, to a workqueue) and never releases the file in
 *     place;
 *   - a socket's facts are plain loads of a socket whose file the caller
 *     holds;
 *   - a Unix peer's address is read under the socket's state lock (see
 *     socket_unix_address below for how, and for PREEMPT_RT).
 */
#include <linux/file.h>
#include <linux/ipv6.h>
#include <linux/net.h>
#include <linux/sched.h>
#include <linux/socket.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/un.h>
#include <net/af_unix.h>
#include <net/inet_sock.h>
#include <net/sock.h>

#include "glue.h"

/* Only inet sockets have ports; the inet fields are read only on them. A
 * task without a file table (late in its exit) has no sockets. */
void ovrix_sockfd_ports(int fd, struct socket_ports *ports)
{
	struct socket *sock;
	struct sock *sk;
	int err;

	*ports = (struct socket_ports){ 0 };
	if (!READ_ONCE(current->files))
		return;
	sock = sockfd_lookup(fd, &err);
	if (!sock)
		return;
	sk = READ_ONCE(sock->sk);
	if (sk) {
		ports->found = true;
		ports->family = sk->sk_family;
		if (sk->sk_family == AF_INET || sk->sk_family == AF_INET6) {
			const struct inet_sock *inet = inet_sk(sk);

			ports->local_port = ntohs(READ_ONCE(inet->inet_sport));
			ports->remote_port = ntohs(READ_ONCE(inet->inet_dport));
		}
	}
	sockfd_put(sock);
}

/* --- the socket behind a descriptor ----------------------------------------- */

/*
 * The kernel's sockfd_lookup reads current->files without a check (fget ->
 * __fget_files), and a task late in its exit (after exit_files) has none:
 * such a task has no sockets. current->files changes only by the task
 * itself (exit_files, unshare), so the check cannot race with our lookup.
 */
OVRIX_EVENT_PATH struct socket *ovrix_sockfd_lookup(int fd, int *err)
{
	if (!READ_ONCE(current->files)) {
		*err = -EBADF;
		return NULL;
	}
	return sockfd_lookup(fd, err);
}

OVRIX_EVENT_PATH void ovrix_sockfd_put(struct socket *sock)
{
	sockfd_put(sock);
}

/* --- what the module reads of a socket -------------------------------------- */

/* A 16-byte IPv6 address, a 32-bit word at a time (it may change while it
 * is read; each word is one load). */
static OVRIX_EVENT_PATH void read_in6_addr(u8 *out, const struct in6_addr *addr)
{
	int i;

	for (i = 0; i < 4; i++) {
		__be32 word = READ_ONCE(addr->s6_addr32[i]);

		memcpy(out + 4 * i, &word, sizeof(word));
	}
}

/* inet_sock's fields, network order as the kernel holds them: an IPv4
 * address fills the first 4 bytes of its field. */
static OVRIX_EVENT_PATH void read_inet4(const struct sock *sk, struct socket_facts *facts)
{
	const struct inet_sock *inet = inet_sk(sk);
	__be32 rcv_saddr = READ_ONCE(inet->inet_rcv_saddr);
	__be32 saddr = READ_ONCE(inet->inet_saddr);
	__be32 daddr = READ_ONCE(inet->inet_daddr);

	facts->bound_port = READ_ONCE(inet->inet_sport);
	facts->peer_port = READ_ONCE(inet->inet_dport);
	memcpy(facts->rcv_saddr, &rcv_saddr, sizeof(rcv_saddr));
	memcpy(facts->saddr, &saddr, sizeof(saddr));
	memcpy(facts->daddr, &daddr, sizeof(daddr));
}

/*
 * An IPv6 socket's addresses: the bound and connected ones in sock_common
 * (sk_v6_rcv_saddr, sk_v6_daddr), the source address in its IPv6 state
 * (struct ipv6_pinfo, inet_sk(sk)->pinet6 in 6.1 and 6.12 alike, which
 * inet6_sk returns for a full socket). A kernel without IPv6 has no such
 * sockets, nor these fields.
 */
static OVRIX_EVENT_PATH void read_inet6(const struct sock *sk, struct socket_facts *facts)
{
#if IS_ENABLED(CONFIG_IPV6)
	const struct inet_sock *inet = inet_sk(sk);
	const struct ipv6_pinfo *np = inet6_sk(sk);

	facts->bound_port = READ_ONCE(inet->inet_sport);
	facts->peer_port = READ_ONCE(inet->inet_dport);
	read_in6_addr(facts->rcv_saddr, &sk->sk_v6_rcv_saddr);
	read_in6_addr(facts->daddr, &sk->sk_v6_daddr);
	if (np) {
		facts->has_ipv6_state = true;
		read_in6_addr(facts->saddr, &np->saddr);
	}
#endif
}

/* Each field as it is when it is read, without the socket's lock; the
 * caller's reference on the file keeps sock and sk alive. */
OVRIX_EVENT_PATH void ovrix_socket_read_facts(const struct socket *sock, struct socket_facts *facts)
{
	const struct sock *sk = READ_ONCE(sock->sk);

	*facts = (struct socket_facts){ 0 };
	if (!sk)
		return;
	facts->has_sk = true;
	facts->family = READ_ONCE(sk->sk_family);
	facts->sk = (u64)(uintptr_t)sk;
	switch (facts->family) {
	case AF_UNIX:
		/* Only the value: it names the peer, which may be going away. */
		facts->unix_peer = (u64)(uintptr_t)READ_ONCE(unix_peer(sk));
		break;
	case AF_INET:
		read_inet4(sk, facts);
		break;
	case AF_INET6:
		read_inet6(sk, facts);
		break;
	}
	facts->ack_backlog = READ_ONCE(sk->sk_ack_backlog);
	facts->max_ack_backlog = READ_ONCE(sk->sk_max_ack_backlog);
}

/* --- a Unix socket's bound address ------------------------------------------ */

/*
 * The bound address of a Unix socket that cannot be freed meanwhile. Bind
 * publishes u->addr with smp_store_release once it is complete (and accept
 * gives the new socket its listener's, the same way); pairs with this
 * smp_load_acquire, as in unix_getname. The address lives as long as a
 * socket that refers to it (it is released by the socket's destructor).
 * addr->len counts the family and the path, at most sizeof(struct
 * sockaddr_un).
 */
static OVRIX_EVENT_PATH u32 copy_unix_address(const struct sock *sk, u8 *out)
{
	const struct unix_address *addr = smp_load_acquire(&unix_sk(sk)->addr);
	u32 len;

	if (!addr || addr->len <= 0)
		return 0;
	len = min_t(u32, (u32)addr->len, sizeof(struct __kernel_sockaddr_storage));
	memcpy(out, addr->name, len);
	return len;
}

/*
 * The state lock (unix_state_lock) guards unix_peer: every path that drops
 * the socket's reference on its peer (a datagram reconnect or disconnect,
 * a send that finds the peer dead, release) first unlinks the peer under
 * that lock and only then puts it.
 *
 * Without PREEMPT_RT the lock spins: the peer is held (sock_hold) under
 * it, the lock dropped, and the reference put after the copy. A final
 * sock_put here (the socket reconnected meanwhile and the peer is gone)
 * frees the socket in place: unix_sock_destructor and __sk_destruct free
 * memory and put references (the address, credentials, pid, the network
 * namespace, whose cleanup goes to a workqueue) and sleep nowhere (6.1 and
 * 6.12 alike). The peer's path, whose dput may sleep, was put by its
 * release already, and so was its receive queue purged (whose buffers may
 * carry passed files): release marks the socket dead under its state lock
 * first, and no sender queues to a dead socket.
 *
 * On PREEMPT_RT a spinlock_t is an rtmutex, which may not be taken with
 * preemption disabled, and freeing memory there may take such locks too
 * (the slab's node list_lock, for one), so a final sock_put is no more
 * allowed than the lock. There the lock is only tried: rt_spin_trylock
 * never blocks (a cmpxchg of the owner, or rt_mutex_slowtrylock under the
 * raw wait_lock) and is allowed from task context with preemption
 * disabled, which a system call's tracepoint is.
 * The peer's address is copied while the lock is held, which keeps the
 * socket's reference on the peer and so the peer alive, and no reference
 * is taken or put. A lock held by someone else gives no peer address (the
 * module then records an empty path).
 */
#ifdef CONFIG_PREEMPT_RT
static OVRIX_EVENT_PATH u32 copy_unix_peer_address(struct sock *sk, u8 *out)
{
	const struct sock *peer;
	u32 len = 0;

	if (!spin_trylock(&unix_sk(sk)->lock))
		return 0;
	peer = unix_peer(sk);
	if (peer)
		len = copy_unix_address(peer, out);
	unix_state_unlock(sk);
	return len;
}
#else
static OVRIX_EVENT_PATH u32 copy_unix_peer_address(struct sock *sk, u8 *out)
{
	struct sock *peer;
	u32 len;

	unix_state_lock(sk);
	peer = unix_peer(sk);
	if (peer)
		sock_hold(peer);
	unix_state_unlock(sk);
	if (!peer)
		return 0;
	len = copy_unix_address(peer, out);
	sock_put(peer);
	return len;
}
#endif

/* The caller holds sock's file, and so sk. */
OVRIX_EVENT_PATH u32 ovrix_socket_unix_address(const struct socket *sock, bool peer, u8 *out)
{
	struct sock *sk = READ_ONCE(sock->sk);

	if (!sk || READ_ONCE(sk->sk_family) != AF_UNIX)
		return 0;
	return peer ? copy_unix_peer_address(sk, out) : copy_unix_address(sk, out);
}
