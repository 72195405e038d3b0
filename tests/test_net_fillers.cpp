// Fillers of the socket calls (socket, socketpair, bind, connect, listen,
// accept, accept4, shutdown, setsockopt, getsockopt), checked through the
// engine and the reader: each row is a call (its arguments, the user
// memory they point at, the sockets of the calling task and the return
// value) and the parameters a consumer decodes, or the counter that counts
// its drop. After every call no reference on a socket may be left held.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/engine.h"
#include "consumer_fixture.h"
#include "event_bytes.h"
#include "ovrix/event_ids.h"
#include "schema/vocabularies.h"
#include "user_memory.h"
#include "vocabulary_values.h"

namespace {

using ovrix_test::Blob;
using ovrix_test::cat;
using ovrix_test::kEmpty;
using ovrix_test::le;
using ovrix_test::s32p;
using ovrix_test::s64p;
using ovrix_test::text;
using ovrix_test::u16p;
using ovrix_test::u32p;
using ovrix_test::u64p;
using ovrix_test::u8p;

uint64_t addr(const void* p) { return user_address(p); }

Blob ip4(const char* ip)
{
	Blob b(4);
	inet_pton(AF_INET, ip, b.data());
	return b;
}

Blob ip6(const char* ip)
{
	Blob b(16);
	inet_pton(AF_INET6, ip, b.data());
	return b;
}

// The address as the model's socket holds it, in a 16-byte field shared with IPv6; the twelve
// bytes after an IPv4 address stay zero.
std::array<uint8_t, 16> held4(const char* ip)
{
	std::array<uint8_t, 16> a{};
	inet_pton(AF_INET, ip, a.data());
	return a;
}

std::array<uint8_t, 16> held6(const char* ip)
{
	std::array<uint8_t, 16> a{};
	inet_pton(AF_INET6, ip, a.data());
	return a;
}

sockaddr_in sin_of(const char* ip, uint16_t port)
{
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	// Network order here, against the little-endian port of the packed forms below: 80 is stored
	// as 00 50 and expected as 50 00.
	sa.sin_port = htons(port);
	inet_pton(AF_INET, ip, &sa.sin_addr);
	return sa;
}

sockaddr_in6 sin6_of(const char* ip, uint16_t port)
{
	sockaddr_in6 sa{};
	sa.sin6_family = AF_INET6;
	sa.sin6_port = htons(port);
	inet_pton(AF_INET6, ip, &sa.sin6_addr);
	return sa;
}

sockaddr_un sun_of(const char* path)
{
	sockaddr_un sa{};
	sa.sun_family = AF_UNIX;
	// Copies at most one byte less than sun_path holds, and the structure starts zeroed, so the
	// path is terminated even if it had to be cut.
	std::strncpy(sa.sun_path, path, sizeof(sa.sun_path) - 1);
	return sa;
}

// The packed forms a consumer decodes.
Blob addr4(const char* ip, uint16_t port) { return cat({Blob{2}, ip4(ip), le(port)}); }
// The leading byte is the family, written as a number (2 IPv4, 10 IPv6, 1 Unix) and not through
// the AF_ constants, which fixes the packed form itself.
Blob addr6(const char* ip, uint16_t port) { return cat({Blob{10}, ip6(ip), le(port)}); }
Blob addr_unix(const std::string& path) { return cat({Blob{1}, text(path), Blob{0}}); }
Blob tuple4(const char* src, uint16_t sport, const char* dst, uint16_t dport)
{
	// The same layout as two packed addresses with a single family byte in front.
	return cat({Blob{2}, ip4(src), le(sport), ip4(dst), le(dport)});
}
Blob tuple6(const char* src, uint16_t sport, const char* dst, uint16_t dport)
{
	return cat({Blob{10}, ip6(src), le(sport), ip6(dst), le(dport)});
}
// Takes kernel addresses, not sockets; k() turns a socket of the fixture into one. The path is
// followed by a zero byte.
Blob tuple_unix(uint64_t src, uint64_t dst, const std::string& path)
{
	return cat({Blob{1}, le(src), le(dst), text(path), Blob{0}});
}

// An option value is one byte that tells how to read it, then the value. The rows below use 0 for
// raw bytes, 1 for a signed 64-bit error, 2 for 32 bits, 3 for 64 bits and 4 for a timeout in
// nanoseconds.
Blob variant_of(uint8_t index, const Blob& value) { return cat({Blob{index}, value}); }

// The result a row expects. fault stands for a page-fault drop: no event, that counter up by one
// and the buffer counter unchanged.
enum class Drop { none, fault };

// One call and what it must leave: its event's parameters, or a drop.
struct NetCall {
	const char* what;
	u32 event;
	// Arguments not listed are zero.
	uint64_t args[6];
	// Of no effect in the rows of an enter event, whose registers carry no result.
	int64_t ret;
	std::vector<Blob> params;
	Drop drop = Drop::none;
};

// The calling task's sockets:
//   3 IPv4 client 10.0.0.2:40000 connected to 10.0.0.1:80
//   4 IPv4 listener on 10.0.0.1:80, 3 of 128 connections waiting
//   5 IPv4 accepted end 10.0.0.1:80 of the client's connection
//   6 IPv6 client [fd00::2]:50000 connected to [fd00::1]:443
//   7 IPv6 listener, 300 waiting of a limit of 100
//   8 Unix client connected to 9, the accepted end of /run/app.sock
//  10 Unix listener on /run/app.sock, 1 of 16 waiting
//  11 a regular file, 12 a socket without kernel state
//  13, 14 an unnamed Unix pair
class NetFillers : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot({1, 1});
		task = sim::new_task(4000, 4000, "nettask");
		sim::set_current(task);

