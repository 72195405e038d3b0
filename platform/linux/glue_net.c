// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The port's sockets (port/net.h). The snap length policy calls
 * these on the event path, in atomic context: sockfd_lookup only takes a
 * file reference under RCU, and the fput of sockfd_put defers the final
 * release to task work, so neither sleeps.
 */
#include <linux/file.h>
#include <linux/net.h>
#include <linux/sched.h>
#include <linux/socket.h>
#include <net/inet_sock.h>
#include <net/sock.h>

#include "glue.h"

/* A task without a file table (late in its exit) has no sockets. */
struct socket *ovrix_sockfd_lookup(int fd, int *err)
{
	if (!READ_ONCE(current->files)) {
		*err = -EBADF;
		return NULL;
	}
	return sockfd_lookup(fd, err);
}

void ovrix_sockfd_put(struct socket *sock)
{
	sockfd_put(sock);
}

bool ovrix_sock_has_sk(const struct socket *sock)
{
	return READ_ONCE(sock->sk) != NULL;
}

int ovrix_sock_family(const struct socket *sock)
{
	struct sock *sk = READ_ONCE(sock->sk);

	return sk ? sk->sk_family : 0;
}

/* Only inet sockets have ports; the inet fields are read only on them. */
static const struct inet_sock *inet_of(const struct socket *sock)
{
	struct sock *sk = READ_ONCE(sock->sk);

	if (!sk || (sk->sk_family != AF_INET && sk->sk_family != AF_INET6))
		return NULL;
	return inet_sk(sk);
}

u16 ovrix_sock_local_port(const struct socket *sock)
{
	const struct inet_sock *inet = inet_of(sock);

	return inet ? ntohs(READ_ONCE(inet->inet_sport)) : 0;
}

u16 ovrix_sock_remote_port(const struct socket *sock)
{
	const struct inet_sock *inet = inet_of(sock);

	return inet ? ntohs(READ_ONCE(inet->inet_dport)) : 0;
}
