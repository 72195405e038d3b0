// Sockets of the kernel model as the module reads them: the family and the
// ports of the socket behind a descriptor of the current task, ports only
// of inet sockets, nothing of a descriptor that is no socket with kernel
// state.
#include <gtest/gtest.h>

#include "port/kernel.h"
#include "platform/sim/sim.h"

namespace {

TEST(SimNet, SockfdPortsReadsTheSocketBehindADescriptor)
{
	sim::boot();
	task_struct* task = sim::new_task(100, 100, "sockets");
	sim::set_current(task);
	auto socket_of = [](int family, bool has_sk) {
		struct socket s;
		s.family = family;
		s.has_sk = has_sk;
		s.local_port = 8080;
		s.remote_port = 53;
		return s;
	};
	sim::install_socket(task, 3, socket_of(AF_INET_, true));
	sim::install_socket(task, 4, socket_of(AF_INET6_, true));
	sim::install_socket(task, 5, socket_of(1, true)); // AF_UNIX: no ports
	sim::install_socket(task, 6, socket_of(AF_INET_, false));
	sim::install_file(task, 7);

	struct Case {
		int fd;
		bool found;
		s32 family;
		u16 local, remote;
	} const cases[] = {
		{3, true, AF_INET_, 8080, 53}, {4, true, AF_INET6_, 8080, 53}, {5, true, 1, 0, 0},
		{6, false, 0, 0, 0},           {7, false, 0, 0, 0},            {9, false, 0, 0, 0},
	};
	for (const auto& c : cases) {
		socket_ports ports;
		memset(&ports, 0xa5, sizeof(ports));
		sockfd_ports(c.fd, &ports);
		EXPECT_EQ(ports.found, c.found) << "fd " << c.fd;
		EXPECT_EQ(ports.family, c.family) << "fd " << c.fd;
		EXPECT_EQ(ports.local_port, c.local) << "fd " << c.fd;
		EXPECT_EQ(ports.remote_port, c.remote) << "fd " << c.fd;
	}
	sim::set_current(nullptr);
}

} // namespace