		struct socket s;
		s.family = AF_INET;
		s.local_port = 40000;
		s.remote_port = 80;
		s.rcv_saddr = held4("10.0.0.2");
		s.daddr = held4("10.0.0.1");
		// Must stay the first socket installed: a socketpair row takes descriptor 3's socket as
		// sockets[0].
		install(3, s);

		struct socket listener;
		listener.family = AF_INET;
		listener.local_port = 80;
		listener.rcv_saddr = held4("10.0.0.1");
		// Expected as 2 percent: 3 * 100 / 128 is 2.3, rounded down.
		listener.ack_backlog = 3;
		listener.max_ack_backlog = 128;
		install(4, listener);

		struct socket accepted;
		accepted.family = AF_INET;
		// The client's ports and addresses swapped. The accept rows return this descriptor and
		// take their tuple from it, so both ends must mirror descriptor 3.
		accepted.local_port = 80;
		accepted.remote_port = 40000;
		accepted.rcv_saddr = held4("10.0.0.1");
		accepted.daddr = held4("10.0.0.2");
		install(5, accepted);

		struct socket v6;
		v6.family = AF_INET6;
		v6.local_port = 50000;
		v6.remote_port = 443;
		v6.rcv_saddr = held6("fd00::2");
		v6.daddr = held6("fd00::1");
		install(6, v6);

		struct socket v6_listener;
		v6_listener.family = AF_INET6;
		v6_listener.local_port = 443;
		// A queue beyond its limit: 300 of 100 is 300 percent, which does not fit the one-byte
		// parameter and leaves 300 - 256 = 44.
		v6_listener.ack_backlog = 300;
		v6_listener.max_ack_backlog = 100;
		install(7, v6_listener);

		struct socket unix_sock;
		unix_sock.family = AF_UNIX;
		struct socket named = unix_sock;
		named.unix_address = sim::unix_path_address("/run/app.sock");
		client = install(8, unix_sock);
		server = install(9, named);
		sim::unix_connect(client, server);
		sim::unix_connect(server, client);
		// Copied from the unconnected description, not from the installed server, so the listener
		// has the same path as the accepted end but no peer. 1 of 16 waiting gives 6 percent,
		// rounded down from 6.25.
		struct socket unix_listener = named;
		unix_listener.ack_backlog = 1;
		unix_listener.max_ack_backlog = 16;
		install(10, unix_listener);

