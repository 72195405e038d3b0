// The snap length policy: the consumer's snaplen, raised by port ranges,
// the statsd and DNS ports and by protocols recognised from the first bytes.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "capture/records.h"
#include "encoding/snaplen.h"
#include "ovrix/event_ids.h"
#include "platform/sim/sim.h"
#include "user_memory.h"

namespace {

// Each test starts on a freshly booted simulated kernel with one current task, and with a context
// that names descriptor 5 and a consumer with dynamic_snaplen on. A test puts a socket on a
// descriptor with socket_at, changes the consumer or the context, and reads the limit through
// snaplen_of. The 80 expected where nothing raises it is the snaplen left by
// reset_consumer_settings.
class SnaplenTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot();
		// After a fatal failure in SetUp gtest skips the test body, so no limit is computed
		// without the lookahead set up.
		ASSERT_EQ(dpi_lookahead_init(), 0);
		task = sim::new_task(700, 700, "client");
		sim::set_current(task);
		memset(&owner, 0, sizeof(owner));
		// Has to follow the memset, which would otherwise wipe the settings stored here.
		reset_consumer_settings(&owner);
		owner.dynamic_snaplen = true;
		ctx = filler_context{};
		ctx.consumer = &owner;
		ctx.event_type = PPME_WRITE_X;
		ctx.fd = 5;
	}
	void TearDown() override { sim::set_current(nullptr); }

	void socket_at(int fd, int family, uint16_t local, uint16_t remote, bool has_sk = true)
	{
		struct socket s;
		s.family = family;
		s.local_port = local;
		s.remote_port = remote;
		s.has_sk = has_sk;
		sock = sim::install_socket(task, fd, s);
	}

	u32 snaplen_of(const std::string& payload)
	{
		return compute_snaplen(&ctx, reinterpret_cast<const u8*>(payload.data()), u32(payload.size()));
	}

	task_struct* task = nullptr;
	consumer owner;
	filler_context ctx{};
	std::shared_ptr<struct socket> sock;
};

struct Case {
	const char* what;
	uint16_t local, remote;
	std::string payload;
	u32 expected;
};

TEST_F(SnaplenTest, PortsAndFirstBytesRaiseTheLimit)
{
	const std::string http_get = "GET / HTTP/1.1\r\n";
	// Payloads with inner NULs hand std::string their length, since a plain literal stops at the
	// first one: the DNS payload is 3 bytes long and its 512 comes from the port. Literals such as
	// "\x04" "abc" are split because a, b and c are hex digits and would join the escape.
	const Case cases[] = {
		{"HTTP request on 8080", 40000, 8080, http_get, 2000},
		{"HEAD request", 40000, 8080, "HEAD / HTTP/1.1\r\n", 2000},
		{"HTTP response", 8080, 40000, "HTTP/1.1 200 OK\r\n", 2000},
		{"HTTP and a space is no response", 8080, 40000, "HTTP 1.1 200 OK\r\n", 80},
		{"plain bytes", 40000, 9000, "hello, world, hello", 80},
		{"DNS", 40000, 53, "\x12\x34\x01\x00", 512},
		{"statsd port", 40000, 8125, "a.b:1|c", 2000},
		{"MongoDB port", 27017, 40000, "xx", 2000},
		{"MongoDB op code in the header", 40000, 9000, std::string("\0\0\0\0\0\0\0\0\0\0\0\0\xd4\x07\0\0", 16), 2000},
		{"MySQL packet", 40000, 3306, std::string("\x05\0\0\0\x03select", 11), 2000},
		{"MySQL port, no MySQL bytes, even with a method word", 40000, 3306, "GET /abcdef", 80},
		{"PostgreSQL startup", 40000, 5432, std::string("\0\0\0\x08\0\x03\0\0", 8), 2000},
		{"PostgreSQL query", 40000, 5432, std::string("Q\0\0\0\x0dselect", 11), 2000},
		{"PostgreSQL message of another kind", 40000, 5432, std::string("X\0\0\0\x04" "abc", 8), 80},
		{"PostgreSQL parse", 40000, 5432, std::string("P\0\0\0\x10" "ab", 7), 2000},
		{"four bytes are not inspected", 40000, 9000, "GET ", 80},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		socket_at(5, AF_INET, c.local, c.remote);
		EXPECT_EQ(snaplen_of(c.payload), c.expected);
		EXPECT_EQ(sock->references, 0) << "the socket is released";
	}
}

