// Exit fillers of the send and receive calls, checked through the engine and
// the reader, and the per-message events of sendmmsg and recvmmsg checked
// through the exit probe: each row is a call (its arguments, the user memory
// they point at, the return value) and the parameters the consumer must
// read, or the counter that must count its drop. The sockets behind the
// descriptors are the model's; every row also checks that no reference on a
// socket is left held.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "capture/engine.h"
#include "capture/probes.h"
#include "consumer_fixture.h"
#include "encoding/iovec.h"
#include "event_bytes.h"
#include "ovrix/event_ids.h"
#include "user_memory.h"

namespace {

using ovrix_test::Blob;
using ovrix_test::cat;
using ovrix_test::cstr;
using ovrix_test::kEmpty;
using ovrix_test::s64p;
using ovrix_test::u16p;
using ovrix_test::u32p;
using ovrix_test::u64p;
using ovrix_test::u8p;

// Numbers of the generic syscall table that arm64 uses; x86-64 has 299 and 307 for these two
// calls. They go into the registers that the exit probe is handed, and the tests below also tell
// by them which event type to expect.
constexpr int32_t NR_RECVMMSG = 243;
constexpr int32_t NR_SENDMMSG = 269;

uint64_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Byte i is seed + 7i modulo 256, so pattern(4, 1) is 1, 8, 15, 22. As 7 is odd, the sequence
// repeats only after 256 bytes, and a capture that starts a few bytes off or joins buffers in the
// wrong order does not compare equal. Different seeds keep two buffers of a test apart.
Blob pattern(size_t n, uint8_t seed)
{
	Blob b(n);
	for (size_t i = 0; i < n; ++i)
		b[i] = uint8_t(seed + i * 7);
	return b;
}

// n must not exceed b.size(); the iterator would run past the end otherwise.
Blob prefix(const Blob& b, size_t n) { return Blob(b.begin(), b.begin() + long(n)); }

using ip4 = std::array<uint8_t, 4>;
using ip6 = std::array<uint8_t, 16>;

// Builds fd00::last: the first byte is 0xfd, the last is the argument and the fourteen between are
// zero.
ip6 v6(uint8_t last)
{
	ip6 a{0xfd};
	a[15] = last;
	return a;
}

template <size_t N>
Blob bytes(const std::array<uint8_t, N>& a)
{
	return Blob(a.begin(), a.end());
}

// The tuple forms, built from their parts: family, source, destination;
// ports in host order.
Blob tuple4(ip4 src, uint16_t sport, ip4 dst, uint16_t dport)
{
	// The port goes in as the plain number, while the socket addresses the fillers read hold it in
	// network order; a filler that copied it without swapping would fail the comparison.
	return cat({u8p(AF_INET), bytes(src), u16p(sport), bytes(dst), u16p(dport)});
}
Blob tuple6(ip6 src, uint16_t sport, ip6 dst, uint16_t dport)
{
	return cat({u8p(AF_INET6), bytes(src), u16p(sport), bytes(dst), u16p(dport)});
}
// A Unix tuple identifies the ends by kernel address and carries one path. src may be null for a
// datagram sent to a path with no peer socket connected. Which end counts as the source depends on
// the direction; see the table of TuplesOfConnectedSocketsByFamilyAndDirection.
Blob tuple_unix(const struct socket* src, const struct socket* dst, const std::string& path)
{
	return cat({u8p(AF_UNIX), u64p(sim::socket_kernel_address(src)), u64p(sim::socket_kernel_address(dst)),
		    cstr(path)});
}

// The caller's socket addresses, in a full sockaddr_storage so that any
// length up to 128 can be read.
sockaddr_storage in4(ip4 a, uint16_t port)
{
	sockaddr_storage ss{};
	auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
	sin->sin_family = AF_INET;
	// Network order, as a caller would store it: port 53 becomes the bytes 00 35, and the expected
	// tuple holds 53 again.
	sin->sin_port = htons(port);
	memcpy(&sin->sin_addr, a.data(), 4);
	return ss;
}
sockaddr_storage un(const std::string& path)
{
	sockaddr_storage ss{};
	auto* sun = reinterpret_cast<sockaddr_un*>(&ss);
	sun->sun_family = AF_UNIX;
	// The path must fit in sun_path, as its length is not checked here. The terminating zero comes
	// from the zeroed storage, so a caller who wants it counted adds 1 to the path's length.
	memcpy(sun->sun_path, path.data(), path.size());
	return ss;
}

// The model's socket has one 16-byte field for addresses of both families; an IPv4 address takes
// the first four bytes and leaves the rest zero.
std::array<uint8_t, 16> in_kernel(ip4 a)
{
	std::array<uint8_t, 16> out{};
	memcpy(out.data(), a.data(), 4);
	return out;
}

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

// The outcome a row expects: none means that one event is committed and read back, fault that no
// event appears and the page-fault drop counter rises by one.
enum class Drop { none, fault };

// One row of a table: the call as the exit registers show it, then its outcome. The order of
// params is the order of the event's parameters, which differs between events: recvfrom has its
// tuple before the descriptor, recv after the size.
struct MsgCall {
	const char* what;
	u32 event;
	// Arguments a row leaves out are zero, so a recvfrom row with three arguments is a call
	// without an address.
	uint64_t args[6];
	int64_t ret;
	// Compared only when an event is expected; the rows that expect a drop leave it empty.
	std::vector<Blob> params;
	Drop drop = Drop::none;
};

// kNone4 is what a tuple shows for an end whose address is not set, such as the local end of
// descriptor 6.
const ip4 kLocal4{10, 0, 0, 2}, kRemote4{10, 0, 0, 1}, kNone4{0, 0, 0, 0};
const ip4 kDns4{10, 0, 0, 9}, kMdns4{10, 0, 0, 10};

// Sets up one task with a socket of each kind and runs rows against it. The fillers are given
// nothing but registers, so they have to find the sockets through the current task's descriptors.
class MsgFillers : public ::testing::Test {
protected:
	// Descriptors of the task:
	//   3 a connected IPv4 stream 10.0.0.2:40000 -> 10.0.0.1:8080
	//   4 a connected IPv6 stream [fd..2]:40001 -> [fd..1]:443
	//   5 a Unix stream bound to /run/client.sock, connected to a socket
	//     bound to /run/server.sock
	//   6 an unconnected IPv4 datagram socket bound to port 5000
	//   7 a regular file
	//   8 a Unix datagram socket, unbound and unconnected
	void SetUp() override
	{
		sim::boot({1, 1});
		task = sim::new_task(3100, 3100, "msgtask");
		sim::set_current(task);
		tc = std::make_unique<TestConsumer>();
		tc->enable_all_syscalls();
		tc->enable_all_tps();

		// The family is left at the model's default; the tests expect IPv4 tuples from this socket
		// and from descriptor 6, so that default has to stay AF_INET.
		struct socket s4;
		s4.local_port = 40000;
		s4.remote_port = 8080;
		s4.rcv_saddr = in_kernel(kLocal4);
		s4.saddr = in_kernel(kLocal4);
		s4.daddr = in_kernel(kRemote4);
		inet4 = sim::install_socket(task, 3, s4);

		struct socket s6;
		s6.family = AF_INET6;
		s6.local_port = 40001;
		s6.remote_port = 443;
		s6.rcv_saddr = v6(2);
		s6.saddr = v6(2);
		s6.daddr = v6(1);
		inet6 = sim::install_socket(task, 4, s6);

		struct socket server;
		server.family = AF_UNIX;
		server.unix_address = sim::unix_path_address("/run/server.sock");
		// The server end gets no descriptor. It is reachable only as the client's peer, and the
		// fixture's pointer keeps it alive and lets its reference count be checked.
		unix_server = std::make_shared<struct socket>(server);
		struct socket client;
		client.family = AF_UNIX;
		client.unix_address = sim::unix_path_address("/run/client.sock");
		unix_client = sim::install_socket(task, 5, client);
		// Linked from both sides, since a send names the peer and its path while a receive names
		// the socket's own.
		sim::unix_connect(unix_client, unix_server);
		sim::unix_connect(unix_server, unix_client);

		struct socket udp;
		udp.local_port = 5000;
		udp4 = sim::install_socket(task, 6, udp);

		sim::install_file(task, 7);

		struct socket dgram;
		dgram.family = AF_UNIX;
		unix_dgram = sim::install_socket(task, 8, dgram);
	}