		sim::install_file(task, 11);
		struct socket no_sk;
		// There is a descriptor and a socket, but no kernel socket state behind it, so a filler
		// has to do without both tuple and queue.
		no_sk.has_sk = false;
		install(12, no_sk);

		pair_a = install(13, unix_sock);
		pair_b = install(14, unix_sock);
		// Each end is linked to the other. Neither has a path, so the socketpair row can tell them
		// apart by kernel address only.
		sim::unix_connect(pair_a, pair_b);
		sim::unix_connect(pair_b, pair_a);

		tc = std::make_unique<TestConsumer>();
		tc->enable_all_syscalls();
		tc->enable_all_tps();
	}
	void TearDown() override { sim::set_current(nullptr); }

	// Sockets of this fixture go through here and not straight to the model, because check() looks
	// for held references in the list built here. The returned pointer is needed only for sockets
	// a test names later.
	std::shared_ptr<struct socket> install(int fd, const struct socket& s)
	{
		auto sock = sim::install_socket(task, fd, s);
		sockets.push_back(sock);
		return sock;
	}

	static uint64_t k(const std::shared_ptr<struct socket>& s) { return sim::socket_kernel_address(s.get()); }

	// Runs one row through the engine, reads ring 0 and compares the outcome. If an ASSERT fails,
	// the row ends there without its reference check and the table goes on with the next row.
	void check(const NetCall& call)
	{
		SCOPED_TRACE(call.what);
		// A copy, so that the counters after the call can be compared with it.
		const ring_info before = tc->info(0);
		// Even event numbers are enters and odd ones exits. This decides both the registers that
		// are built and the direction the engine is told, so a row needs no field for it.
		const bool enter = call.event % 2 == 0;
		const pt_regs regs = enter ? sim::syscall_regs(0, call.args) : sim::syscall_exit_regs(0, call.args, call.ret);
		probe_record rec = syscall_record(regs);
		const int committed = record_event_consumer(tc->c, call.event, 0, ++ts, &rec, enter ? SYS_ENTER : SYS_EXIT);
		auto events = tc->read(0);
		const ring_info& after = tc->info(0);
		switch (call.drop) {
		case Drop::none:
			ASSERT_EQ(committed, 1);
			ASSERT_EQ(events.size(), 1u);
			EXPECT_EQ(events[0].type, call.event);
			EXPECT_EQ(events[0].params, call.params);
			break;
		case Drop::fault:
			EXPECT_EQ(committed, 0);
			EXPECT_TRUE(events.empty());
			EXPECT_EQ(after.drops_page_fault - before.drops_page_fault, 1u);
			// Tells a failed read of user memory from an event that found no room.
			EXPECT_EQ(after.drops_buffer - before.drops_buffer, 0u);
			break;
		}
		// Goes through the whole list and not just the socket called on: accept reads the returned
		// descriptor too, and Unix calls reach the peer.
		for (const auto& s : sockets)
			EXPECT_EQ(s->references.load(), 0) << "a socket reference left held";
	}

	template <size_t N>
	void check(const NetCall (&calls)[N])
	{
		for (const NetCall& c : calls)
			check(c);
	}

	task_struct* task = nullptr;
	std::unique_ptr<TestConsumer> tc;
	// In order of installation, which is not the descriptor number: sockets[0] is descriptor 3.
	std::vector<std::shared_ptr<struct socket>> sockets;
	std::shared_ptr<struct socket> client, server, pair_a, pair_b;
	u64 ts = 0;
};

