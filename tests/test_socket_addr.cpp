// Socket addresses, tuples and option values as the network events carry
// them: the caller's address copied in, packed, a socket's own and peer
// names, the tuple of a descriptor in each direction, and the option value
// as one dynamic parameter. Every case also checks that no reference on a
// socket is left held.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoding/ppm_events.h"
#include "encoding/socket_addr.h"
#include "event_bytes.h"
#include "ovrix/event_ids.h"
#include "platform/sim/sim.h"
#include "schema/event_row.h"
#include "socket_fixture.h"
#include "user_memory.h"

namespace {

using ovrix_test::addr6;
using ovrix_test::addr_unix;
using ovrix_test::Blob;
using ovrix_test::cat;
using ovrix_test::FillerRoom;
using ovrix_test::held4;
using ovrix_test::held6;
using ovrix_test::inet_socket;
using ovrix_test::ip4;
using ovrix_test::ip6;
using ovrix_test::kEmpty;
using ovrix_test::le;
using ovrix_test::sockaddr4;
using ovrix_test::sockaddr6;
using ovrix_test::sockaddr_unix;
using ovrix_test::text;
using ovrix_test::tuple4;
using ovrix_test::tuple6;
using ovrix_test::tuple_unix;
using ovrix_test::variant_of;

// The size of a sockaddr_storage and the longest address addr_to_kernel accepts: 128 bytes are
// copied, 129 give -EINVAL.
constexpr size_t kStorage = 128;

// A 128-byte kernel copy of a socket address, as addr_to_kernel leaves it.
using Storage = std::array<uint8_t, kStorage>;

Storage storage_of(const sockaddr_storage& ss)
{
	static_assert(sizeof(ss) == kStorage);
	Storage s;
	std::memcpy(s.data(), &ss, kStorage);
	return s;
}

class SocketAddr : public ovrix_test::SocketTask {};

// --- addr_to_kernel -----------------------------------------------------------

TEST_F(SocketAddr, AddrToKernelCopiesTheCallersAddressOrRefuses)
{
	const Storage v4 = storage_of(sockaddr4("10.0.0.1", 80));
	GuardedPage page;
	const uint8_t* edge = page.at_end(v4.data(), 8); // 8 readable bytes, then a fault
	struct Case {
		const char* what;
		uint64_t uaddr;
		uint32_t len;
		int result;
		int copied; // bytes of v4 that must be in the buffer, the rest untouched; -1: not looked at
	} const cases[] = {
		{"a sockaddr_in", user_address(v4.data()), 16, 0, 16},
		{"the whole storage", user_address(v4.data()), 128, 0, 128},
		{"one byte past the storage", user_address(v4.data()), 129, -EINVAL, 0},
		{"a length with the top bit set", user_address(v4.data()), 0x80000010u, -EINVAL, 0},
		{"length 0: nothing copied", user_address(v4.data()), 0, 0, 0},
		{"length 0 of an unreadable address", user_address(page.unreadable()), 0, 0, 0},
		{"unreadable", user_address(page.unreadable()), 16, -EFAULT, 0},
		{"readable in part", user_address(edge), 16, -EFAULT, -1},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		Storage out;
		out.fill(0xa5);
		const uint64_t copies = sim::user_copies_made();
		EXPECT_EQ(addr_to_kernel(c.uaddr, c.len, out.data()), c.result);
		if (c.len == 0 || c.result == -EINVAL) {
			EXPECT_EQ(sim::user_copies_made(), copies) << "no user memory is touched";
		}
		for (size_t i = 0; c.copied >= 0 && i < kStorage; ++i)
			ASSERT_EQ(out[i], i < size_t(c.copied) ? v4[i] : 0xa5) << "byte " << i;
	}
}

// --- pack_addr ----------------------------------------------------------------

TEST_F(SocketAddr, PackAddrByFamily)
{
	const std::string long_path(126, 'p'); // fills the storage to its last byte
	std::string abstract_long(126, 'q');    // the same, as an abstract name
	abstract_long[0] = '\0';
	struct Case {
		const char* what;
		Storage addr;
		int32_t len;
		Blob packed;
	} const cases[] = {
		{"IPv4 10.0.0.1:80", storage_of(sockaddr4("10.0.0.1", 80)), 16, Blob{0x02, 0x0a, 0x00, 0x00, 0x01, 0x50, 0x00}},
		{"IPv4: the port in host order", storage_of(sockaddr4("192.168.1.2", 0x1234)), 16,
		 Blob{0x02, 192, 168, 1, 2, 0x34, 0x12}},
		{"IPv6: 19 bytes, the port last", storage_of(sockaddr6("2001:db8::1", 443)), 28,
		 addr6("2001:db8::1", 443)},
		{"Unix path /tmp/s, length 8", storage_of(sockaddr_unix(std::string("/tmp/s\0", 7))), 8,
		 addr_unix("/tmp/s")},
		{"Unix: the copy ends at its length", storage_of(sockaddr_unix("/tmp/sock")), 8,
		 addr_unix("/tmp/s")},
		{"Unix, length 128: cut at byte 127, at most 107 characters", storage_of(sockaddr_unix(long_path, 'x')), 128,
		 addr_unix(std::string(107, 'p'))},
		{"abstract abc: the leading NUL dropped", storage_of(sockaddr_unix(std::string("\0abc", 4))), 6,
		 addr_unix("abc")},
		{"abstract, length 128: at most 106 characters", storage_of(sockaddr_unix(abstract_long, 'x')), 128,
		 addr_unix(std::string(106, 'q'))},
		{"Unix without a name", storage_of(sockaddr_unix("")), 2, Blob{1, 0}},
		{"family 17: empty", [] {
			 Storage s{};
			 s[0] = 17;
			 s[2] = 0xaa;
			 return s;
		 }(), 20, kEmpty},
		{"family 0: empty", Storage{}, 16, kEmpty},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		Storage addr = c.addr;
		std::vector<char> out(4096, char(0xee));
		const uint16_t n = pack_addr(addr.data(), c.len, out.data(), 4096);
		ASSERT_EQ(n, c.packed.size());
		EXPECT_EQ(Blob(out.begin(), out.begin() + n), c.packed);
		EXPECT_EQ(uint8_t(out[n]), 0xee) << "nothing written past the packed form";
	}
}

// --- sock_getname ---------------------------------------------------------------

TEST_F(SocketAddr, SockGetnameOwnAndPeerAddress)
{
	struct socket v4 = inet_socket(AF_INET, "10.0.0.2", 40000, "10.0.0.1", 80);
	v4.saddr = held4("10.9.9.9");
	struct socket v4_unbound = v4;
	v4_unbound.rcv_saddr = {}; // bound to any address: the source address instead

	struct socket v6 = inet_socket(AF_INET6, "fd00::2", 8443, "fd00::1", 50000);
	v6.saddr = held6("fd00::99");
	struct socket v6_any = v6;
	v6_any.rcv_saddr = {};
	struct socket v6_no_state = v6_any;
	v6_no_state.has_ipv6_state = false; // no source address to fall back on

	struct socket named;
	named.family = AF_UNIX;
	named.unix_address = sim::unix_path_address("/run/server.sock");
	struct socket client;
	client.family = AF_UNIX;
	struct socket netlink;
	netlink.family = 16;

	auto server = detached(named);
	auto c = install(5, client);
	sim::unix_connect(c, server);
	auto lone = install(6, client);

	struct Case {
		const char* what;
		std::shared_ptr<struct socket> sock;
		bool peer;
		int result;
		Blob expected; // the leading bytes of the sockaddr
	} const cases[] = {
		{"IPv4 own: bound port and receive address", install(3, v4), false, 0,
		 cat({le(uint16_t(AF_INET)), le(htons(40000)), ip4("10.0.0.2")})},
		{"IPv4 peer", install(3, v4), true, 0, cat({le(uint16_t(AF_INET)), le(htons(80)), ip4("10.0.0.1")})},
		{"IPv4 own, bound to any: the source address", install(3, v4_unbound), false, 0,
		 cat({le(uint16_t(AF_INET)), le(htons(40000)), ip4("10.9.9.9")})},
		{"IPv6 own", install(4, v6), false, 0,
		 cat({le(uint16_t(AF_INET6)), le(htons(8443)), Blob(4, 0), ip6("fd00::2")})},
		{"IPv6 peer", install(4, v6), true, 0,
		 cat({le(uint16_t(AF_INET6)), le(htons(50000)), Blob(4, 0), ip6("fd00::1")})},
		{"IPv6 own, bound to any: the IPv6 state's source", install(4, v6_any), false, 0,
		 cat({le(uint16_t(AF_INET6)), le(htons(8443)), Blob(4, 0), ip6("fd00::99")})},
		{"IPv6 own without IPv6 state: no address", install(4, v6_no_state), false, 0,
		 cat({le(uint16_t(AF_INET6)), le(htons(8443)), Blob(20, 0)})},
		{"Unix peer: the server's bound name", c, true, 0, cat({le(uint16_t(AF_UNIX)), text("/run/server.sock"), Blob{0}})},
		{"Unix own, unbound: family and empty path", c, false, 0, Blob{1, 0, 0, 0}},
		{"Unix peer of an unconnected socket", lone, true, 0, Blob{1, 0, 0, 0}},
		{"netlink: not connected, out untouched", install(7, netlink), false, -107, Blob(8, 0xa5)},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.what);
		Storage out;
		out.fill(k.result == 0 ? 0 : 0xa5);
		EXPECT_EQ(sock_getname(k.sock.get(), out.data(), k.peer), k.result);
		EXPECT_EQ(Blob(out.begin(), out.begin() + long(k.expected.size())), k.expected);
		expect_no_reference_held();
	}
}