	void TearDown() override { sim::set_current(nullptr); }

	// A filler may take a reference on a socket while it reads it, but must give it back on each
	// way out, failed calls and drops included. The server is in the list because fillers reach it
	// through the client.
	void expect_no_reference_held()
	{
		for (const auto* s : {inet4.get(), inet6.get(), unix_client.get(), unix_server.get(), udp4.get(),
				      unix_dgram.get()})
			EXPECT_EQ(s->references.load(), 0);
	}

	// Runs one row as a syscall exit: builds the registers, hands the record straight to the
	// engine for this consumer, then reads ring 0 and compares. A failed ASSERT leaves only this
	// function, so the next rows of a table still run, but the reference check of the failing row
	// is skipped.
	void check(const MsgCall& call)
	{
		SCOPED_TRACE(call.what);
		// A copy on purpose of the code: the counters keep growing during a test, and the drop is
		// judged by the difference between this snapshot and the values after the call.
		const ring_info before = tc->info(0);
		const pt_regs regs = sim::syscall_exit_regs(0, call.args, call.ret);
		probe_record rec = syscall_record(regs);
		const int committed = record_event_consumer(tc->c, call.event, 0, ++ts, &rec, SYS_EXIT);
		// Reading also takes the event out of the ring. The size check below counts on the ring
		// being empty when the next row starts.
		auto events = tc->read(0);
		const ring_info& after = tc->info(0);
		if (call.drop == Drop::none) {
			ASSERT_EQ(committed, 1);
			ASSERT_EQ(events.size(), 1u);
			EXPECT_EQ(events[0].type, call.event);
			EXPECT_EQ(events[0].params, call.params);
		} else {
			EXPECT_EQ(committed, 0);
			EXPECT_TRUE(events.empty());
			EXPECT_EQ(after.drops_page_fault - before.drops_page_fault, 1u);
		}
		expect_no_reference_held();
	}