// The two calls treat the family differently. socket turns one the schema does not have into 0,
// and looks at the low byte only in the row for 300 (300 - 256 = 44, also unknown). socketpair
// passes its domain on unchanged, so 27 stays 27.
TEST_F(NetFillers, SocketAndSocketpair)
{
	const uint32_t cloexec = value_of(file_flags, "O_CLOEXEC");
	const int32_t pair[2] = {13, 14};
	// No descriptor 20 or 21 exists in the task. The numbers the call returned are still reported,
	// with 0 for both socket addresses.
	const int32_t closed_pair[2] = {20, 21};
	// Valid sockets but not Unix ones: the first is reported, while the second address, which
	// comes from the Unix peer, stays 0.
	const int32_t inet_pair[2] = {3, 5};
	GuardedPage page;
	// The type is kept as passed, and its flag bits are translated once more into the last
	// parameter: 0x80801 is type 1 with 0x800 (nonblocking) and 0x80000 (close on exec), which
	// gives 0x1040 in the schema's numbering. The array of a socketpair is read only on success,
	// so an unreadable one costs the event there, while a failed call reports -1 for both ends.
	const NetCall calls[] = {
		{"socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)", PPME_SOCKET_X, {2, 0x80801, 0}, 3,
		 {s64p(3), u32p(2), u32p(0x80801), u32p(0), u32p(0x1040)}},
		{"socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP)", PPME_SOCKET_X, {10, 2, 17}, 4,
		 {s64p(4), u32p(10), u32p(2), u32p(17), u32p(0)}},
		{"socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)", PPME_SOCKET_X, {1, 0x80005, 0}, 5,
		 {s64p(5), u32p(1), u32p(0x80005), u32p(0), u32p(cloexec)}},
		{"socket(27, ...): no schema family", PPME_SOCKET_X, {27, 1, 0}, -EAFNOSUPPORT,
		 {s64p(-EAFNOSUPPORT), u32p(0), u32p(1), u32p(0), u32p(0)}},
		{"socket(300, ...): its low byte 44 is none", PPME_SOCKET_X, {300, 1, 0}, -EAFNOSUPPORT,
		 {s64p(-EAFNOSUPPORT), u32p(0), u32p(1), u32p(0), u32p(0)}},
		{"socketpair(AF_UNIX, SOCK_STREAM): both ends", PPME_SOCKETPAIR_X, {1, 1, 0, addr(pair)}, 0,
		 {s64p(0), s64p(13), s64p(14), u64p(k(pair_a)), u64p(k(pair_b)), u32p(1), u32p(1), u32p(0)}},
		{"socketpair failed", PPME_SOCKETPAIR_X, {1, 1, 0, addr(pair)}, -EMFILE,
		 {s64p(-EMFILE), s64p(-1), s64p(-1), u64p(0), u64p(0), u32p(1), u32p(1), u32p(0)}},
		{"socketpair failed, its array unreadable: still written", PPME_SOCKETPAIR_X,
		 {1, 1, 0, addr(page.unreadable())}, -EFAULT,
		 {s64p(-EFAULT), s64p(-1), s64p(-1), u64p(0), u64p(0), u32p(1), u32p(1), u32p(0)}},
		{"socketpair(27, ...): the domain unconverted", PPME_SOCKETPAIR_X, {27, 1, 0, addr(pair)}, -EAFNOSUPPORT,
		 {s64p(-EAFNOSUPPORT), s64p(-1), s64p(-1), u64p(0), u64p(0), u32p(27), u32p(1), u32p(0)}},
		{"socketpair whose descriptors were closed at once: kept, no ends", PPME_SOCKETPAIR_X,
		 {1, 1, 0, addr(closed_pair)}, 0,
		 {s64p(0), s64p(20), s64p(21), u64p(0), u64p(0), u32p(1), u32p(1), u32p(0)}},
		{"socketpair of inet sockets: no Unix peer", PPME_SOCKETPAIR_X, {2, 1, 0, addr(inet_pair)}, 0,
		 {s64p(0), s64p(3), s64p(5), u64p(k(sockets[0])), u64p(0), u32p(2), u32p(1), u32p(0)}},
		{"socketpair succeeded, its array unreadable: a page-fault drop", PPME_SOCKETPAIR_X,
		 {1, 1, 0, addr(page.unreadable())}, 0, {}, Drop::fault},
	};
	check(calls);
}