// --- fd_to_socktuple --------------------------------------------------------------

struct TupleCase {
	const char* what;
	int fd;
	const sockaddr_storage* uaddr; // the caller's address, or none
	int32_t ulen;
	bool inbound;
	Blob tuple;
};

class SocketTuple : public SocketAddr {
protected:
	void check(const TupleCase* cases, size_t n)
	{
		for (size_t i = 0; i < n; ++i) {
			const TupleCase& c = cases[i];
			SCOPED_TRACE(c.what);
			Storage copy = c.uaddr ? storage_of(*c.uaddr) : Storage{};
			std::vector<char> out(4096, char(0xee));
			const uint16_t len = fd_to_socktuple(c.fd, c.uaddr ? copy.data() : nullptr, c.ulen, c.uaddr != nullptr,
							     c.inbound, out.data(), 4096);
			ASSERT_EQ(len, c.tuple.size());
			EXPECT_EQ(Blob(out.begin(), out.begin() + len), c.tuple);
			expect_no_reference_held();
		}
	}
	template <size_t N>
	void check(const TupleCase (&cases)[N])
	{
		check(cases, N);
	}
};

TEST_F(SocketTuple, InetTuplesByDirection)
{
	install(3, inet_socket(AF_INET, "10.0.0.2", 40000, "10.0.0.1", 80));
	// The server's end of the same connection.
	install(4, inet_socket(AF_INET, "10.0.0.1", 80, "10.0.0.2", 40000));

	struct socket datagram = inet_socket(AF_INET, nullptr, 5353); // unconnected, bound to any address
	datagram.saddr = held4("10.0.0.7");
	install(5, datagram);

	const struct socket v6 = inet_socket(AF_INET6, "fd00::2", 50000, "fd00::1", 443);
	install(6, v6);

	struct socket v6_bare = v6; // unbound, without IPv6 state
	v6_bare.rcv_saddr = {};
	v6_bare.saddr = held6("fd00::77");
	v6_bare.has_ipv6_state = false;
	install(7, v6_bare);

	const sockaddr_storage sender = sockaddr4("10.0.0.9", 6000);
	const sockaddr_storage dest = sockaddr4("192.0.2.1", 53);
	const sockaddr_storage dest6 = sockaddr6("2001:db8::53", 53);
	const TupleCase cases[] = {
		{"outbound, connected", 3, nullptr, 0, false, tuple4("10.0.0.2", 40000, "10.0.0.1", 80)},
		{"inbound on the accepting side: the remote end first", 4, nullptr, 0, true,
		 tuple4("10.0.0.2", 40000, "10.0.0.1", 80)},
		{"inbound on the client: the swap", 3, nullptr, 0, true, tuple4("10.0.0.1", 80, "10.0.0.2", 40000)},
		{"received datagram, unconnected: the sender's address", 5, &sender, 16, true,
		 tuple4("10.0.0.9", 6000, "10.0.0.7", 5353)},
		{"received on a connected socket: its peer, not the caller's address", 3, &sender, 16, true,
		 tuple4("10.0.0.1", 80, "10.0.0.2", 40000)},
		{"sent with a destination: the destination", 3, &dest, 16, false,
		 tuple4("10.0.0.2", 40000, "192.0.2.1", 53)},
		{"unconnected datagram without an address: zero peer", 5, nullptr, 0, true,
		 tuple4("0.0.0.0", 0, "10.0.0.7", 5353)},
		{"IPv6 outbound", 6, nullptr, 0, false, tuple6("fd00::2", 50000, "fd00::1", 443)},
		{"IPv6 inbound", 6, nullptr, 0, true, tuple6("fd00::1", 443, "fd00::2", 50000)},
		{"IPv6 sent with a destination", 6, &dest6, 28, false, tuple6("fd00::2", 50000, "2001:db8::53", 53)},
		{"IPv6 unbound without IPv6 state: no own address", 7, nullptr, 0, false,
		 tuple6("::", 50000, "fd00::1", 443)},
	};
	check(cases);
}

