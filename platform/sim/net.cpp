// Sockets of the kernel model, behind the descriptors of a task.
#include "platform/kernel.h"
#include "platform/sim/sim.h"

#include <cassert>
#include <cerrno>

namespace sim {

std::shared_ptr<socket> install_socket(task_struct* task, int fd, const socket& spec)
{
	auto sock = std::make_shared<socket>(spec);
	task->files[fd] = sim_file{sock};
	return sock;
}

void install_file(task_struct* task, int fd) { task->files[fd] = sim_file{}; }

} // namespace sim

extern "C" {

socket* sockfd_lookup(int fd, int* err)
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
	socket* sock = it->second.sock.get();
	++sock->references;
	return sock;
}

void sockfd_put(socket* sock)
{
	assert(sock->references > 0);
	--sock->references;
}

bool sock_has_sk(const socket* sock) { return sock->has_sk; }
int sock_family(const socket* sock) { return sock->family; }
u16 sock_local_port(const socket* sock) { return sock->local_port; }
u16 sock_remote_port(const socket* sock) { return sock->remote_port; }

} // extern "C"