TEST_F(NetFillers, BindAndConnect)
{
	const sockaddr_in server4 = sin_of("10.0.0.1", 80);
	// Not the peer descriptor 3 is connected to, so the row in progress shows that the address
	// passed in wins over the one in the socket.
	const sockaddr_in elsewhere = sin_of("192.0.2.7", 8080);
	const sockaddr_in6 server6 = sin6_of("fd00::1", 443);
	const sockaddr_un app = sun_of("/run/app.sock");
	// Large enough for an IPv6 address, so that the length gives no reason to refuse it and the
	// family alone decides.
	sockaddr_in6 family17{};
	family17.sin6_family = 17;
	GuardedPage page;
	const NetCall calls[] = {
		{"bind IPv4", PPME_BIND_X, {4, addr(&server4), sizeof(server4)}, 0,
		 {s64p(0), Blob{0x02, 0x0a, 0x00, 0x00, 0x01, 0x50, 0x00}, s64p(4)}},
		{"bind IPv6", PPME_BIND_X, {7, addr(&server6), sizeof(server6)}, 0,
		 {s64p(0), addr6("fd00::1", 443), s64p(7)}},
		{"bind Unix", PPME_BIND_X, {10, addr(&app), sizeof(sa_family_t) + 14}, 0,
		 {s64p(0), addr_unix("/run/app.sock"), s64p(10)}},
		{"bind failed: the address all the same", PPME_BIND_X, {4, addr(&server4), sizeof(server4)}, -EADDRINUSE,
		 {s64p(-EADDRINUSE), addr4("10.0.0.1", 80), s64p(4)}},
		{"bind with a null address", PPME_BIND_X, {4, 0, sizeof(server4)}, -EFAULT, {s64p(-EFAULT), kEmpty, s64p(4)}},
		{"bind with length 0", PPME_BIND_X, {4, addr(&server4), 0}, -EINVAL, {s64p(-EINVAL), kEmpty, s64p(4)}},
		{"bind with length 129", PPME_BIND_X, {4, addr(&server4), 129}, -EINVAL, {s64p(-EINVAL), kEmpty, s64p(4)}},
		{"bind of an unreadable address", PPME_BIND_X, {4, addr(page.unreadable()), 16}, -EFAULT,
		 {s64p(-EFAULT), kEmpty, s64p(4)}},
		{"bind of family 17", PPME_BIND_X, {4, addr(&family17), sizeof(family17)}, -EAFNOSUPPORT,
		 {s64p(-EAFNOSUPPORT), kEmpty, s64p(4)}},

		{"connect enter IPv4", PPME_CONNECT_E, {3, addr(&server4), sizeof(server4)}, 0,
		 {s64p(3), addr4("10.0.0.1", 80)}},
		{"connect enter Unix", PPME_CONNECT_E, {8, addr(&app), sizeof(app)}, 0, {s64p(8), addr_unix("/run/app.sock")}},
		{"connect enter without an address", PPME_CONNECT_E, {3, 0, 0}, 0, {s64p(3), kEmpty}},

		{"connect IPv4 made", PPME_CONNECT_X, {3, addr(&server4), sizeof(server4)}, 0,
		 {s64p(0), tuple4("10.0.0.2", 40000, "10.0.0.1", 80), s64p(3), addr4("10.0.0.1", 80)}},
		{"connect in progress (-115): the tuple, to the address named", PPME_CONNECT_X,
		 {3, addr(&elsewhere), sizeof(elsewhere)}, -EINPROGRESS,
		 {s64p(-EINPROGRESS), tuple4("10.0.0.2", 40000, "192.0.2.7", 8080), s64p(3), addr4("192.0.2.7", 8080)}},
		{"connect refused (-111): no tuple, the address packed", PPME_CONNECT_X, {3, addr(&server4), sizeof(server4)},
		 -ECONNREFUSED, {s64p(-ECONNREFUSED), kEmpty, s64p(3), addr4("10.0.0.1", 80)}},
		{"connect IPv6", PPME_CONNECT_X, {6, addr(&server6), sizeof(server6)}, 0,
		 {s64p(0), tuple6("fd00::2", 50000, "fd00::1", 443), s64p(6), addr6("fd00::1", 443)}},
		{"connect Unix: the peer first, with its bound name", PPME_CONNECT_X, {8, addr(&app), sizeof(app)}, 0,
		 {s64p(0), tuple_unix(k(server), k(client), "/run/app.sock"), s64p(8), addr_unix("/run/app.sock")}},
		{"connect with an unreadable address: the socket's own peer", PPME_CONNECT_X,
		 {3, addr(page.unreadable()), 16}, 0, {s64p(0), tuple4("10.0.0.2", 40000, "10.0.0.1", 80), s64p(3), kEmpty}},
		{"connect of a regular file", PPME_CONNECT_X, {11, addr(&server4), sizeof(server4)}, 0,
		 {s64p(0), kEmpty, s64p(11), addr4("10.0.0.1", 80)}},
		{"connect of a socket without kernel state", PPME_CONNECT_X, {12, addr(&server4), sizeof(server4)}, 0,
		 {s64p(0), kEmpty, s64p(12), addr4("10.0.0.1", 80)}},
	};
	check(calls);
}

