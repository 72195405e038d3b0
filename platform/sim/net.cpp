// Sockets of the kernel model, behind the descriptors of a task.
#include <arpa/inet.h>

#include <cstring>

#include "port/kernel.h"
#include "platform/sim/sim.h"
#include "platform/sim/state.h"

namespace sim {

std::shared_ptr<struct socket> install_socket(task_struct* task, int fd, const struct socket& facts)
{
	auto sock = std::make_shared<struct socket>(facts);
	close_fd(task, fd);
	task->files[fd] = sim_file{sock, nullptr};
	return sock;
}

void install_file(task_struct* task, int fd) { install_open_file(task, fd, sim_file_node{}); }

std::vector<uint8_t> unix_path_address(const std::string& path)
{
	// Sized first and filled in place: an insert into the 2-byte vector
	// trips g++ 12's array-bounds warning at -O3.
	std::vector<uint8_t> address(2 + path.size() + 1, 0);
	address[0] = uint8_t(AF_UNIX_);
	memcpy(address.data() + 2, path.data(), path.size());
	return address;
}

std::vector<uint8_t> unix_abstract_address(const std::string& name)
{
	std::vector<uint8_t> address(3 + name.size(), 0);
	address[0] = uint8_t(AF_UNIX_);
	memcpy(address.data() + 3, name.data(), name.size());
	return address;
}

void unix_connect(const std::shared_ptr<struct socket>& sock, const std::shared_ptr<struct socket>& peer)
{
	std::lock_guard<std::mutex> hold(*sock->state_lock);
	sock->unix_peer = peer;
}

uint64_t socket_kernel_address(const struct socket* sock) { return reinterpret_cast<uintptr_t>(sock); }

} // namespace sim

namespace {

// The socket behind a descriptor of the current task, without a reference.
struct socket* socket_at(int fd)
{
	task_struct* task = get_current();
	if (!task->has_files)
		return nullptr;
	auto it = task->files.find(fd);
	if (it == task->files.end())
		return nullptr;
	return it->second.sock.get();
}

bool descriptor_open(int fd)
{
	task_struct* task = get_current();
	return task->has_files && task->files.count(fd) != 0;
}

} // namespace

extern "C" {

// The kernel's glue takes a reference on the socket's file around the
// reads; the model's records need none, so none is ever left held.
void sockfd_ports(int fd, socket_ports* ports)
{
	*ports = {};
	const struct socket* sock = socket_at(fd);
	if (!sock)
		return;
	if (sock->has_sk) {
		ports->found = true;
		ports->family = sock->family;
		if (sock->family == AF_INET_ || sock->family == AF_INET6_) {
			ports->local_port = sock->local_port;
			ports->remote_port = sock->remote_port;
		}
	}
}

struct socket* sockfd_lookup(int fd, int* err)
{
	struct socket* sock = socket_at(fd);
	if (!sock) {
		*err = descriptor_open(fd) ? -88 /* ENOTSOCK */ : -9 /* EBADF */;
		return nullptr;
	}
	sock->references += 1;
	sim::detail::g_held_references.sockets += 1;
	return sock;
}

void sockfd_put(struct socket* sock)
{
	sock->references -= 1;
	sim::detail::g_held_references.sockets -= 1;
}

void socket_read_facts(const struct socket* sock, socket_facts* facts)
{
	*facts = {};
	if (!sock->has_sk)
		return;
	facts->has_sk = true;
	facts->family = sock->family;
	facts->sk = sim::socket_kernel_address(sock);
	if (sock->family == AF_UNIX_) {
		std::lock_guard<std::mutex> hold(*sock->state_lock);
		facts->unix_peer = sim::socket_kernel_address(sock->unix_peer.lock().get());
	}
	if (sock->family == AF_INET_ || sock->family == AF_INET6_) {
		facts->bound_port = htons(sock->local_port);
		facts->peer_port = htons(sock->remote_port);
		memcpy(facts->rcv_saddr, sock->rcv_saddr.data(), 16);
		memcpy(facts->daddr, sock->daddr.data(), 16);
		bool has_saddr = sock->family == AF_INET_ || sock->has_ipv6_state;
		facts->has_ipv6_state = sock->family == AF_INET6_ && sock->has_ipv6_state;
		if (has_saddr)
			memcpy(facts->saddr, sock->saddr.data(), 16);
	}
	facts->ack_backlog = sock->ack_backlog;
	facts->max_ack_backlog = sock->max_ack_backlog;
}

// The peer is followed under the socket's state lock and held (a counted
// reference, as sock_hold) until its address is copied.
u32 socket_unix_address(const struct socket* sock, bool peer, u8* out)
{
	if (!sock->has_sk || sock->family != AF_UNIX_)
		return 0;
	std::shared_ptr<struct socket> held;
	const struct socket* named = sock;
	if (peer) {
		{
			std::lock_guard<std::mutex> hold(*sock->state_lock);
			held = sock->unix_peer.lock();
		}
		if (!held)
			return 0;
		held->references += 1;
		sim::detail::g_held_references.sockets += 1;
		named = held.get();
	}
	u32 length = 0;
	{
		std::lock_guard<std::mutex> hold(*named->state_lock);
		length = u32(std::min<size_t>(named->unix_address.size(), SOCKADDR_STORAGE_BYTES));
		if (named->has_sk && length)
			memcpy(out, named->unix_address.data(), length);
		else
			length = 0;
	}
	if (held) {
		held->references -= 1;
		sim::detail::g_held_references.sockets -= 1;
	}
	return length;
}

} // extern "C"