	// Takes the table by reference so that its length is deduced, and adding a row needs no count
	// to be updated.
	template <size_t N>
	void check(const MsgCall (&calls)[N])
	{
		for (const MsgCall& c : calls)
			check(c);
	}

	task_struct* task = nullptr;
	std::unique_ptr<TestConsumer> tc;
	std::shared_ptr<struct socket> inet4, inet6, unix_client, unix_server, udp4, unix_dgram;
	// Raised before each event, so timestamps within a test strictly increase.
	u64 ts = 0;
};

// Each family's tuples, outbound for the sends and inbound for the receives,
// of a connected socket that is given no address.
TEST_F(MsgFillers, TuplesOfConnectedSocketsByFamilyAndDirection)
{
	struct Family {
		const char* name;
		uint64_t fd;
		// For Unix, the outbound tuple starts with the peer and carries the peer's path; the
		// inbound one starts with the socket itself and carries its own path. Descriptor 5 is the
		// client, so a send gives server, client, /run/server.sock and a receive gives client,
		// server, /run/client.sock.
		Blob outbound, inbound;
	} const families[] = {
		{"IPv4", 3, tuple4(kLocal4, 40000, kRemote4, 8080), tuple4(kRemote4, 8080, kLocal4, 40000)},
		{"IPv6", 4, tuple6(v6(2), 40001, v6(1), 443), tuple6(v6(1), 443, v6(2), 40001)},
		{"Unix", 5, tuple_unix(unix_server.get(), unix_client.get(), "/run/server.sock"),
		 tuple_unix(unix_client.get(), unix_server.get(), "/run/client.sock")},
		{"regular file", 7, kEmpty, kEmpty},
	};
	const Blob hello = ovrix_test::text("hello");
	Blob buf = hello;
	iovec iov[] = {{buf.data(), 5}};
	// One header serves both sendmsg and recvmsg, with no name, so the tuple has to come from the
	// socket alone.
	msghdr no_name = message(nullptr, 0, iov, 1);
	for (const Family& f : families) {
		SCOPED_TRACE(f.name);
		const int64_t fd = int64_t(f.fd);
		// The size parameter has a different origin per call: recv with a 64-byte buffer that got
		// 5 bytes reports 64 and stores 5, sendmsg reports the sum of its vector, recvmsg repeats
		// the result. On the regular file the events are still written, with an empty tuple.
		const MsgCall calls[] = {
			{"send", PPME_SEND_X, {f.fd, addr(buf.data()), 5}, 5, {s64p(5), hello, s64p(fd), u32p(5), f.outbound}},
			{"sendto without an address", PPME_SENDTO_X, {f.fd, addr(buf.data()), 5, 0, 0, 0}, 5,
			 {s64p(5), hello, s64p(fd), u32p(5), f.outbound}},
			{"recv", PPME_RECV_X, {f.fd, addr(buf.data()), 64}, 5, {s64p(5), hello, s64p(fd), u32p(64), f.inbound}},
			{"recvfrom without an address", PPME_RECVFROM_X, {f.fd, addr(buf.data()), 64, 0, 0, 0}, 5,
			 {s64p(5), hello, f.inbound, s64p(fd), u32p(64)}},
			{"sendmsg without a name", PPME_SENDMSG_X, {f.fd, addr(&no_name), 0}, 5,
			 {s64p(5), hello, s64p(fd), u32p(5), f.outbound}},
			{"recvmsg without a name", PPME_RECVMSG_X, {f.fd, addr(&no_name), 0}, 5,
			 {s64p(5), u32p(5), hello, f.inbound, kEmpty, s64p(fd)}},
		};
		check(calls);
	}
}

// A send stores as much data as was sent, or as was offered when the result is 0 or negative, cut
// to the 80-byte snap length. So 30 sent of 100 stores 30, -EAGAIN with 100 offered stores 80, and
// 0 with 20 offered stores 20. The tuple depends on the result alone: present from 0 up, empty on
// failure.
TEST_F(MsgFillers, SendAndSendto)
{
	const Blob big = pattern(1000, 1);
	const Blob hundred = pattern(100, 2);
	sockaddr_storage dns = in4(kDns4, 53);
	sockaddr_storage path = un("/run/log.sock");
	const MsgCall calls[] = {
		{"send of 1000 bytes keeps the snap length, the size whole", PPME_SEND_X, {3, addr(big.data()), 1000}, 1000,
		 {s64p(1000), prefix(big, 80), s64p(3), u32p(1000), tuple4(kLocal4, 40000, kRemote4, 8080)}},
		{"a short send records what was sent", PPME_SEND_X, {3, addr(hundred.data()), 100}, 30,
		 {s64p(30), prefix(hundred, 30), s64p(3), u32p(100), tuple4(kLocal4, 40000, kRemote4, 8080)}},
		{"sendto failing with EAGAIN keeps what was offered, no tuple", PPME_SENDTO_X,
		 {6, addr(hundred.data()), 100, 0, addr(&dns), sizeof(sockaddr_in)}, -EAGAIN,
		 {s64p(-EAGAIN), prefix(hundred, 80), s64p(6), u32p(100), kEmpty}},
		{"sendto of 0 bytes records the bytes offered", PPME_SENDTO_X,
		 {6, addr(hundred.data()), 20, 0, addr(&dns), sizeof(sockaddr_in)}, 0,
		 {s64p(0), prefix(hundred, 20), s64p(6), u32p(20), tuple4(kNone4, 5000, kDns4, 53)}},
		{"sendto names the destination of an unconnected socket", PPME_SENDTO_X,
		 {6, addr(hundred.data()), 10, 0, addr(&dns), sizeof(sockaddr_in)}, 10,
		 {s64p(10), prefix(hundred, 10), s64p(6), u32p(10), tuple4(kNone4, 5000, kDns4, 53)}},
		{"sendto's destination stands for a connected socket's peer", PPME_SENDTO_X,
		 {3, addr(hundred.data()), 10, 0, addr(&dns), sizeof(sockaddr_in)}, 10,
		 {s64p(10), prefix(hundred, 10), s64p(3), u32p(10), tuple4(kLocal4, 40000, kDns4, 53)}},
		{"an address of 129 bytes is none", PPME_SENDTO_X, {6, addr(hundred.data()), 10, 0, addr(&dns), 129}, 10,
		 {s64p(10), prefix(hundred, 10), s64p(6), u32p(10), tuple4(kNone4, 5000, kNone4, 0)}},
		{"a Unix datagram to a path names it", PPME_SENDTO_X,
		 {8, addr(hundred.data()), 10, 0, addr(&path), offsetof(sockaddr_un, sun_path) + 14}, 10,
		 {s64p(10), prefix(hundred, 10), s64p(8), u32p(10), tuple_unix(nullptr, unix_dgram.get(), "/run/log.sock")}},
	};
	check(calls);
}

// Unlike a send, a receive that returns 0 or fails stores no data, as the buffer holds nothing the
// call delivered. The tuple is there from 0 up. Its source is the connected peer if the socket has
// one, otherwise the address the caller got back.
TEST_F(MsgFillers, RecvAndRecvfrom)
{
	const Blob big = pattern(1000, 3);
	sockaddr_storage dns = in4(kDns4, 53);
	socklen_t in_len = sizeof(sockaddr_in);
	// Larger than the 128 bytes of the address storage. The kernel can report a length beyond the
	// caller's buffer, and the row using it expects the sender to be decoded all the same.
	socklen_t oversized = 200;
	// The length word as the last 4 bytes of a mapped page.
	GuardedPage page;
	// A filler that read more than four bytes here would run into the unreadable memory after the
	// page and lose the event.
	const uint8_t* len_at_end = page.at_end(&in_len, sizeof(in_len));
	const Blob from_dns = tuple4(kDns4, 53, kNone4, 5000);
	// The size of recvfrom is kept modulo 65536, so 70000 gives 70000 - 65536 = 4464, whereas recv
	// reports 4096 as it is. The last two rows pass the same unreadable length word: with -EAGAIN
	// it must not be touched and the event is kept, with a result of 12 it is needed and the read
	// fault drops the event.
	const MsgCall calls[] = {
		{"recv of 1000 bytes keeps the snap length", PPME_RECV_X, {3, addr(big.data()), 4096}, 1000,
		 {s64p(1000), prefix(big, 80), s64p(3), u32p(4096), tuple4(kRemote4, 8080, kLocal4, 40000)}},
		{"recv at the end of the stream: no data, a tuple", PPME_RECV_X, {3, addr(big.data()), 4096}, 0,
		 {s64p(0), kEmpty, s64p(3), u32p(4096), tuple4(kRemote4, 8080, kLocal4, 40000)}},
		{"a failed recv: no data, no tuple", PPME_RECV_X, {3, addr(big.data()), 4096}, -EAGAIN,
		 {s64p(-EAGAIN), kEmpty, s64p(3), u32p(4096), kEmpty}},
		{"recvfrom names the sender on an unconnected socket", PPME_RECVFROM_X,
		 {6, addr(big.data()), 512, 0, addr(&dns), addr(&in_len)}, 12,
		 {s64p(12), prefix(big, 12), from_dns, s64p(6), u32p(512)}},
		{"recvfrom returning 0: no data, a tuple", PPME_RECVFROM_X,
		 {6, addr(big.data()), 512, 0, addr(&dns), addr(&in_len)}, 0,
		 {s64p(0), kEmpty, from_dns, s64p(6), u32p(512)}},
		{"a connected socket's peer is the source, whatever the address says", PPME_RECVFROM_X,
		 {3, addr(big.data()), 512, 0, addr(&dns), addr(&in_len)}, 12,
		 {s64p(12), prefix(big, 12), tuple4(kRemote4, 8080, kLocal4, 40000), s64p(3), u32p(512)}},
		{"recvfrom's size keeps its low 16 bits: 70000 is 4464", PPME_RECVFROM_X,
		 {6, addr(big.data()), 70000, 0, addr(&dns), addr(&in_len)}, 12,
		 {s64p(12), prefix(big, 12), from_dns, s64p(6), u32p(4464)}},
		{"the length word at the end of a page is read", PPME_RECVFROM_X,
		 {6, addr(big.data()), 512, 0, addr(&dns), addr(len_at_end)}, 12,
		 {s64p(12), prefix(big, 12), from_dns, s64p(6), u32p(512)}},
		{"a length past the address buffer still gives the address", PPME_RECVFROM_X,
		 {6, addr(big.data()), 512, 0, addr(&dns), addr(&oversized)}, 12,
		 {s64p(12), prefix(big, 12), from_dns, s64p(6), u32p(512)}},
		{"a failed recvfrom: no data, no tuple, the length not read", PPME_RECVFROM_X,
		 {6, addr(big.data()), 512, 0, addr(&dns), addr(page.unreadable())}, -EAGAIN,
		 {s64p(-EAGAIN), kEmpty, kEmpty, s64p(6), u32p(512)}},
		{"an unreadable length drops the event", PPME_RECVFROM_X,
		 {6, addr(big.data()), 512, 0, addr(&dns), addr(page.unreadable())}, 12, {}, Drop::fault},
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
	// Not among the sockets that expect_no_reference_held() looks at, so the pointer is kept for a
	// check of its own at the end.
	auto held = sim::install_socket(task, 9, dns);
	const Blob big = pattern(1000, 4);
	Blob buf = big;
	iovec iov[] = {{buf.data(), 1000}};
	msghdr m = message(nullptr, 0, iov, 1);
	const Blob to_dns = tuple4(kNone4, 40002, kNone4, 53);
	const Blob from_dns = tuple4(kNone4, 53, kNone4, 40002);
	const MsgCall calls[] = {
		{"send", PPME_SEND_X, {9, addr(big.data()), 1000}, 1000, {s64p(1000), prefix(big, 512), s64p(9), u32p(1000), to_dns}},
		{"recvfrom", PPME_RECVFROM_X, {9, addr(big.data()), 1000}, 1000,
		 {s64p(1000), prefix(big, 512), from_dns, s64p(9), u32p(1000)}},
		{"recvmsg", PPME_RECVMSG_X, {9, addr(&m)}, 1000, {s64p(1000), u32p(1000), prefix(big, 512), from_dns, kEmpty, s64p(9)}},
		{"recv on a file", PPME_RECV_X, {7, addr(big.data()), 1000}, 1000, {s64p(1000), prefix(big, 80), s64p(7), u32p(1000), kEmpty}},
	};
	check(calls);
	// Looked at once after the four rows: a reference left by one of them would still be counted
	// here.
	EXPECT_EQ(held->references.load(), 0);
}

// The two calls treat read faults differently. A sendmsg event survives an unreadable header or
// vector with the affected parameters empty or zero, while a successful recvmsg with either is
// dropped. A failed recvmsg does not read its header at all.
TEST_F(MsgFillers, SendmsgAndRecvmsg)
{
	// Raised from 80 so that the length of the data follows from the vector and the result alone.
	tc->c->snaplen = 4096;
	const Blob a = pattern(30, 10), b = pattern(30, 20);
	Blob abuf = a, bbuf = b;
	iovec two[] = {{abuf.data(), 30}, {bbuf.data(), 30}};
	sockaddr_storage dns = in4(kDns4, 53);
	msghdr named = message(&dns, sizeof(sockaddr_in), two, 2);
	GuardedPage page;
	// The header itself can be read; the fault comes only when the vector it points at is fetched.
	msghdr unreadable_vector = message(&dns, sizeof(sockaddr_in), reinterpret_cast<iovec*>(page.unreadable()), 2);
	// One entry more than the 255 that can be recorded. They share one valid buffer, so nothing
	// but their number stands in the way.
	std::vector<iovec> many(256, iovec{abuf.data(), 1});
	msghdr too_long = message(nullptr, 0, many.data(), 256);
	// A header that ends where the readable memory does, one byte short.
	const uint8_t* short_header = page.at_end(&named, sizeof(named) - 1);

	// A descriptor passed over the Unix socket: one SCM_RIGHTS block.
	alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int))] = {};
	// Uses only the first of the two buffers, which is why 30 bytes of pattern a are expected from
	// it.
	msghdr with_control = message(nullptr, 0, two, 1, control, sizeof(control));
	// CMSG_FIRSTHDR works from msg_control and msg_controllen, so the header must be complete
	// before this call.
	cmsghdr* cm = CMSG_FIRSTHDR(&with_control);
	cm->cmsg_level = SOL_SOCKET;
	cm->cmsg_type = SCM_RIGHTS;
	// CMSG_LEN leaves out the trailing padding that CMSG_SPACE counts: 20 against 24 bytes on a
	// 64-bit system. The event is expected to hold the whole buffer, padding included.
	cm->cmsg_len = CMSG_LEN(sizeof(int));
	const int passed = 11;
	memcpy(CMSG_DATA(cm), &passed, sizeof(passed));
	const Blob control_bytes(control, control + sizeof(control));

	const Blob to_dns = tuple4(kNone4, 5000, kDns4, 53);
	const Blob from_dns = tuple4(kDns4, 53, kNone4, 5000);
	const Blob unix_in = tuple_unix(unix_client.get(), unix_server.get(), "/run/client.sock");
	// A result of 40 with two 30-byte buffers must give the whole of the first and 10 bytes of the
	// second. A failed sendmsg has no such limit and stores the 60 bytes offered.
	const MsgCall calls[] = {
		{"sendmsg with a name: both buffers, the total, the destination", PPME_SENDMSG_X, {6, addr(&named), 0}, 60,
		 {s64p(60), cat({a, b}), s64p(6), u32p(60), to_dns}},
		{"a failed sendmsg records the message offered, no tuple", PPME_SENDMSG_X, {6, addr(&named), 0}, -EPIPE,
		 {s64p(-EPIPE), cat({a, b}), s64p(6), u32p(60), kEmpty}},
		{"sendmsg with an unreadable vector: empty data, size 0", PPME_SENDMSG_X, {6, addr(&unreadable_vector), 0},
		 -EFAULT, {s64p(-EFAULT), kEmpty, s64p(6), u32p(0), kEmpty}},
		{"sendmsg with an unreadable header: empty data, size and tuple", PPME_SENDMSG_X,
		 {6, addr(short_header), 0}, 60, {s64p(60), kEmpty, s64p(6), kEmpty, kEmpty}},
		{"recvmsg with a name: up to the result, the sender", PPME_RECVMSG_X, {6, addr(&named), 0}, 40,
		 {s64p(40), u32p(40), cat({a, prefix(b, 10)}), from_dns, kEmpty, s64p(6)}},
		{"recvmsg returning 0: no data, the tuple", PPME_RECVMSG_X, {6, addr(&named), 0}, 0,
		 {s64p(0), u32p(0), kEmpty, from_dns, kEmpty, s64p(6)}},
		{"recvmsg with a descriptor passed: the control block", PPME_RECVMSG_X, {5, addr(&with_control), 0}, 30,
		 {s64p(30), u32p(30), a, unix_in, control_bytes, s64p(5)}},
		{"a failed recvmsg: size 0 and nothing else, the header not read", PPME_RECVMSG_X,
		 {6, addr(page.unreadable()), 0}, -EAGAIN, {s64p(-EAGAIN), u32p(0), kEmpty, kEmpty, kEmpty, s64p(6)}},
		{"recvmsg with an unreadable header is dropped", PPME_RECVMSG_X, {6, addr(short_header), 0}, 40, {},
		 Drop::fault},
		{"recvmsg with an unreadable vector is dropped", PPME_RECVMSG_X, {6, addr(&unreadable_vector), 0}, 40, {},
		 Drop::fault},
	};
	check(calls);

	// More than 255 entries drop the event as too large to record.
	for (u32 event : {u32(PPME_SENDMSG_X), u32(PPME_RECVMSG_X)}) {
		// Done without check(), whose drops are page faults only; this one has to show up in the
		// buffer drop counter.
		const ring_info before = tc->info(0);
		const uint64_t args[6] = {6, addr(&too_long)};
		const pt_regs regs = sim::syscall_exit_regs(0, args, 256);
		probe_record rec = syscall_record(regs);
		EXPECT_EQ(record_event_consumer(tc->c, event, 0, ++ts, &rec, SYS_EXIT), 0) << event;
		EXPECT_EQ(tc->info(0).drops_buffer - before.drops_buffer, 1u) << event;
	}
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