TEST_F(NetFillers, ListenAcceptShutdown)
{
	const uint32_t cloexec_nonblock = value_of(file_flags, "O_CLOEXEC") | value_of(file_flags, "O_NONBLOCK");
	// Looks the name up in the schema, so the rows state the meaning and not the number a consumer
	// sees.
	auto how = [](const char* name) { return u8p(uint8_t(value_of(shutdown_how, name))); };
	// accept reads two sockets: the tuple comes from the returned descriptor, the queue from the
	// listening one. That is why accepting on a file still gives the tuple of descriptor 5. The
	// result is taken as 32 bits, so 0x100000005 means 5. shutdown keeps the low byte of its
	// argument: 258 is 2, the value of SHUT_RDWR, while 7 has no name and becomes 0xff.
	const NetCall calls[] = {
		{"listen(4, 128)", PPME_LISTEN_X, {4, 128}, 0, {s64p(0), s64p(4), s32p(128)}},
		{"listen(11, -1) of a file", PPME_LISTEN_X, {11, 0xffffffff}, -ENOTSOCK,
		 {s64p(-ENOTSOCK), s64p(11), s32p(-1)}},

		{"accept IPv4: the remote end first, 3 of 128 waiting", PPME_ACCEPT_3_X, {4}, 5,
		 {s64p(5), tuple4("10.0.0.2", 40000, "10.0.0.1", 80), u8p(2), u32p(3), u32p(128)}},
		{"accept failed: no tuple, zeros", PPME_ACCEPT_3_X, {4}, -EAGAIN,
		 {s64p(-EAGAIN), kEmpty, u8p(0), u32p(0), u32p(0)}},
		{"accept: an int result", PPME_ACCEPT_3_X, {4}, 0x100000005, {s64p(5), tuple4("10.0.0.2", 40000, "10.0.0.1", 80),
									    u8p(2), u32p(3), u32p(128)}},
		{"accept on a file: the tuple, no queue", PPME_ACCEPT_3_X, {11}, 5,
		 {s64p(5), tuple4("10.0.0.2", 40000, "10.0.0.1", 80), u8p(0), u32p(0), u32p(0)}},
		{"accept on a socket without kernel state: no queue", PPME_ACCEPT_3_X, {12}, 5,
		 {s64p(5), tuple4("10.0.0.2", 40000, "10.0.0.1", 80), u8p(0), u32p(0), u32p(0)}},
		{"accept4 IPv6: 300 of 100 waiting keeps the percentage's low byte", PPME_ACCEPT4_X,
		 {7, 0, 0, 0x80800}, 6,
		 {s64p(6), tuple6("fd00::1", 443, "fd00::2", 50000), u8p(uint8_t(300)), u32p(300), u32p(100),
		  s32p(int32_t(cloexec_nonblock))}},
		{"accept4 Unix: itself, then the peer, its own name", PPME_ACCEPT4_X, {10, 0, 0, 0x80000}, 9,
		 {s64p(9), tuple_unix(k(server), k(client), "/run/app.sock"), u8p(6), u32p(1), u32p(16),
		  s32p(int32_t(value_of(file_flags, "O_CLOEXEC")))}},
		{"accept4 failed", PPME_ACCEPT4_X, {10, 0, 0, 0x800}, -EINVAL,
		 {s64p(-EINVAL), kEmpty, u8p(0), u32p(0), u32p(0), s32p(int32_t(value_of(file_flags, "O_NONBLOCK")))}},

		{"shutdown(3, SHUT_WR)", PPME_SHUTDOWN_X, {3, 1}, 0, {s64p(0), s64p(3), how("SHUT_WR")}},
		{"shutdown(3, SHUT_RDWR)", PPME_SHUTDOWN_X, {3, 2}, 0, {s64p(0), s64p(3), how("SHUT_RDWR")}},
		{"shutdown how 7: 0xff", PPME_SHUTDOWN_X, {3, 7}, -EINVAL, {s64p(-EINVAL), s64p(3), u8p(0xff)}},
		{"shutdown how 258: its low byte", PPME_SHUTDOWN_X, {3, 258}, 0, {s64p(0), s64p(3), u8p(2)}},
		{"shutdown of an unconnected socket", PPME_SHUTDOWN_X, {12, 0}, -ENOTCONN,
		 {s64p(-ENOTCONN), s64p(12), how("SHUT_RD")}},
	};
	check(calls);
}

