// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The port's sockets (port/net.def). The snap length policy calls this on
 * the event path, in atomic context: sockfd_lookup only takes a file
 * reference under RCU, and the fput of sockfd_put defers the final release
 * to task work, so neither sleeps.
 */
#include <linux/file.h>
#include <linux/net.h>
#include <linux/sched.h>
#include <linux/socket.h>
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
