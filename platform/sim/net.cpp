// Sockets of the kernel model, behind the descriptors of a task.
#include "port/kernel.h"
#include "platform/sim/sim.h"

namespace sim {

std::shared_ptr<struct socket> install_socket(task_struct* task, int fd, const struct socket& facts)
{
	auto sock = std::make_shared<struct socket>(facts);
	close_fd(task, fd);
	task->files[fd] = sim_file{sock, nullptr};
	return sock;
}

void install_file(task_struct* task, int fd) { install_open_file(task, fd, sim_file_node{}); }

} // namespace sim

extern "C" {

// The kernel's glue takes a reference on the socket's file around the
// reads; the model's records need none, so none is ever left held.
void sockfd_ports(int fd, socket_ports* ports)
{
	*ports = {};
	task_struct* task = get_current();
	auto it = task->files.find(fd);
	if (it == task->files.end() || !it->second.sock)
		return;
	const struct socket* sock = it->second.sock.get();
	if (sock->has_sk) {
		ports->found = true;
		ports->family = sock->family;
		if (sock->family == AF_INET_ || sock->family == AF_INET6_) {
			ports->local_port = sock->local_port;
			ports->remote_port = sock->remote_port;
		}
	}
}

} // extern "C"
