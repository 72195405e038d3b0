// Exit fillers of the send and receive calls, checked through the engine and
// the reader, and the per-message events of sendmmsg and recvmmsg checked
// through the exit probe: each row is a call (its arguments, the user memory
// they point at, the return value) and the parameters the consumer must
// read, or the counter that must count its drop. The sockets behind the
// descriptors are the model's; every row also checks that no reference on a
// socket is left held.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "capture/probes.h"
#include "encoding/iovec.h"
#include "ovrix/event_ids.h"
#include "socket_fixture.h"
#include "user_memory.h"

namespace {

using ovrix_test::Blob;
using ovrix_test::Call;
using ovrix_test::cat;
using ovrix_test::Drop;
using ovrix_test::held4;
using ovrix_test::held6;
using ovrix_test::inet_socket;
using ovrix_test::kEmpty;
using ovrix_test::pattern;
using ovrix_test::prefix;
using ovrix_test::s64p;
using ovrix_test::sockaddr4;
using ovrix_test::sockaddr_unix;
using ovrix_test::tuple4;
using ovrix_test::tuple6;
using ovrix_test::tuple_unix;
using ovrix_test::u32p;

// Numbers of the generic syscall table that arm64 uses; x86-64 has 299 and 307 for these two
// calls. They go into the registers that the exit probe is handed, and the tests below also tell
// by them which event type to expect.
constexpr int32_t NR_RECVMMSG = 243;
constexpr int32_t NR_SENDMMSG = 269;

// The header only points at the name, the vector and the control block, so these must outlive the
// calls made with it. Without the last two arguments the message has no control block.
msghdr message(void* name, socklen_t namelen, iovec* iov, size_t iovlen, void* control = nullptr,
	       size_t controllen = 0)
{
	msghdr m{};
	m.msg_name = name;
	m.msg_namelen = namelen;
	m.msg_iov = iov;
	m.msg_iovlen = iovlen;
	m.msg_control = control;
	m.msg_controllen = controllen;
	return m;
}

constexpr const char* kLocal4 = "10.0.0.2";
constexpr const char* kRemote4 = "10.0.0.1";
constexpr const char* kNone4 = "0.0.0.0";
constexpr const char* kDns4 = "10.0.0.9";
constexpr const char* kMdns4 = "10.0.0.10";
constexpr const char* kLocal6 = "fd00::2";
constexpr const char* kRemote6 = "fd00::1";

class MsgFillers : public ovrix_test::RecordedCalls {
protected:
	// Descriptors of the task:
	//   3 a connected IPv4 stream 10.0.0.2:40000 -> 10.0.0.1:8080
	//   4 a connected IPv6 stream [fd00::2]:40001 -> [fd00::1]:443
	//   5 a Unix stream bound to /run/client.sock, connected to a socket
	//     bound to /run/server.sock
	//   6 an unconnected IPv4 datagram socket bound to port 5000
	//   7 a regular file
	//   8 a Unix datagram socket, unbound and unconnected
	void SetUp() override
	{
		RecordedCalls::SetUp();

		struct socket s4 = inet_socket(AF_INET, kLocal4, 40000, kRemote4, 8080);
		s4.saddr = held4(kLocal4);
		inet4 = install(3, s4);

		struct socket s6 = inet_socket(AF_INET6, kLocal6, 40001, kRemote6, 443);
		s6.saddr = held6(kLocal6);
		inet6 = install(4, s6);

		struct socket server;
		server.family = AF_UNIX;
		server.unix_address = sim::unix_path_address("/run/server.sock");
		unix_server = detached(server);
		struct socket client;
		client.family = AF_UNIX;
		client.unix_address = sim::unix_path_address("/run/client.sock");
		unix_client = install(5, client);
		connect_both(unix_client, unix_server);

		udp4 = install(6, inet_socket(AF_INET, nullptr, 5000));

		sim::install_file(task, 7);

		struct socket dgram;
		dgram.family = AF_UNIX;
		unix_dgram = install(8, dgram);
	}