TEST_F(SocketTuple, NoSocketNoTuple)
{
	struct socket no_sk;
	no_sk.has_sk = false;
	install(3, no_sk);
	struct socket netlink;
	netlink.family = 16;
	install(4, netlink);
	sim::install_file(task, 5);
	const sockaddr_storage dest = sockaddr4("192.0.2.1", 53);
	const TupleCase cases[] = {
		{"a socket without kernel state", 3, nullptr, 0, false, kEmpty},
		{"a netlink socket", 4, &dest, 16, false, kEmpty},
		{"a regular file", 5, nullptr, 0, false, kEmpty},
		{"nothing open", 9, nullptr, 0, true, kEmpty},
		{"a negative descriptor", -1, nullptr, 0, true, kEmpty},
	};
	check(cases);
}

TEST_F(SocketTuple, UnixTuplesNameThePeerFirstWhenSending)
{
	struct socket unix_sock;
	unix_sock.family = AF_UNIX;

	// An unnamed pair at 3 and 4.
	auto a = install(3, unix_sock);
	auto b = install(4, unix_sock);
	connect_both(a, b);

	// A client at 5 connected to a named server's accepted end at 6.
	struct socket server_end = unix_sock;
	server_end.unix_address = sim::unix_path_address("/run/app.sock");
	auto server = install(6, server_end);
	auto client = install(5, unix_sock);
	connect_both(client, server);

	// A client at 7 connected to an abstract name.
	struct socket abstract_end = unix_sock;
	abstract_end.unix_address = sim::unix_abstract_address("bus");
	auto bus = detached(abstract_end);
	auto bus_client = install(7, unix_sock);
	sim::unix_connect(bus_client, bus);

	// An unconnected datagram socket at 8.
	auto loose = install(8, unix_sock);

	const sockaddr_storage dest = sockaddr_unix("/run/log.sock");
	const TupleCase cases[] = {
		{"pair, outbound: the peer, then itself, no name", 3, nullptr, 0, false, tuple_unix(k(b), k(a), "")},
		{"pair, inbound: itself, then the peer", 3, nullptr, 0, true, tuple_unix(k(a), k(b), "")},
		{"client, outbound: the server's bound name", 5, nullptr, 0, false,
		 tuple_unix(k(server), k(client), "/run/app.sock")},
		{"server end, inbound: its own name", 6, nullptr, 0, true, tuple_unix(k(server), k(client), "/run/app.sock")},
		{"client of an abstract name: without its NUL", 7, nullptr, 0, false, tuple_unix(k(bus), k(bus_client), "bus")},
		{"unconnected, sent to a path: the caller's path", 8, &dest, 16, false,
		 tuple_unix(0, k(loose), "/run/log.sock")},
		{"unconnected, the caller's address cut at its length", 8, &dest, 10, false,
		 tuple_unix(0, k(loose), "/run/log")},
		{"unconnected, received: the caller's address names no path", 8, &dest, 16, true,
		 tuple_unix(k(loose), 0, "")},
		{"a peer's bound name wins over the caller's address", 5, &dest, 16, false,
		 tuple_unix(k(server), k(client), "/run/app.sock")},
	};
	check(cases);
}

