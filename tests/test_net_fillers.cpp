// Fillers of the socket calls (socket, socketpair, bind, connect, listen,
// accept, accept4, shutdown, setsockopt, getsockopt), checked by the
// filler checker: each row is a call (its arguments, the user
// memory they point at, the sockets of the calling task and the return
// value) and the parameters a consumer decodes, or the counter that counts
// its drop. After every call no reference on a socket may be left held.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ovrix/event_ids.h"
#include "schema/vocabularies.h"
#include "socket_fixture.h"
#include "user_memory.h"
#include "vocabulary_values.h"

namespace {

using ovrix_test::addr4;
using ovrix_test::addr6;
using ovrix_test::addr_unix;
using ovrix_test::Blob;
using ovrix_test::Call;
using ovrix_test::cat;
using ovrix_test::Drop;
using ovrix_test::inet_socket;
using ovrix_test::kEmpty;
using ovrix_test::le;
using ovrix_test::s32p;
using ovrix_test::s64p;
using ovrix_test::sockaddr4;
using ovrix_test::sockaddr6;
using ovrix_test::sockaddr_unix;
using ovrix_test::text;
using ovrix_test::tuple4;
using ovrix_test::tuple6;
using ovrix_test::tuple_unix;
using ovrix_test::u32p;
using ovrix_test::u64p;
using ovrix_test::u8p;
using ovrix_test::variant_of;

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
class NetFillers : public ovrix_test::RecordedCalls {
protected:
	void SetUp() override
	{
		RecordedCalls::SetUp();
		install(3, inet_socket(AF_INET, "10.0.0.2", 40000, "10.0.0.1", 80));
		struct socket listener = inet_socket(AF_INET, "10.0.0.1", 80);
		listener.ack_backlog = 3;
		listener.max_ack_backlog = 128;
		install(4, listener);
		install(5, inet_socket(AF_INET, "10.0.0.1", 80, "10.0.0.2", 40000));
		install(6, inet_socket(AF_INET6, "fd00::2", 50000, "fd00::1", 443));
		struct socket v6_listener = inet_socket(AF_INET6, nullptr, 443);
		v6_listener.ack_backlog = 300;
		v6_listener.max_ack_backlog = 100;
		install(7, v6_listener);

		struct socket unix_sock;
		unix_sock.family = AF_UNIX;
		struct socket named = unix_sock;
		named.unix_address = sim::unix_path_address("/run/app.sock");
		client = install(8, unix_sock);
		server = install(9, named);
		connect_both(client, server);
		struct socket unix_listener = named;
		unix_listener.ack_backlog = 1;
		unix_listener.max_ack_backlog = 16;
		install(10, unix_listener);

		sim::install_file(task, 11);
		struct socket no_sk;
		no_sk.has_sk = false;
		install(12, no_sk);

		pair_a = install(13, unix_sock);
		pair_b = install(14, unix_sock);
		connect_both(pair_a, pair_b);
	}