	std::shared_ptr<struct socket> inet4, inet6, unix_client, unix_server, udp4, unix_dgram;
};

// Each family's tuples, outbound for the sends and inbound for the receives,
// of a connected socket that is given no address.
TEST_F(MsgFillers, TuplesOfConnectedSocketsByFamilyAndDirection)
{
	struct Family {
		const char* name;
		uint64_t fd;
		Blob outbound, inbound;
	} const families[] = {
		{"IPv4", 3, tuple4(kLocal4, 40000, kRemote4, 8080), tuple4(kRemote4, 8080, kLocal4, 40000)},
		{"IPv6", 4, tuple6(kLocal6, 40001, kRemote6, 443), tuple6(kRemote6, 443, kLocal6, 40001)},
		{"Unix", 5, tuple_unix(k(unix_server), k(unix_client), "/run/server.sock"),
		 tuple_unix(k(unix_client), k(unix_server), "/run/client.sock")},
		{"regular file", 7, kEmpty, kEmpty},
	};
	const Blob hello = ovrix_test::text("hello");
	Blob buf = hello;
	iovec iov[] = {{buf.data(), 5}};
	msghdr no_name = message(nullptr, 0, iov, 1);
	for (const Family& f : families) {
		SCOPED_TRACE(f.name);
		const int64_t fd = int64_t(f.fd);
		const Call calls[] = {
			{"send", PPME_SEND_X, {f.fd, user_address(buf.data()), 5}, 5,
			 {s64p(5), hello, s64p(fd), u32p(5), f.outbound}},
			{"sendto without an address", PPME_SENDTO_X, {f.fd, user_address(buf.data()), 5, 0, 0, 0}, 5,
			 {s64p(5), hello, s64p(fd), u32p(5), f.outbound}},
			{"recv", PPME_RECV_X, {f.fd, user_address(buf.data()), 64}, 5,
			 {s64p(5), hello, s64p(fd), u32p(64), f.inbound}},
			{"recvfrom without an address", PPME_RECVFROM_X,
			 {f.fd, user_address(buf.data()), 64, 0, 0, 0}, 5,
			 {s64p(5), hello, f.inbound, s64p(fd), u32p(64)}},
			{"sendmsg without a name", PPME_SENDMSG_X, {f.fd, user_address(&no_name), 0}, 5,
			 {s64p(5), hello, s64p(fd), u32p(5), f.outbound}},
			{"recvmsg without a name", PPME_RECVMSG_X, {f.fd, user_address(&no_name), 0}, 5,
			 {s64p(5), u32p(5), hello, f.inbound, kEmpty, s64p(fd)}},
		};
		check(calls);
	}
}

TEST_F(MsgFillers, SendAndSendto)
{
	const Blob big = pattern(1000, 1);
	const Blob hundred = pattern(100, 2);
	sockaddr_storage dns = sockaddr4(kDns4, 53);
	sockaddr_storage path = sockaddr_unix("/run/log.sock");
	const Call calls[] = {
		{"send of 1000 bytes keeps the snap length, the size whole", PPME_SEND_X,
		 {3, user_address(big.data()), 1000}, 1000,
		 {s64p(1000), prefix(big, 80), s64p(3), u32p(1000), tuple4(kLocal4, 40000, kRemote4, 8080)}},
		{"a short send records what was sent", PPME_SEND_X, {3, user_address(hundred.data()), 100}, 30,
		 {s64p(30), prefix(hundred, 30), s64p(3), u32p(100), tuple4(kLocal4, 40000, kRemote4, 8080)}},
		{"sendto failing with EAGAIN keeps what was offered, no tuple", PPME_SENDTO_X,
		 {6, user_address(hundred.data()), 100, 0, user_address(&dns), sizeof(sockaddr_in)}, -EAGAIN,
		 {s64p(-EAGAIN), prefix(hundred, 80), s64p(6), u32p(100), kEmpty}},
		{"sendto of 0 bytes records the bytes offered", PPME_SENDTO_X,
		 {6, user_address(hundred.data()), 20, 0, user_address(&dns), sizeof(sockaddr_in)}, 0,
		 {s64p(0), prefix(hundred, 20), s64p(6), u32p(20), tuple4(kNone4, 5000, kDns4, 53)}},
		{"sendto names the destination of an unconnected socket", PPME_SENDTO_X,
		 {6, user_address(hundred.data()), 10, 0, user_address(&dns), sizeof(sockaddr_in)}, 10,
		 {s64p(10), prefix(hundred, 10), s64p(6), u32p(10), tuple4(kNone4, 5000, kDns4, 53)}},
		{"sendto's destination stands for a connected socket's peer", PPME_SENDTO_X,
		 {3, user_address(hundred.data()), 10, 0, user_address(&dns), sizeof(sockaddr_in)}, 10,
		 {s64p(10), prefix(hundred, 10), s64p(3), u32p(10), tuple4(kLocal4, 40000, kDns4, 53)}},
		{"an address of 129 bytes is none", PPME_SENDTO_X,
		 {6, user_address(hundred.data()), 10, 0, user_address(&dns), 129}, 10,
		 {s64p(10), prefix(hundred, 10), s64p(6), u32p(10), tuple4(kNone4, 5000, kNone4, 0)}},
		{"a Unix datagram to a path names it", PPME_SENDTO_X,
		 {8, user_address(hundred.data()), 10, 0, user_address(&path), offsetof(sockaddr_un, sun_path) + 14}, 10,
		 {s64p(10), prefix(hundred, 10), s64p(8), u32p(10), tuple_unix(0, k(unix_dgram), "/run/log.sock")}},
	};
	check(calls);
}

TEST_F(MsgFillers, RecvAndRecvfrom)
{
	const Blob big = pattern(1000, 3);
	sockaddr_storage dns = sockaddr4(kDns4, 53);
	socklen_t in_len = sizeof(sockaddr_in);
	socklen_t oversized = 200;
	// The length word as the last 4 bytes of a mapped page.
	GuardedPage page;
	const uint8_t* len_at_end = page.at_end(&in_len, sizeof(in_len));
	const Blob from_dns = tuple4(kDns4, 53, kNone4, 5000);
	const Call calls[] = {
		{"recv of 1000 bytes keeps the snap length", PPME_RECV_X, {3, user_address(big.data()), 4096}, 1000,
		 {s64p(1000), prefix(big, 80), s64p(3), u32p(4096), tuple4(kRemote4, 8080, kLocal4, 40000)}},
		{"recv at the end of the stream: no data, a tuple", PPME_RECV_X, {3, user_address(big.data()), 4096}, 0,
		 {s64p(0), kEmpty, s64p(3), u32p(4096), tuple4(kRemote4, 8080, kLocal4, 40000)}},
		{"a failed recv: no data, no tuple", PPME_RECV_X, {3, user_address(big.data()), 4096}, -EAGAIN,
		 {s64p(-EAGAIN), kEmpty, s64p(3), u32p(4096), kEmpty}},
		{"recvfrom names the sender on an unconnected socket", PPME_RECVFROM_X,
		 {6, user_address(big.data()), 512, 0, user_address(&dns), user_address(&in_len)}, 12,
		 {s64p(12), prefix(big, 12), from_dns, s64p(6), u32p(512)}},
		{"recvfrom returning 0: no data, a tuple", PPME_RECVFROM_X,
		 {6, user_address(big.data()), 512, 0, user_address(&dns), user_address(&in_len)}, 0,
		 {s64p(0), kEmpty, from_dns, s64p(6), u32p(512)}},
		{"a connected socket's peer is the source, whatever the address says", PPME_RECVFROM_X,
		 {3, user_address(big.data()), 512, 0, user_address(&dns), user_address(&in_len)}, 12,
		 {s64p(12), prefix(big, 12), tuple4(kRemote4, 8080, kLocal4, 40000), s64p(3), u32p(512)}},
		{"recvfrom's size keeps its low 16 bits: 70000 is 4464", PPME_RECVFROM_X,
		 {6, user_address(big.data()), 70000, 0, user_address(&dns), user_address(&in_len)}, 12,
		 {s64p(12), prefix(big, 12), from_dns, s64p(6), u32p(4464)}},
		{"the length word at the end of a page is read", PPME_RECVFROM_X,
		 {6, user_address(big.data()), 512, 0, user_address(&dns), user_address(len_at_end)}, 12,
		 {s64p(12), prefix(big, 12), from_dns, s64p(6), u32p(512)}},
		{"a length past the address buffer still gives the address", PPME_RECVFROM_X,
		 {6, user_address(big.data()), 512, 0, user_address(&dns), user_address(&oversized)}, 12,
		 {s64p(12), prefix(big, 12), from_dns, s64p(6), u32p(512)}},
		{"a failed recvfrom: no data, no tuple, the length not read", PPME_RECVFROM_X,
		 {6, user_address(big.data()), 512, 0, user_address(&dns), user_address(page.unreadable())}, -EAGAIN,
		 {s64p(-EAGAIN), kEmpty, kEmpty, s64p(6), u32p(512)}},
		{"an unreadable length drops the event", PPME_RECVFROM_X,
		 {6, user_address(big.data()), 512, 0, user_address(&dns), user_address(page.unreadable())}, 12,
		 {}, Drop::fault},
	};
	check(calls);
}

// A receive's result can pass the caller's buffer: a datagram read with
// MSG_TRUNC returns its whole length. The event keeps the bytes the kernel
// wrote, the buffer's (or the vector's) and never the caller's memory after
// them. Each buffer holds 4 bytes the kernel wrote ("ABCD") and then bytes
// it never touched; the datagram is 100 bytes long.
TEST_F(MsgFillers, ReceivesKeepNoMoreThanTheCallersBuffer)
{
	const Blob written = ovrix_test::text("ABCD");
	Blob memory = cat({written, pattern(96, 9)});
	uint8_t* buf = memory.data();
	Blob vbuf = memory;
	iovec one[] = {{vbuf.data(), 4}};
	iovec two[] = {{vbuf.data(), 2}, {vbuf.data() + 2, 2}};
	msghdr single = message(nullptr, 0, one, 1);
	msghdr split = message(nullptr, 0, two, 2);
	mmsghdr entry[1] = {};
	entry[0].msg_hdr = message(nullptr, 0, one, 1);
	entry[0].msg_len = 100;
	sockaddr_storage dns = sockaddr4(kDns4, 53);
	socklen_t in_len = sizeof(sockaddr_in);
	const Blob from_dns = tuple4(kDns4, 53, kNone4, 5000);
	const Blob udp_in = tuple4(kNone4, 0, kNone4, 5000);
	const Call calls[] = {
		{"recvfrom(4, MSG_TRUNC) of a 100-byte datagram: the 4 bytes", PPME_RECVFROM_X,
		 {6, user_address(buf), 4, MSG_TRUNC, user_address(&dns), user_address(&in_len)}, 100,
		 {s64p(100), written, from_dns, s64p(6), u32p(4)}},
		{"recvfrom(0, MSG_TRUNC): the length alone, no data", PPME_RECVFROM_X,
		 {6, user_address(buf), 0, MSG_TRUNC, user_address(&dns), user_address(&in_len)}, 100,
		 {s64p(100), kEmpty, from_dns, s64p(6), u32p(0)}},
		{"recvfrom with a 64-bit length: the result bounds it", PPME_RECVFROM_X,
		 {6, user_address(buf), 0x100000000, 0, user_address(&dns), user_address(&in_len)}, 4,
		 {s64p(4), written, from_dns, s64p(6), u32p(0)}},
		{"recv(4, MSG_TRUNC): the 4 bytes", PPME_RECV_X, {6, user_address(buf), 4, MSG_TRUNC}, 100,
		 {s64p(100), written, s64p(6), u32p(4), udp_in}},
		{"recvmsg of one 4-byte buffer: its 4 bytes, size 4", PPME_RECVMSG_X,
		 {6, user_address(&single), MSG_TRUNC}, 100, {s64p(100), u32p(4), written, udp_in, kEmpty, s64p(6)}},
		{"recvmsg of two 2-byte buffers: the vector's 4", PPME_RECVMSG_X, {6, user_address(&split), MSG_TRUNC},
		 100, {s64p(100), u32p(4), written, udp_in, kEmpty, s64p(6)}},
		{"recvmmsg's message of 100 into 4 bytes", PPME_RECVMMSG_X, {6, user_address(entry), 1, MSG_TRUNC}, 1,
		 {s64p(100), s64p(6), u32p(4), written, kEmpty, kEmpty}},
		{"read whose result passes the count: the count's bytes", PPME_READ_X, {7, user_address(buf), 4}, 100,
		 {s64p(100), written, s64p(7), u32p(4)}},
		{"pread64 the same", PPME_PREAD_X, {7, user_address(buf), 4, 512}, 100,
		 {s64p(100), written, s64p(7), u32p(4), ovrix_test::u64p(512)}},
	};
	check(calls);
}

TEST_F(MsgFillers, PayloadsFollowTheSnapLengthOfTheirSocket)
{
	// A socket talking to the DNS port keeps 512 bytes with the dynamic
	// snap length on; the regular file keeps the consumer's 80.
	tc->c->dynamic_snaplen = true;
	struct socket dns;
	dns.local_port = 40002;
	dns.remote_port = 53;
	auto held = install(9, dns);
	const Blob big = pattern(1000, 4);
	Blob buf = big;
	iovec iov[] = {{buf.data(), 1000}};
	msghdr m = message(nullptr, 0, iov, 1);
	const Blob to_dns = tuple4(kNone4, 40002, kNone4, 53);
	const Blob from_dns = tuple4(kNone4, 53, kNone4, 40002);
	const Call calls[] = {
		{"send", PPME_SEND_X, {9, user_address(big.data()), 1000}, 1000,
		 {s64p(1000), prefix(big, 512), s64p(9), u32p(1000), to_dns}},
		{"recvfrom", PPME_RECVFROM_X, {9, user_address(big.data()), 1000}, 1000,
		 {s64p(1000), prefix(big, 512), from_dns, s64p(9), u32p(1000)}},
		{"recvmsg", PPME_RECVMSG_X, {9, user_address(&m)}, 1000,
		 {s64p(1000), u32p(1000), prefix(big, 512), from_dns, kEmpty, s64p(9)}},
		{"recv on a file", PPME_RECV_X, {7, user_address(big.data()), 1000}, 1000,
		 {s64p(1000), prefix(big, 80), s64p(7), u32p(1000), kEmpty}},
	};
	check(calls);
	EXPECT_EQ(held->references.load(), 0);
}

TEST_F(MsgFillers, SendmsgAndRecvmsg)
{
	tc->c->snaplen = 4096;
	const Blob a = pattern(30, 10), b = pattern(30, 20);
	Blob abuf = a, bbuf = b;
	iovec two[] = {{abuf.data(), 30}, {bbuf.data(), 30}};
	sockaddr_storage dns = sockaddr4(kDns4, 53);
	msghdr named = message(&dns, sizeof(sockaddr_in), two, 2);
	GuardedPage page;
	msghdr unreadable_vector = message(&dns, sizeof(sockaddr_in), reinterpret_cast<iovec*>(page.unreadable()), 2);
	std::vector<iovec> many(256, iovec{abuf.data(), 1});
	msghdr too_long = message(nullptr, 0, many.data(), 256);
	// A header that ends where the readable memory does, one byte short.
	const uint8_t* short_header = page.at_end(&named, sizeof(named) - 1);

	// A descriptor passed over the Unix socket: one SCM_RIGHTS block.
	alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int))] = {};
	msghdr with_control = message(nullptr, 0, two, 1, control, sizeof(control));
	cmsghdr* cm = CMSG_FIRSTHDR(&with_control);
	cm->cmsg_level = SOL_SOCKET;
	cm->cmsg_type = SCM_RIGHTS;
	cm->cmsg_len = CMSG_LEN(sizeof(int));
	const int passed = 11;
	memcpy(CMSG_DATA(cm), &passed, sizeof(passed));
	const Blob control_bytes(control, control + sizeof(control));

	const Blob to_dns = tuple4(kNone4, 5000, kDns4, 53);
	const Blob from_dns = tuple4(kDns4, 53, kNone4, 5000);
	const Blob unix_in = tuple_unix(k(unix_client), k(unix_server), "/run/client.sock");
	const Call calls[] = {
		{"sendmsg with a name: both buffers, the total, the destination", PPME_SENDMSG_X,
		 {6, user_address(&named), 0}, 60, {s64p(60), cat({a, b}), s64p(6), u32p(60), to_dns}},
		{"a failed sendmsg records the message offered, no tuple", PPME_SENDMSG_X,
		 {6, user_address(&named), 0}, -EPIPE, {s64p(-EPIPE), cat({a, b}), s64p(6), u32p(60), kEmpty}},
		{"sendmsg with an unreadable vector: empty data, size 0", PPME_SENDMSG_X,
		 {6, user_address(&unreadable_vector), 0}, -EFAULT, {s64p(-EFAULT), kEmpty, s64p(6), u32p(0), kEmpty}},
		{"sendmsg with an unreadable header: empty data, size and tuple", PPME_SENDMSG_X,
		 {6, user_address(short_header), 0}, 60, {s64p(60), kEmpty, s64p(6), kEmpty, kEmpty}},
		{"recvmsg with a name: up to the result, the sender", PPME_RECVMSG_X, {6, user_address(&named), 0}, 40,
		 {s64p(40), u32p(40), cat({a, prefix(b, 10)}), from_dns, kEmpty, s64p(6)}},
		{"recvmsg returning 0: no data, the tuple", PPME_RECVMSG_X, {6, user_address(&named), 0}, 0,
		 {s64p(0), u32p(0), kEmpty, from_dns, kEmpty, s64p(6)}},
		{"recvmsg with a descriptor passed: the control block", PPME_RECVMSG_X,
		 {5, user_address(&with_control), 0}, 30, {s64p(30), u32p(30), a, unix_in, control_bytes, s64p(5)}},
		{"a failed recvmsg: size 0 and nothing else, the header not read", PPME_RECVMSG_X,
		 {6, user_address(page.unreadable()), 0}, -EAGAIN,
		 {s64p(-EAGAIN), u32p(0), kEmpty, kEmpty, kEmpty, s64p(6)}},
		{"recvmsg with an unreadable header is dropped", PPME_RECVMSG_X, {6, user_address(short_header), 0}, 40,
		 {}, Drop::fault},
		{"recvmsg with an unreadable vector is dropped", PPME_RECVMSG_X,
		 {6, user_address(&unreadable_vector), 0}, 40, {}, Drop::fault},
		{"sendmsg of more than 255 entries: too large to record", PPME_SENDMSG_X,
		 {6, user_address(&too_long)}, 256, {}, Drop::buffer},
		{"recvmsg of more than 255 entries: too large to record", PPME_RECVMSG_X,
		 {6, user_address(&too_long)}, 256, {}, Drop::buffer},
	};
	check(calls);
}