// --- parse_sockopt ----------------------------------------------------------------

// One option value and the dynamic parameter it must give: the variant
// byte, then the value's bytes.
struct SockoptCase {
	const char* what;
	int32_t level;
	int32_t option;
	uint64_t uval;
	uint32_t ulen;
	int64_t ret; // the call's result
	Blob param;
};

class SocketOption : public SocketAddr {
protected:
	// Writes the value as the getsockopt exit's `val`, after the four
	// parameters before it, and returns its bytes.
	static Blob encode(const SockoptCase& c)
	{
		const uint64_t args[6] = {3, uint64_t(c.level), uint64_t(c.option), c.uval, 0, 0};
		FillerRoom room(PPME_GETSOCKOPT_X, 4096, args, c.ret);
		for (int i = 0; i < 4; ++i)
			EXPECT_EQ(push_empty_param(&room.ctx), FILLER_OK);
		const u32 start = room.ctx.data_offset;
		EXPECT_EQ(parse_sockopt(&room.ctx, c.level, c.option, c.uval, c.ulen), FILLER_OK);
		EXPECT_EQ(room.ctx.curarg, 5u);
		const Blob val = room.param(4);
		EXPECT_EQ(room.ctx.data_offset - start, val.size());
		return val;
	}

	void check(const SockoptCase* cases, size_t n)
	{
		for (size_t i = 0; i < n; ++i) {
			SCOPED_TRACE(cases[i].what);
			EXPECT_EQ(encode(cases[i]), cases[i].param);
			expect_no_reference_held();
		}
	}
	template <size_t N>
	void check(const SockoptCase (&cases)[N])
	{
		check(cases, N);
	}
};