// The result of the call, not the count passed in, sets how many messages are reported: 2 of 3
// sent gives two events. A failed call gives a single event with the error, size 0 and nothing
// else. In the events of a successful call the first parameter is the message's own length.
TEST_F(MmsgEvents, OneEventPerMessageOrOneForAFailedCall)
{
	// Lengths 3, 4 and 5 differ, so an event that took its length or data from the wrong entry is
	// noticed.
	const Blob one = ovrix_test::text("one"), two = ovrix_test::text("four"), three = ovrix_test::text("three");
	Blob b1 = one, b2 = two, b3 = three;
	iovec v1[] = {{b1.data(), b1.size()}}, v2[] = {{b2.data(), b2.size()}}, v3[] = {{b3.data(), b3.size()}};
	sockaddr_storage dns = in4(kDns4, 53), mdns = in4(kMdns4, 5353);
	// Plain counting bytes, not a well-formed control message: the block is expected back
	// unparsed.
	alignas(cmsghdr) uint8_t control[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
	// The second message has no name, the third a control block.
	mmsghdr msgs[3] = {};
	msgs[0].msg_hdr = message(&dns, sizeof(sockaddr_in), v1, 1);
	// The kernel fills msg_len with the bytes moved for that message; the test plays that part
	// here. It becomes both the result and the size in the event.
	msgs[0].msg_len = 3;
	msgs[1].msg_hdr = message(nullptr, 0, v2, 1);
	msgs[1].msg_len = 4;
	msgs[2].msg_hdr = message(&mdns, sizeof(sockaddr_in), v3, 1, control, sizeof(control));
	msgs[2].msg_len = 5;
	const Blob control_bytes(control, control + sizeof(control));
	GuardedPage page;

	// The state of the ring during the call: with room, without a free byte, or with a CPU marked
	// as having no ring.
	enum class Ring { open, full, missing };
	struct Case {
		const char* what;
		int32_t nr;
		uint64_t msgs;
		int64_t ret;
		Ring ring;
		// Unreadable entries differ by direction. sendmmsg still writes an event for each, with
		// the call's result (2) in place of the message length and size 0; recvmmsg drops each one
		// as a page fault. A message without a name has no tuple on this unconnected socket.
		std::vector<std::vector<Blob>> events; // Ring::open: what each event holds
		uint64_t lost;                          // else: the events lost, one per message
	} const cases[] = {
		{"sendmmsg of 3 messages", NR_SENDMMSG, addr(msgs), 3, Ring::open,
		 {{s64p(3), s64p(6), u32p(3), one, tuple4(kNone4, 5000, kDns4, 53)},
		  {s64p(4), s64p(6), u32p(4), two, kEmpty},
		  {s64p(5), s64p(6), u32p(5), three, tuple4(kNone4, 5000, kMdns4, 5353)}},
		 0},
		{"sendmmsg that sent 2 of 3", NR_SENDMMSG, addr(msgs), 2, Ring::open,
		 {{s64p(3), s64p(6), u32p(3), one, tuple4(kNone4, 5000, kDns4, 53)},
		  {s64p(4), s64p(6), u32p(4), two, kEmpty}},
		 0},
		{"a failed sendmmsg", NR_SENDMMSG, addr(msgs), -EAGAIN, Ring::open,
		 {{s64p(-EAGAIN), s64p(6), u32p(0), kEmpty, kEmpty}}, 0},
		{"sendmmsg with unreadable entries: empty messages", NR_SENDMMSG, addr(page.unreadable()), 2, Ring::open,
		 {{s64p(2), s64p(6), u32p(0), kEmpty, kEmpty}, {s64p(2), s64p(6), u32p(0), kEmpty, kEmpty}}, 0},
		{"recvmmsg of 3 messages", NR_RECVMMSG, addr(msgs), 3, Ring::open,
		 {{s64p(3), s64p(6), u32p(3), one, tuple4(kDns4, 53, kNone4, 5000), kEmpty},
		  {s64p(4), s64p(6), u32p(4), two, kEmpty, kEmpty},
		  {s64p(5), s64p(6), u32p(5), three, tuple4(kMdns4, 5353, kNone4, 5000), control_bytes}},
		 0},
		{"a failed recvmmsg", NR_RECVMMSG, addr(msgs), -EAGAIN, Ring::open,
		 {{s64p(-EAGAIN), s64p(6), u32p(0), kEmpty, kEmpty, kEmpty}}, 0},
		{"recvmmsg of 3 into a full ring", NR_RECVMMSG, addr(msgs), 3, Ring::full, {}, 3},
		{"sendmmsg of 3 into a full ring", NR_SENDMMSG, addr(msgs), 3, Ring::full, {}, 3},
		{"recvmmsg of 3 while a CPU lacks its ring", NR_RECVMMSG, addr(msgs), 3, Ring::missing, {}, 3},
		{"sendmmsg of 2 while a CPU lacks its ring", NR_SENDMMSG, addr(msgs), 2, Ring::missing, {}, 2},
		{"recvmmsg with unreadable entries: each dropped", NR_RECVMMSG, addr(page.unreadable()), 3, Ring::open, {}, 3},
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(k.what);
		const ring_info before = tc->info(0);
		cpu_ring* ring = tc->ring(0);
		// The ring counts as full when the head is one byte behind the tail, so this leaves no
		// space without writing a single event.
		if (k.ring == Ring::full)
			tc->ring(0)->info->tail = (ring->head + 1) % tc->D;
		// Set anew for each case, so the -1 also clears the mark a previous case left.
		tc->c->missing_ring_cpu = k.ring == Ring::missing ? 3 : -1;

		const uint64_t args[6] = {6, k.msgs, 3};
		pt_regs regs = sim::syscall_exit_regs(k.nr, args, k.ret);
		// Goes through the probe itself, as the split into one event per message is what is under
		// test, and the probe is given the result separately from the registers.
		syscall_exit_probe(nullptr, &regs, long(k.ret));

		// Taken before the tail is restored and the ring is read, so the differences below cover
		// the call alone.
		const ring_info after = tc->info(0);
		// Back to an empty ring. Without this the reader would take the stale bytes between tail
		// and head for events, and the next case would start with a full ring.
		if (k.ring == Ring::full)
			tc->ring(0)->info->tail = ring->head;
		auto events = tc->read(0);
		const uint64_t seen = after.events_seen - before.events_seen;
		switch (k.ring) {
		case Ring::open: {
			const uint16_t type = k.nr == NR_SENDMMSG ? PPME_SENDMMSG_X : PPME_RECVMMSG_X;
			// This ASSERT stands in the test body, so a wrong number of events ends the whole test
			// and not just the case; the loop below relies on equal sizes.
			ASSERT_EQ(events.size(), k.events.size());
			for (size_t i = 0; i < events.size(); ++i) {
				EXPECT_EQ(events[i].type, type) << i;
				EXPECT_EQ(events[i].params, k.events[i]) << i;
			}
			// A dropped message is counted as seen too: three unreadable entries of recvmmsg give
			// 3 seen, 3 page-fault drops and no event.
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
			// The messages are lost but the ring is not empty: 3 messages leave 3 notices, which
			// is why lost is compared with the number of events read.
			ASSERT_EQ(events.size(), k.lost);
			for (const auto& e : events)
				EXPECT_EQ(e.type, PPME_CPU_HOTPLUG_E);
			break;
		}
		expect_no_reference_held();
	}
}

} // namespace