// The per-message events, from the exit probe: one per message the call
// reports, whatever became of each.
class MmsgEvents : public MsgFillers {
protected:
	// The base fixture creates the consumer, so it has to run first. Registration is what lets the
	// exit probe find the consumer; the rows of the other tests pass it to the engine directly.
	void SetUp() override
	{
		MsgFillers::SetUp();
		tc->register_();
	}
	void TearDown() override
	{
		// The consumer goes first, while the task is still current and the model is as the test
		// left it.
		tc.reset();
		MsgFillers::TearDown();
	}
};

TEST_F(MmsgEvents, OneEventPerMessageOrOneForAFailedCall)
{
	const Blob one = ovrix_test::text("one"), two = ovrix_test::text("four"), three = ovrix_test::text("three");
	Blob b1 = one, b2 = two, b3 = three;
	iovec v1[] = {{b1.data(), b1.size()}}, v2[] = {{b2.data(), b2.size()}}, v3[] = {{b3.data(), b3.size()}};
	sockaddr_storage dns = sockaddr4(kDns4, 53), mdns = sockaddr4(kMdns4, 5353);
	alignas(cmsghdr) uint8_t control[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
	// The second message has no name, the third a control block.
	mmsghdr msgs[3] = {};
	msgs[0].msg_hdr = message(&dns, sizeof(sockaddr_in), v1, 1);
	msgs[0].msg_len = 3;
	msgs[1].msg_hdr = message(nullptr, 0, v2, 1);
	msgs[1].msg_len = 4;
	msgs[2].msg_hdr = message(&mdns, sizeof(sockaddr_in), v3, 1, control, sizeof(control));
	msgs[2].msg_len = 5;
	const Blob control_bytes(control, control + sizeof(control));
	GuardedPage page;

	enum class Ring { open, full, missing };
	struct Case {
		const char* what;
		int32_t nr;
		uint64_t msgs;
		int64_t ret;
		Ring ring;
		std::vector<std::vector<Blob>> events; // Ring::open: what each event holds
		uint64_t lost;                          // else: the events lost, one per message
	} const cases[] = {
		{"sendmmsg of 3 messages", NR_SENDMMSG, user_address(msgs), 3, Ring::open,
		 {{s64p(3), s64p(6), u32p(3), one, tuple4(kNone4, 5000, kDns4, 53)},
		  {s64p(4), s64p(6), u32p(4), two, kEmpty},
		  {s64p(5), s64p(6), u32p(5), three, tuple4(kNone4, 5000, kMdns4, 5353)}},
		 0},
		{"sendmmsg that sent 2 of 3", NR_SENDMMSG, user_address(msgs), 2, Ring::open,
		 {{s64p(3), s64p(6), u32p(3), one, tuple4(kNone4, 5000, kDns4, 53)},
		  {s64p(4), s64p(6), u32p(4), two, kEmpty}},
		 0},
		{"a failed sendmmsg", NR_SENDMMSG, user_address(msgs), -EAGAIN, Ring::open,
		 {{s64p(-EAGAIN), s64p(6), u32p(0), kEmpty, kEmpty}}, 0},
		{"sendmmsg with unreadable entries: empty messages", NR_SENDMMSG, user_address(page.unreadable()), 2,
		 Ring::open,
		 {{s64p(2), s64p(6), u32p(0), kEmpty, kEmpty}, {s64p(2), s64p(6), u32p(0), kEmpty, kEmpty}}, 0},
		{"recvmmsg of 3 messages", NR_RECVMMSG, user_address(msgs), 3, Ring::open,
		 {{s64p(3), s64p(6), u32p(3), one, tuple4(kDns4, 53, kNone4, 5000), kEmpty},
		  {s64p(4), s64p(6), u32p(4), two, kEmpty, kEmpty},
		  {s64p(5), s64p(6), u32p(5), three, tuple4(kMdns4, 5353, kNone4, 5000), control_bytes}},
		 0},
		{"a failed recvmmsg", NR_RECVMMSG, user_address(msgs), -EAGAIN, Ring::open,
		 {{s64p(-EAGAIN), s64p(6), u32p(0), kEmpty, kEmpty, kEmpty}}, 0},
		{"recvmmsg of 3 into a full ring", NR_RECVMMSG, user_address(msgs), 3, Ring::full, {}, 3},
		{"sendmmsg of 3 into a full ring", NR_SENDMMSG, user_address(msgs), 3, Ring::full, {}, 3},
		{"recvmmsg of 3 while a CPU lacks its ring", NR_RECVMMSG, user_address(msgs), 3, Ring::missing, {}, 3},
		{"sendmmsg of 2 while a CPU lacks its ring", NR_SENDMMSG, user_address(msgs), 2, Ring::missing, {}, 2},
		{"recvmmsg with unreadable entries: each dropped", NR_RECVMMSG, user_address(page.unreadable()), 3,
		 Ring::open, {}, 3},
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(k.what);
		const ring_info before = tc->info(0);
		cpu_ring* ring = tc->ring(0);
		if (k.ring == Ring::full)
			tc->ring(0)->info->tail = (ring->head + 1) % tc->D;
		tc->c->missing_ring_cpu = k.ring == Ring::missing ? 3 : -1;

		const uint64_t args[6] = {6, k.msgs, 3};
		pt_regs regs = sim::syscall_exit_regs(k.nr, args, k.ret);
		syscall_exit_probe(nullptr, &regs, long(k.ret));

		const ring_info after = tc->info(0);
		if (k.ring == Ring::full)
			tc->ring(0)->info->tail = ring->head;
		auto events = tc->read(0);
		const uint64_t seen = after.events_seen - before.events_seen;
		switch (k.ring) {
		case Ring::open: {
			const uint16_t type = k.nr == NR_SENDMMSG ? PPME_SENDMMSG_X : PPME_RECVMMSG_X;
			ASSERT_EQ(events.size(), k.events.size());
			for (size_t i = 0; i < events.size(); ++i) {
				EXPECT_EQ(events[i].type, type) << i;
				EXPECT_EQ(events[i].params, k.events[i]) << i;
			}
			EXPECT_EQ(seen, k.events.size() + k.lost);
			EXPECT_EQ(after.drops_page_fault - before.drops_page_fault, k.lost);
			break;
		}
		case Ring::full:
			EXPECT_TRUE(events.empty());
			EXPECT_EQ(seen, k.lost);
			EXPECT_EQ(after.drops_buffer - before.drops_buffer, k.lost);
			break;
		case Ring::missing:
			// Each message's event became a notice of the CPU without a ring.
			EXPECT_EQ(seen, k.lost);
			ASSERT_EQ(events.size(), k.lost);
			for (const auto& e : events)
				EXPECT_EQ(e.type, PPME_CPU_HOTPLUG_E);
			break;
		}
		expect_no_reference_held();
	}
}

} // namespace
