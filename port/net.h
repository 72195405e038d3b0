// Sockets behind descriptors of the current task.
#pragma once

#include "types.h"

struct socket;

constexpr int AF_UNIX_ = 1;
constexpr int AF_INET_ = 2;
constexpr int AF_INET6_ = 10;

extern "C" {
// The socket behind `fd` of the current task, with a reference on its file;
// null (and *err set) when fd is no socket.
struct socket* sockfd_lookup(int fd, int* err) OVRIX_PORT(sockfd_lookup);
// Drops the reference sockfd_lookup took (fput of the socket's file).
void sockfd_put(struct socket* sock) OVRIX_PORT(sockfd_put);
// The socket has kernel state (sk).
bool sock_has_sk(const struct socket* sock) OVRIX_PORT(sock_has_sk);
int sock_family(const struct socket* sock) OVRIX_PORT(sock_family);
// Bound source port and connected remote port, host order (0: none).
u16 sock_local_port(const struct socket* sock) OVRIX_PORT(sock_local_port);
u16 sock_remote_port(const struct socket* sock) OVRIX_PORT(sock_remote_port);
}