TEST_F(SnaplenTest, OffOrWithoutASocketTheSnaplenStands)
{
	// Port 53 and the HTTP request would each raise the limit, so an 80 shows that neither
	// counted.
	socket_at(5, AF_INET, 40000, 53);
	owner.dynamic_snaplen = false;
	EXPECT_EQ(snaplen_of("GET / HTTP/1.1\r\n"), 80u);
	owner.dynamic_snaplen = true;
	ctx.fd = -1;
	EXPECT_EQ(snaplen_of("GET / HTTP/1.1\r\n"), 80u);
	ctx.fd = 6;
	sim::install_file(task, 6);
	EXPECT_EQ(snaplen_of("GET / HTTP/1.1\r\n"), 80u) << "not a socket";
	ctx.fd = 7;
	socket_at(7, AF_INET, 40000, 53, false);
	EXPECT_EQ(snaplen_of("GET / HTTP/1.1\r\n"), 80u) << "no kernel state";
	EXPECT_EQ(sock->references, 0);
}

TEST_F(SnaplenTest, LevelsAreFloorsNotCaps)
{
	socket_at(5, AF_INET, 40000, 8080);
	// The HTTP request asks for 2000, and the consumer's larger 30000 stays.
	owner.snaplen = 30000;
	EXPECT_EQ(snaplen_of("GET / HTTP/1.1\r\n"), 30000u);
}

TEST_F(SnaplenTest, FullCaptureRange)
{
	owner.fullcapture_port_range_start = 0;
	owner.fullcapture_port_range_end = 0;
	socket_at(5, AF_INET, 22, 22);
	EXPECT_EQ(snaplen_of("ssh-bytes-here!!"), 80u) << "an end of 0 means no range";
	// The range is now 0 to 100, which holds port 22 and also the port 0 that stands for the Unix
	// socket below.
	owner.fullcapture_port_range_end = 100;
	EXPECT_EQ(snaplen_of("ssh-bytes-here!!"), 16000u);
	socket_at(5, AF_UNIX, 0, 0);
	EXPECT_EQ(snaplen_of("unix socket data"), 16000u) << "non-IP sockets count as port 0";
}

TEST_F(SnaplenTest, StatsdPortZeroCatchesSocketsWithoutARemotePort)
{
	owner.statsd_port = 0;
	socket_at(5, AF_UNIX, 0, 0);
	EXPECT_EQ(snaplen_of("some unix bytes!"), 2000u);
}

TEST_F(SnaplenTest, UnconnectedSocketTakesThePortFromTheCallersAddress)
{
	// With a remote port of 0 the policy turns to the address the caller passed.
	socket_at(5, AF_INET, 40000, 0);
	GuardedPage page;
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_port = htons(53);
	// Placed right before the unreadable page, so reading past the 16 bytes of the sockaddr_in
	// would fault.
	auto* user_sa = page.at_end(&sa, sizeof(sa));
	ctx.event_type = PPME_SENDTO_X;
	ctx.args[4] = uint64_t(uintptr_t(user_sa));
	EXPECT_EQ(snaplen_of("dns query bytes!"), 512u);

	// sendmsg: the address is the name of the message header.
	uint8_t msghdr[56] = {};
	// The name pointer is the first 8 bytes of a 64-bit msghdr; the port is found without the
	// other fields, which stay zero.
	uint64_t name = uint64_t(uintptr_t(user_sa));
	memcpy(msghdr, &name, 8);
	ctx.event_type = PPME_SENDMSG_X;
	ctx.args[1] = uint64_t(uintptr_t(msghdr));
	EXPECT_EQ(snaplen_of("dns query bytes!"), 512u);

	// An address that cannot be read leaves the remote port 0.
	ctx.event_type = PPME_SENDTO_X;
	ctx.args[4] = uint64_t(uintptr_t(page.unreadable()));
	EXPECT_EQ(snaplen_of("dns query bytes!"), 80u);
}

} // namespace
