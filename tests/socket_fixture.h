// Sockets for the tests of the network calls: a caller's socket addresses,
// the addresses as the model's sockets hold them and as the events carry
// them, and fixtures whose task holds sockets at its descriptors, the second
// recording the task's calls through the filler checker.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "event_bytes.h"
#include "filler_check.h"
#include "platform/sim/sim.h"

namespace ovrix_test {

// An address as the events carry it, network order.
inline Blob ip4(const char* ip)
{
	Blob b(4);
	inet_pton(AF_INET, ip, b.data());
	return b;
}

inline Blob ip6(const char* ip)
{
	Blob b(16);
	inet_pton(AF_INET6, ip, b.data());
	return b;
}

// An address as the model's sockets hold it: an IPv4 address fills the
// first 4 bytes.
inline std::array<uint8_t, 16> held4(const char* ip)
{
	std::array<uint8_t, 16> a{};
	inet_pton(AF_INET, ip, a.data());
	return a;
}

inline std::array<uint8_t, 16> held6(const char* ip)
{
	std::array<uint8_t, 16> a{};
	inet_pton(AF_INET6, ip, a.data());
	return a;
}

// A socket of the model bound to `local`:`local_port` and connected to
// `remote`:`remote_port`; a null address is left unset (any).
inline struct socket inet_socket(int family, const char* local, uint16_t local_port, const char* remote = nullptr,
				 uint16_t remote_port = 0)
{
	auto held = family == AF_INET6 ? held6 : held4;
	struct socket s;
	s.family = family;
	s.local_port = local_port;
	s.remote_port = remote_port;
	if (local)
		s.rcv_saddr = held(local);
	if (remote)
		s.daddr = held(remote);
	return s;
}

// A caller's socket address, in a whole sockaddr_storage so that any length
// up to 128 can be read from it.
inline sockaddr_storage sockaddr4(const char* ip, uint16_t port)
{
	sockaddr_storage ss{};
	auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
	sa->sin_family = AF_INET;
	sa->sin_port = htons(port);
	inet_pton(AF_INET, ip, &sa->sin_addr);
	return ss;
}

inline sockaddr_storage sockaddr6(const char* ip, uint16_t port)
{
	sockaddr_storage ss{};
	auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
	sa->sin6_family = AF_INET6;
	sa->sin6_port = htons(port);
	sa->sin6_flowinfo = 0xffffffff; // lies between the port and the address
	inet_pton(AF_INET6, ip, &sa->sin6_addr);
	return ss;
}

// A Unix address: the family, then `path` (its bytes as given, so an
// abstract name starts with a NUL); the rest of the 128 bytes is `fill`.
inline sockaddr_storage sockaddr_unix(const std::string& path, uint8_t fill = 0)
{
	sockaddr_storage ss;
	auto* bytes = reinterpret_cast<uint8_t*>(&ss);
	std::memset(bytes, fill, sizeof(ss));
	ss.ss_family = AF_UNIX;
	std::memcpy(bytes + 2, path.data(), std::min(path.size(), sizeof(ss) - 2));
	return ss;
}

// The packed addresses an event carries: family, address, port in host
// order; Unix: family, path, NUL.
inline Blob addr4(const char* ip, uint16_t port) { return cat({Blob{AF_INET}, ip4(ip), le(port)}); }
inline Blob addr6(const char* ip, uint16_t port) { return cat({Blob{AF_INET6}, ip6(ip), le(port)}); }
inline Blob addr_unix(const std::string& path) { return cat({Blob{AF_UNIX}, cstr(path)}); }

// The tuples an event carries: family, source, destination; ports in host
// order. Unix: the two sockets' kernel addresses, then the path.
inline Blob tuple4(const char* src, uint16_t sport, const char* dst, uint16_t dport)
{
	return cat({Blob{AF_INET}, ip4(src), le(sport), ip4(dst), le(dport)});
}

inline Blob tuple6(const char* src, uint16_t sport, const char* dst, uint16_t dport)
{
	return cat({Blob{AF_INET6}, ip6(src), le(sport), ip6(dst), le(dport)});
}

inline Blob tuple_unix(uint64_t src, uint64_t dst, const std::string& path)
{
	return cat({Blob{AF_UNIX}, le(src), le(dst), cstr(path)});
}

// A socket option's value as its dynamic parameter: the variant's index,
// then the value's bytes.
inline Blob variant_of(uint8_t index, const Blob& value) { return cat({Blob{index}, value}); }

// A task of the model, current, with sockets at its descriptors. Every
// socket made through install or detached is looked at by
// expect_no_reference_held: a port call must leave no reference held.
class SocketTask : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot({1, 1});
		task = sim::new_task(4000, 4000, "nettask");
		sim::set_current(task);
	}
	void TearDown() override { sim::set_current(nullptr); }

	std::shared_ptr<struct socket> install(int fd, const struct socket& s)
	{
		auto sock = sim::install_socket(task, fd, s);
		sockets.push_back(sock);
		return sock;
	}

	// A socket the model keeps without a descriptor (the peer of one).
	std::shared_ptr<struct socket> detached(const struct socket& s)
	{
		auto sock = std::make_shared<struct socket>(s);
		sockets.push_back(sock);
		return sock;
	}

	void expect_no_reference_held()
	{
		for (const auto& s : sockets)
			EXPECT_EQ(s->references.load(), 0) << "a socket reference left held";
		const sim::held_references held = sim::references_held();
		EXPECT_EQ(held.sockets, 0) << "socket references left held";
		EXPECT_EQ(held.files, 0) << "file references left held";
	}

	// Connects two Unix sockets to each other, as socketpair and accept
	// leave them.
	static void connect_both(const std::shared_ptr<struct socket>& a, const std::shared_ptr<struct socket>& b)
	{
		sim::unix_connect(a, b);
		sim::unix_connect(b, a);
	}

	// The socket's kernel address, as a Unix tuple names it.
	static uint64_t k(const std::shared_ptr<struct socket>& s) { return sim::socket_kernel_address(s.get()); }

	task_struct* task = nullptr;
	std::vector<std::shared_ptr<struct socket>> sockets;
};

// The task's calls recorded by a consumer of every call and tracepoint,
// through the engine, and read back from its ring; after each call no
// socket of the fixture is held.
class RecordedCalls : public SocketTask, protected FillerCheck {
protected:
	void SetUp() override
	{
		SocketTask::SetUp();
		start_recording();
	}

	void expect_objects_unheld() override { expect_no_reference_held(); }
};

} // namespace ovrix_test