TEST_F(NetFillers, SetAndGetSocketOptions)
{
	// Two 64-bit words, the 16 bytes that the timeout rows pass as their length.
	struct Timeval {
		int64_t sec, usec;
	};
	// Expected in nanoseconds: 2 * 1000000000 + 500 * 1000 = 2000500000.
	const Timeval timeout{2, 500};
	const uint8_t nodelay[4] = {1, 0, 0, 0};
	const int32_t refused = 111;
	// 0x34000, so the two bytes that the short SO_SNDBUF row can read are 00 and 40.
	const int32_t sndbuf = 212992;
	// Both halves are 1, so the width read shows in the value: eight bytes give 0x100000001, four
	// give 1.
	const uint64_t rate = 0x100000001ull;
	const char device[] = "eth0";
	const uint32_t len4 = 4, len5 = 5, len8 = 8;
	// Two pages because each holds one value against its end: two bytes of sndbuf in the first,
	// four of rate in the second. Reading further than the given length would fault.
	GuardedPage page, page2;
	const uint64_t gone = addr(page.unreadable());
	auto level = [](const char* name) { return u8p(uint8_t(value_of(sockopt_levels, name))); };
	auto opt = [](const char* name) { return u8p(uint8_t(value_of(sockopt_options, name))); };
	// A known option is decoded by its type only if the call succeeded and the length fits;
	// otherwise the bytes are stored raw, as for SO_SNDBUF with 2 bytes or the failed getsockopt.
	// SO_ERROR is negated, 111 to -111, to look like a result. Unreadable memory does not drop
	// these events: without a length there is no value and optlen is 0, and without a value the
	// 32-bit form holds 0.
	const NetCall calls[] = {
		{"setsockopt(TCP, TCP_NODELAY): level 2, optname 0, the raw bytes", PPME_SETSOCKOPT_X,
		 {3, 6, 1, addr(nodelay), 4}, 0,
		 {s64p(0), s64p(3), level("SOL_TCP"), u8p(0), variant_of(0, Blob{1, 0, 0, 0}), u32p(4)}},
		{"setsockopt(SOL_SOCKET, SO_RCVTIMEO)", PPME_SETSOCKOPT_X, {6, 1, 20, addr(&timeout), 16}, 0,
		 {s64p(0), s64p(6), level("SOL_SOCKET"), opt("SO_RCVTIMEO"), variant_of(4, le(uint64_t(2000500000))),
		  u32p(16)}},
		{"setsockopt(SOL_SOCKET, 67): SO_SNDTIMEO", PPME_SETSOCKOPT_X, {6, 1, 67, addr(&timeout), 16}, 0,
		 {s64p(0), s64p(6), level("SOL_SOCKET"), opt("SO_SNDTIMEO"), variant_of(4, le(uint64_t(2000500000))),
		  u32p(16)}},
		{"setsockopt(SOL_SOCKET, SO_SNDBUF) given 2 bytes: raw", PPME_SETSOCKOPT_X,
		 {8, 1, 7, addr(page.at_end(&sndbuf, 2)), 2}, -EINVAL,
		 {s64p(-EINVAL), s64p(8), level("SOL_SOCKET"), opt("SO_SNDBUF"),
		  variant_of(0, Blob{uint8_t(sndbuf), uint8_t(sndbuf >> 8)}), u32p(2)}},
		{"setsockopt(SOL_SOCKET, SO_BINDTODEVICE): the name", PPME_SETSOCKOPT_X, {3, 1, 25, addr(device), 5}, 0,
		 {s64p(0), s64p(3), level("SOL_SOCKET"), opt("SO_BINDTODEVICE"), variant_of(0, cat({text("eth0"), Blob{0}})),
		  u32p(5)}},
		{"setsockopt at level 41", PPME_SETSOCKOPT_X, {6, 41, 1, addr(nodelay), 4}, 0,
		 {s64p(0), s64p(6), u8p(0), u8p(0), variant_of(0, Blob{1, 0, 0, 0}), u32p(4)}},

		{"getsockopt(SO_ERROR) 111: negated", PPME_GETSOCKOPT_X, {3, 1, 4, addr(&refused), addr(&len4)}, 0,
		 {s64p(0), s64p(3), level("SOL_SOCKET"), opt("SO_ERROR"), variant_of(1, le(int64_t(-111))), u32p(4)}},
		{"getsockopt(SO_MAX_PACING_RATE) of 8 bytes", PPME_GETSOCKOPT_X, {3, 1, 47, addr(&rate), addr(&len8)}, 0,
		 {s64p(0), s64p(3), level("SOL_SOCKET"), opt("SO_MAX_PACING_RATE"), variant_of(3, le(rate)), u32p(8)}},
		{"getsockopt(SO_MAX_PACING_RATE) of 4 bytes", PPME_GETSOCKOPT_X,
		 {3, 1, 47, addr(page2.at_end(&rate, 4)), addr(&len4)}, 0,
		 {s64p(0), s64p(3), level("SOL_SOCKET"), opt("SO_MAX_PACING_RATE"), variant_of(2, le(uint32_t(1))),
		  u32p(4)}},
		{"getsockopt(SO_BINDTODEVICE)", PPME_GETSOCKOPT_X, {3, 1, 25, addr(device), addr(&len5)}, 0,
		 {s64p(0), s64p(3), level("SOL_SOCKET"), opt("SO_BINDTODEVICE"), variant_of(0, cat({text("eth0"), Blob{0}})),
		  u32p(5)}},
		{"getsockopt failed: the buffer as it was, raw", PPME_GETSOCKOPT_X, {12, 1, 7, addr(&sndbuf), addr(&len4)},
		 -ENOPROTOOPT,
		 {s64p(-ENOPROTOOPT), s64p(12), level("SOL_SOCKET"), opt("SO_SNDBUF"), variant_of(0, le(sndbuf)), u32p(4)}},
		{"getsockopt with an unreadable length: optlen 0, no value", PPME_GETSOCKOPT_X, {3, 1, 7, addr(&sndbuf), gone},
		 0, {s64p(0), s64p(3), level("SOL_SOCKET"), opt("SO_SNDBUF"), variant_of(0, kEmpty), u32p(0)}},
		{"getsockopt of an unreadable value: 0", PPME_GETSOCKOPT_X, {3, 1, 7, gone, addr(&len4)}, 0,
		 {s64p(0), s64p(3), level("SOL_SOCKET"), opt("SO_SNDBUF"), variant_of(2, le(uint32_t(0))), u32p(4)}},
	};
	check(calls);
}

} // namespace
