// Sockets of the kernel model, behind the descriptors of a task.
#include "port/kernel.h"
#include "platform/sim/sim.h"

#include <cassert>
#include <cerrno>

namespace sim {

std::shared_ptr<struct socket> install_socket(task_struct* task, int fd, const struct socket& facts)
{
	auto sock = std::make_shared<struct socket>(facts);
	task->files[fd] = sim_file{sock};
	return sock;
}

void install_file(task_struct* task, int fd) { task->files[fd] = sim_file{}; }

} // namespace sim

extern "C" {

struct socket* sockfd_lookup(int fd, int* err)
{
	task_struct* task = get_current();
	auto it = task->files.find(fd);
	if (it == task->files.end()) {
		*err = -EBADF;
		return nullptr;
	}
	if (!it->second.sock) {
		*err = -ENOTSOCK;
		return nullptr;
	}
	struct socket* sock = it->second.sock.get();
	++sock->references;
	return sock;
}

void sockfd_put(struct socket* sock)
{
	assert(sock->references > 0);
	--sock->references;
}

bool sock_has_sk(const struct socket* sock) { return sock->has_sk; }
int sock_family(const struct socket* sock) { return sock->family; }
u16 sock_local_port(const struct socket* sock) { return sock->local_port; }
u16 sock_remote_port(const struct socket* sock) { return sock->remote_port; }

} // extern "C"