TEST_F(SocketOption, DecodedValues)
{
	struct Timeval {
		int64_t sec, usec;
	};
	// 2 seconds and 500 microseconds: 2 * 1000000000 + 500 * 1000 = 2000500000 nanoseconds.
	static const Timeval two_and_a_half_ms{2, 500};
	static const int32_t refused = 111;
	static const int32_t sndbuf = 212992;
	static const int32_t minus_one = -1;
	static const uint64_t cookie = 0x1122334455667788ull;
	// Both halves are 1, so a 4-byte read gives 1 and an 8-byte read gives the whole number.
	static const uint64_t rate8 = 0x100000001ull;
	static const uint32_t rate4 = 125000;
	static const uint8_t nodelay[4] = {1, 0, 0, 0};
	static const int32_t linger[2] = {1, 30};
	const auto at = [](const void* p) { return user_address(p); };
	// Option numbers have a meaning only within their level: 7 is decoded as an integer at level 1
	// and stays raw at level 41. SO_MAX_PACING_RATE takes its variant from the length, 64-bit for
	// 8 bytes and 32-bit for 4.
	const SockoptCase cases[] = {
		{"SO_RCVTIMEO: nanoseconds", 1, 20, at(&two_and_a_half_ms), 16, 0,
		 variant_of(4, le(uint64_t(2000500000)))},
		{"SO_SNDTIMEO_NEW (67): the same", 1, 67, at(&two_and_a_half_ms), 16, 0,
		 variant_of(4, le(uint64_t(2000500000)))},
		{"SO_ERROR 111: negated", 1, 4, at(&refused), 4, 0, variant_of(1, le(int64_t(-111)))},
		{"SO_SNDBUF: a 4-byte integer", 1, 7, at(&sndbuf), 4, 0, variant_of(2, le(uint32_t(212992)))},
		{"SO_RCVLOWAT -1", 1, 18, at(&minus_one), 4, 0, variant_of(2, le(uint32_t(0xffffffff)))},
		{"an integer with a longer length: its first 4 bytes", 1, 7, at(&rate8), 8, 0,
		 variant_of(2, le(uint32_t(1)))},
		{"SO_COOKIE: 8 bytes", 1, 57, at(&cookie), 8, 0, variant_of(3, le(cookie))},
		{"SO_MAX_PACING_RATE in 8 bytes", 1, 47, at(&rate8), 8, 0, variant_of(3, le(rate8))},
		{"SO_MAX_PACING_RATE in 4 bytes", 1, 47, at(&rate4), 4, 0, variant_of(2, le(rate4))},
		{"level 6 (TCP): the raw bytes", 6, 1, at(nodelay), 4, 0, variant_of(0, Blob{1, 0, 0, 0})},
		{"level 41: the raw bytes", 41, 7, at(&sndbuf), 4, 0, variant_of(0, le(sndbuf))},
		{"SO_LINGER, a structure: the raw bytes", 1, 13, at(linger), 8, 0,
		 variant_of(0, cat({le(int32_t(1)), le(int32_t(30))}))},
		{"option 0: the raw bytes", 1, 0, at(&sndbuf), 4, 0, variant_of(0, le(sndbuf))},
		{"a negative option: the raw bytes", 1, -5, at(&sndbuf), 4, 0, variant_of(0, le(sndbuf))},
	};
	check(cases);
}