	std::shared_ptr<struct socket> client, server, pair_a, pair_b;
};

TEST_F(NetFillers, SocketAndSocketpair)
{
	const uint32_t cloexec = value_of(file_flags, "O_CLOEXEC");
	const int32_t pair[2] = {13, 14};
	const int32_t closed_pair[2] = {20, 21};
	const int32_t inet_pair[2] = {3, 5};
	GuardedPage page;
	const Call calls[] = {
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
		{"socketpair(AF_UNIX, SOCK_STREAM): both ends", PPME_SOCKETPAIR_X, {1, 1, 0, user_address(pair)}, 0,
		 {s64p(0), s64p(13), s64p(14), u64p(k(pair_a)), u64p(k(pair_b)), u32p(1), u32p(1), u32p(0)}},
		{"socketpair failed", PPME_SOCKETPAIR_X, {1, 1, 0, user_address(pair)}, -EMFILE,
		 {s64p(-EMFILE), s64p(-1), s64p(-1), u64p(0), u64p(0), u32p(1), u32p(1), u32p(0)}},
		{"socketpair failed, its array unreadable: still written", PPME_SOCKETPAIR_X,
		 {1, 1, 0, user_address(page.unreadable())}, -EFAULT,
		 {s64p(-EFAULT), s64p(-1), s64p(-1), u64p(0), u64p(0), u32p(1), u32p(1), u32p(0)}},
		{"socketpair(27, ...): the domain unconverted", PPME_SOCKETPAIR_X,
		 {27, 1, 0, user_address(pair)}, -EAFNOSUPPORT,
		 {s64p(-EAFNOSUPPORT), s64p(-1), s64p(-1), u64p(0), u64p(0), u32p(27), u32p(1), u32p(0)}},
		{"socketpair whose descriptors were closed at once: kept, no ends", PPME_SOCKETPAIR_X,
		 {1, 1, 0, user_address(closed_pair)}, 0,
		 {s64p(0), s64p(20), s64p(21), u64p(0), u64p(0), u32p(1), u32p(1), u32p(0)}},
		{"socketpair of inet sockets: no Unix peer", PPME_SOCKETPAIR_X, {2, 1, 0, user_address(inet_pair)}, 0,
		 {s64p(0), s64p(3), s64p(5), u64p(k(sockets[0])), u64p(0), u32p(2), u32p(1), u32p(0)}},
		{"socketpair succeeded, its array unreadable: a page-fault drop", PPME_SOCKETPAIR_X,
		 {1, 1, 0, user_address(page.unreadable())}, 0, {}, Drop::fault},
	};
	check(calls);
}

TEST_F(NetFillers, BindAndConnect)
{
	const sockaddr_storage server4 = sockaddr4("10.0.0.1", 80);
	const sockaddr_storage elsewhere = sockaddr4("192.0.2.7", 8080);
	const sockaddr_storage server6 = sockaddr6("fd00::1", 443);
	const sockaddr_storage app = sockaddr_unix("/run/app.sock");
	sockaddr_in6 family17{};
	family17.sin6_family = 17;
	GuardedPage page;
	const Call calls[] = {
		{"bind IPv4", PPME_BIND_X, {4, user_address(&server4), sizeof(sockaddr_in)}, 0,
		 {s64p(0), Blob{0x02, 0x0a, 0x00, 0x00, 0x01, 0x50, 0x00}, s64p(4)}},
		{"bind IPv6", PPME_BIND_X, {7, user_address(&server6), sizeof(sockaddr_in6)}, 0,
		 {s64p(0), addr6("fd00::1", 443), s64p(7)}},
		{"bind Unix", PPME_BIND_X, {10, user_address(&app), sizeof(sa_family_t) + 14}, 0,
		 {s64p(0), addr_unix("/run/app.sock"), s64p(10)}},
		{"bind failed: the address all the same", PPME_BIND_X,
		 {4, user_address(&server4), sizeof(sockaddr_in)}, -EADDRINUSE,
		 {s64p(-EADDRINUSE), addr4("10.0.0.1", 80), s64p(4)}},
		{"bind with a null address", PPME_BIND_X, {4, 0, sizeof(sockaddr_in)}, -EFAULT,
		 {s64p(-EFAULT), kEmpty, s64p(4)}},
		{"bind with length 0", PPME_BIND_X, {4, user_address(&server4), 0}, -EINVAL,
		 {s64p(-EINVAL), kEmpty, s64p(4)}},
		{"bind with length 129", PPME_BIND_X, {4, user_address(&server4), 129}, -EINVAL,
		 {s64p(-EINVAL), kEmpty, s64p(4)}},
		{"bind of an unreadable address", PPME_BIND_X, {4, user_address(page.unreadable()), 16}, -EFAULT,
		 {s64p(-EFAULT), kEmpty, s64p(4)}},
		{"bind of family 17", PPME_BIND_X, {4, user_address(&family17), sizeof(family17)}, -EAFNOSUPPORT,
		 {s64p(-EAFNOSUPPORT), kEmpty, s64p(4)}},

		{"connect enter IPv4", PPME_CONNECT_E, {3, user_address(&server4), sizeof(sockaddr_in)}, 0,
		 {s64p(3), addr4("10.0.0.1", 80)}},
		{"connect enter Unix", PPME_CONNECT_E, {8, user_address(&app), sizeof(sockaddr_un)}, 0,
		 {s64p(8), addr_unix("/run/app.sock")}},
		{"connect enter without an address", PPME_CONNECT_E, {3, 0, 0}, 0, {s64p(3), kEmpty}},

		{"connect IPv4 made", PPME_CONNECT_X, {3, user_address(&server4), sizeof(sockaddr_in)}, 0,
		 {s64p(0), tuple4("10.0.0.2", 40000, "10.0.0.1", 80), s64p(3), addr4("10.0.0.1", 80)}},
		{"connect in progress (-115): the tuple, to the address named", PPME_CONNECT_X,
		 {3, user_address(&elsewhere), sizeof(sockaddr_in)}, -EINPROGRESS,
		 {s64p(-EINPROGRESS), tuple4("10.0.0.2", 40000, "192.0.2.7", 8080), s64p(3), addr4("192.0.2.7", 8080)}},
		{"connect refused (-111): no tuple, the address packed", PPME_CONNECT_X,
		 {3, user_address(&server4), sizeof(sockaddr_in)}, -ECONNREFUSED,
		 {s64p(-ECONNREFUSED), kEmpty, s64p(3), addr4("10.0.0.1", 80)}},
		{"connect IPv6", PPME_CONNECT_X, {6, user_address(&server6), sizeof(sockaddr_in6)}, 0,
		 {s64p(0), tuple6("fd00::2", 50000, "fd00::1", 443), s64p(6), addr6("fd00::1", 443)}},
		{"connect Unix: the peer first, with its bound name", PPME_CONNECT_X,
		 {8, user_address(&app), sizeof(sockaddr_un)}, 0,
		 {s64p(0), tuple_unix(k(server), k(client), "/run/app.sock"), s64p(8), addr_unix("/run/app.sock")}},
		{"connect with an unreadable address: the socket's own peer", PPME_CONNECT_X,
		 {3, user_address(page.unreadable()), 16}, 0,
		 {s64p(0), tuple4("10.0.0.2", 40000, "10.0.0.1", 80), s64p(3), kEmpty}},
		{"connect of a regular file", PPME_CONNECT_X, {11, user_address(&server4), sizeof(sockaddr_in)}, 0,
		 {s64p(0), kEmpty, s64p(11), addr4("10.0.0.1", 80)}},
		{"connect of a socket without kernel state", PPME_CONNECT_X,
		 {12, user_address(&server4), sizeof(sockaddr_in)}, 0,
		 {s64p(0), kEmpty, s64p(12), addr4("10.0.0.1", 80)}},
	};
	check(calls);
}

TEST_F(NetFillers, ListenAcceptShutdown)
{
	const uint32_t cloexec_nonblock = value_of(file_flags, "O_CLOEXEC") | value_of(file_flags, "O_NONBLOCK");
	auto how = [](const char* name) { return u8p(uint8_t(value_of(shutdown_how, name))); };
	const Call calls[] = {
		{"listen(4, 128)", PPME_LISTEN_X, {4, 128}, 0, {s64p(0), s64p(4), s32p(128)}},
		{"listen(11, -1) of a file", PPME_LISTEN_X, {11, 0xffffffff}, -ENOTSOCK,
		 {s64p(-ENOTSOCK), s64p(11), s32p(-1)}},

		{"accept IPv4: the remote end first, 3 of 128 waiting", PPME_ACCEPT_3_X, {4}, 5,
		 {s64p(5), tuple4("10.0.0.2", 40000, "10.0.0.1", 80), u8p(2), u32p(3), u32p(128)}},
		{"accept failed: no tuple, zeros", PPME_ACCEPT_3_X, {4}, -EAGAIN,
		 {s64p(-EAGAIN), kEmpty, u8p(0), u32p(0), u32p(0)}},
		{"accept: an int result", PPME_ACCEPT_3_X, {4}, 0x100000005,
		 {s64p(5), tuple4("10.0.0.2", 40000, "10.0.0.1", 80),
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
	struct Timeval {
		int64_t sec, usec;
	};
	const Timeval timeout{2, 500};
	const uint8_t nodelay[4] = {1, 0, 0, 0};
	const int32_t refused = 111;
	const int32_t sndbuf = 212992;
	const uint64_t rate = 0x100000001ull;
	const char device[] = "eth0";
	const uint32_t len4 = 4, len5 = 5, len8 = 8;
	GuardedPage page, page2;
	const uint64_t gone = user_address(page.unreadable());
	auto level = [](const char* name) { return u8p(uint8_t(value_of(sockopt_levels, name))); };
	auto opt = [](const char* name) { return u8p(uint8_t(value_of(sockopt_options, name))); };
	const Call calls[] = {
		{"setsockopt(TCP, TCP_NODELAY): level 2, optname 0, the raw bytes", PPME_SETSOCKOPT_X,
		 {3, 6, 1, user_address(nodelay), 4}, 0,
		 {s64p(0), s64p(3), level("SOL_TCP"), u8p(0), variant_of(0, Blob{1, 0, 0, 0}), u32p(4)}},
		{"setsockopt(SOL_SOCKET, SO_RCVTIMEO)", PPME_SETSOCKOPT_X, {6, 1, 20, user_address(&timeout), 16}, 0,
		 {s64p(0), s64p(6), level("SOL_SOCKET"), opt("SO_RCVTIMEO"), variant_of(4, le(uint64_t(2000500000))),
		  u32p(16)}},
		{"setsockopt(SOL_SOCKET, 67): SO_SNDTIMEO", PPME_SETSOCKOPT_X,
		 {6, 1, 67, user_address(&timeout), 16}, 0,
		 {s64p(0), s64p(6), level("SOL_SOCKET"), opt("SO_SNDTIMEO"), variant_of(4, le(uint64_t(2000500000))),
		  u32p(16)}},
		{"setsockopt(SOL_SOCKET, SO_SNDBUF) given 2 bytes: raw", PPME_SETSOCKOPT_X,
		 {8, 1, 7, user_address(page.at_end(&sndbuf, 2)), 2}, -EINVAL,
		 {s64p(-EINVAL), s64p(8), level("SOL_SOCKET"), opt("SO_SNDBUF"),
		  variant_of(0, Blob{uint8_t(sndbuf), uint8_t(sndbuf >> 8)}), u32p(2)}},
		{"setsockopt(SOL_SOCKET, SO_BINDTODEVICE): the name", PPME_SETSOCKOPT_X,
		 {3, 1, 25, user_address(device), 5}, 0,
		 {s64p(0), s64p(3), level("SOL_SOCKET"), opt("SO_BINDTODEVICE"), variant_of(0, cat({text("eth0"), Blob{0}})),
		  u32p(5)}},
		{"setsockopt at level 41", PPME_SETSOCKOPT_X, {6, 41, 1, user_address(nodelay), 4}, 0,
		 {s64p(0), s64p(6), u8p(0), u8p(0), variant_of(0, Blob{1, 0, 0, 0}), u32p(4)}},

		{"getsockopt(SO_ERROR) 111: negated", PPME_GETSOCKOPT_X,
		 {3, 1, 4, user_address(&refused), user_address(&len4)}, 0,
		 {s64p(0), s64p(3), level("SOL_SOCKET"), opt("SO_ERROR"), variant_of(1, le(int64_t(-111))), u32p(4)}},
		{"getsockopt(SO_MAX_PACING_RATE) of 8 bytes", PPME_GETSOCKOPT_X,
		 {3, 1, 47, user_address(&rate), user_address(&len8)}, 0,
		 {s64p(0), s64p(3), level("SOL_SOCKET"), opt("SO_MAX_PACING_RATE"), variant_of(3, le(rate)), u32p(8)}},
		{"getsockopt(SO_MAX_PACING_RATE) of 4 bytes", PPME_GETSOCKOPT_X,
		 {3, 1, 47, user_address(page2.at_end(&rate, 4)), user_address(&len4)}, 0,
		 {s64p(0), s64p(3), level("SOL_SOCKET"), opt("SO_MAX_PACING_RATE"), variant_of(2, le(uint32_t(1))),
		  u32p(4)}},
		{"getsockopt(SO_BINDTODEVICE)", PPME_GETSOCKOPT_X,
		 {3, 1, 25, user_address(device), user_address(&len5)}, 0,
		 {s64p(0), s64p(3), level("SOL_SOCKET"), opt("SO_BINDTODEVICE"), variant_of(0, cat({text("eth0"), Blob{0}})),
		  u32p(5)}},
		{"getsockopt failed: the buffer as it was, raw", PPME_GETSOCKOPT_X,
		 {12, 1, 7, user_address(&sndbuf), user_address(&len4)}, -ENOPROTOOPT,
		 {s64p(-ENOPROTOOPT), s64p(12), level("SOL_SOCKET"), opt("SO_SNDBUF"), variant_of(0, le(sndbuf)), u32p(4)}},
		{"getsockopt with an unreadable length: optlen 0, no value", PPME_GETSOCKOPT_X,
		 {3, 1, 7, user_address(&sndbuf), gone}, 0,
		 {s64p(0), s64p(3), level("SOL_SOCKET"), opt("SO_SNDBUF"), variant_of(0, kEmpty), u32p(0)}},
		{"getsockopt of an unreadable value: 0", PPME_GETSOCKOPT_X, {3, 1, 7, gone, user_address(&len4)}, 0,
		 {s64p(0), s64p(3), level("SOL_SOCKET"), opt("SO_SNDBUF"), variant_of(2, le(uint32_t(0))), u32p(4)}},
	};
	check(calls);
}

} // namespace