TEST_F(SocketOption, NeverReadsPastTheCallersLengthNorDecodesWhatIsNoNumber)
{
	GuardedPage page;
	// 212992 is 0x34000, so the 2-byte case sees the bytes 00 40.
	const int32_t sndbuf = 212992;
	const int32_t refused = 111;
	const uint32_t rate4 = 125000;
	const int64_t timeout[2] = {2, 500};
	// Five bytes with the NUL. The case with 4 bytes has the size of an integer, and the option
	// number still keeps it raw.
	const char device[] = "eth0";
	const char context[] = "system_u:system_r:sshd_t:s0";
	// Each value ends at the unreadable page: one byte more faults.
	auto tail = [&](const void* p, size_t n) { return user_address(page.at_end(p, n)); };
	auto text_of = [](const char* s, size_t n) { return Blob(s, s + n); };
	// A value is decoded only if the call succeeded and the length covers the type. Otherwise its
	// bytes go out raw: after a failed call, error 111 is neither widened nor negated.
	struct Placed {
		const char* what;
		int32_t option;
		const void* bytes;
		uint32_t ulen;
		int64_t ret;
		Blob param;
	} const placed[] = {
		{"an integer given 2 bytes: those 2, raw", 7, &sndbuf, 2, 0,
		 variant_of(0, Blob{uint8_t(sndbuf), uint8_t(sndbuf >> 8)})},
		{"a time-out given 8 bytes: raw", 20, timeout, 8, 0, variant_of(0, le(int64_t(2)))},
		{"SO_MAX_PACING_RATE in 4 bytes: not read as 8", 47, &rate4, 4, 0, variant_of(2, le(rate4))},
		{"SO_BINDTODEVICE: the name, raw", 25, device, 5, 0, variant_of(0, text_of(device, 5))},
		{"SO_PEERSEC: the context, raw", 31, context, sizeof(context), 0,
		 variant_of(0, text_of(context, sizeof(context)))},
		{"SO_BINDTODEVICE of 4 bytes: not an integer", 25, device, 4, 0, variant_of(0, text_of(device, 4))},
		{"a failed getsockopt: the buffer as it was, raw", 4, &refused, 4, -EINVAL, variant_of(0, le(refused))},
		{"a failed call's time-out: raw", 20, timeout, 16, -ENOPROTOOPT,
		 variant_of(0, cat({le(int64_t(2)), le(int64_t(500))}))},
	};
	for (const auto& p : placed) {
		SCOPED_TRACE(p.what);
		// The value is placed here and not in the table, because the cases share one page and each
		// must end at its edge when it is read.
		const SockoptCase c{p.what, 1, p.option, tail(p.bytes, p.ulen), p.ulen, p.ret, {}};
		EXPECT_EQ(encode(c), p.param);
	}

	const uint64_t gone = user_address(page.unreadable());
	// A number that cannot be read keeps its variant and becomes 0, while raw bytes become an
	// empty value, leaving just the index byte. Length 0 is too short for an integer and so falls
	// under raw bytes.
	const SockoptCase unreadable[] = {
		{"an unreadable integer: 0", 1, 7, gone, 4, 0, variant_of(2, le(uint32_t(0)))},
		{"an unreadable error: 0", 1, 4, gone, 4, 0, variant_of(1, le(int64_t(0)))},
		{"an unreadable time-out: 0", 1, 66, gone, 16, 0, variant_of(4, le(uint64_t(0)))},
		{"unreadable raw bytes: empty", 6, 1, gone, 4, 0, variant_of(0, kEmpty)},
		{"length 0: empty raw bytes", 1, 7, user_address(&sndbuf), 0, 0, variant_of(0, kEmpty)},
	};
	check(unreadable);
}

} // namespace
