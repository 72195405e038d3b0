// Exit fillers of the data transfer calls, the polls and the process_vm
// copies, and the I/O vector and poll list routines under them, checked
// by the filler checker: each row is a call (its arguments,
// the user memory they point at and the return value) and either the
// parameters the consumer must read or the counter that must count its
// drop. The model checks every push's name and kind on the way.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "encoding/iovec.h"
#include "event_bytes.h"
#include "ovrix/event_ids.h"
#include "schema/vocabularies.h"
#include "socket_fixture.h"
#include "user_memory.h"

namespace {

using ovrix_test::Blob;
using ovrix_test::s64p;
using ovrix_test::u64p;
using ovrix_test::u32p;
using ovrix_test::u16p;
using ovrix_test::kEmpty;
using ovrix_test::cat;
using ovrix_test::le;
using ovrix_test::Call;
using ovrix_test::Drop;
using ovrix_test::pattern;
using ovrix_test::prefix;


uint64_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

class IoFillers : public ovrix_test::RecordedCalls {
protected:
	// A socket at `fd` talking to the DNS port: with the dynamic snap length
	// on, its payloads keep 512 bytes instead of the consumer's 80.
	void dns_socket_at(int fd)
	{
		tc->c->dynamic_snaplen = true;
		struct socket s;
		s.local_port = 40000;
		s.remote_port = 53;
		s.has_sk = true;
		install(fd, s);
	}
};

TEST_F(IoFillers, ReadAndWritePayloads)
{
	const Blob hello = ovrix_test::text("hello");
	const Blob big = pattern(1000, 1);
	const Blob fifty = pattern(50, 2);
	GuardedPage page;
	// 40 readable bytes, then the unreadable page.
	const uint8_t* edge = page.at_end(big.data(), 40);
	// The data's length follows the result when the call succeeded and the size asked when a write
	// failed: 20 for the short write, 50 for the EPIPE one, both under the snap length of 80. A
	// failed read keeps no data. Descriptors and sizes take the low 32 bits, so 0x100000010 is
	// 0x10. An unreadable buffer costs the data, not the event.
	const Call calls[] = {
		{"read of 5 bytes", PPME_READ_X, {3, addr(hello.data()), 100}, 5, {s64p(5), hello, s64p(3), u32p(100)}},
		{"read at end of file: no data", PPME_READ_X, {3, addr(hello.data()), 100}, 0,
		 {s64p(0), kEmpty, s64p(3), u32p(100)}},
		{"read failing with EAGAIN: no data, the size asked", PPME_READ_X, {3, addr(hello.data()), 4096}, -EAGAIN,
		 {s64p(-EAGAIN), kEmpty, s64p(3), u32p(4096)}},
		{"read of 1000 bytes keeps the snap length", PPME_READ_X, {4, addr(big.data()), 1000}, 1000,
		 {s64p(1000), prefix(big, 80), s64p(4), u32p(1000)}},
		{"read: no more than the result, though the buffer runs on", PPME_READ_X, {4, addr(edge), 1000}, 40,
		 {s64p(40), prefix(big, 40), s64p(4), u32p(1000)}},
		{"read into an unreadable buffer: empty data, still recorded", PPME_READ_X,
		 {4, addr(page.unreadable()), 64}, 64, {s64p(64), kEmpty, s64p(4), u32p(64)}},
		{"read: an int descriptor and a 32-bit size", PPME_READ_X, {0xffffffff00000005, addr(hello.data()), 0x100000010},
		 5, {s64p(5), hello, s64p(5), u32p(0x10)}},
		{"pread64 at 4096", PPME_PREAD_X, {3, addr(hello.data()), 5, 4096}, 5,
		 {s64p(5), hello, s64p(3), u32p(5), u64p(4096)}},
		{"write of 1000 bytes: 80 kept, the size whole", PPME_WRITE_X, {1, addr(big.data()), 1000}, 1000,
		 {s64p(1000), prefix(big, 80), s64p(1), u32p(1000)}},
		{"write failing with EPIPE records the bytes offered", PPME_WRITE_X, {1, addr(fifty.data()), 50}, -EPIPE,
		 {s64p(-EPIPE), fifty, s64p(1), u32p(50)}},
		{"a short write records what was written", PPME_WRITE_X, {1, addr(fifty.data()), 50}, 20,
		 {s64p(20), prefix(fifty, 20), s64p(1), u32p(50)}},
		{"pwrite64 at 7", PPME_PWRITE_X, {1, addr(hello.data()), 5, 7}, 5,
		 {s64p(5), hello, s64p(1), u32p(5), u64p(7)}},
	};
	check(calls);
}

TEST_F(IoFillers, PayloadSnapLengthFollowsTheDescriptor)
{
	const Blob big = pattern(1000, 3);
	dns_socket_at(6);
	const Call calls[] = {
		{"read from the DNS socket at 6 keeps 512", PPME_READ_X, {6, addr(big.data()), 1000}, 1000,
		 {s64p(1000), prefix(big, 512), s64p(6), u32p(1000)}},
		{"write to descriptor 5, no socket, keeps 80", PPME_WRITE_X, {5, addr(big.data()), 1000}, 1000,
		 {s64p(1000), prefix(big, 80), s64p(5), u32p(1000)}},
	};
	check(calls);
}

TEST_F(IoFillers, ReadVectors)
{
	const Blob a = pattern(100, 10), b = pattern(100, 20), c = pattern(100, 30);
	const user_iovec three[] = {{addr(a.data()), 100}, {addr(b.data()), 100}, {addr(c.data()), 100}};
	const user_iovec gap[] = {{addr(a.data()), 30}, {addr(b.data()), 0}, {addr(c.data()), 30}};
	// Each entry ends at the unreadable page: exactly what the caller declared is readable.
	GuardedPage vec_page, data_page;
	// Only 40 of the 100 bytes that the second entry of `edge` declares are readable. The result
	// of 60 allows 20 + 40, so a gather that went by the declared length would fault.
	const uint8_t* last = data_page.at_end(c.data(), 40);
	const user_iovec edge[] = {{addr(a.data()), 20}, {addr(last), 100}};
	const uint8_t* edge_vec = vec_page.at_end(edge, sizeof(edge));
	// The result of 20 needs both entries, so the gather reaches the unreadable one after 10
	// bytes; readv then drops the event rather than keep half of the data.
	const user_iovec unreadable_buffer[] = {{addr(a.data()), 10}, {addr(data_page.unreadable()), 10}};
	// Lengths whose 64-bit sum wraps to 10: the size is the result, not 10.
	const user_iovec wrapping[] = {{addr(a.data()), 1ull << 63}, {addr(b.data()), 1ull << 63}, {addr(c.data()), 10}};
	// The entries all point at the first byte of `a`, so the expected data is that byte repeated.
	// They take 16 bytes each from the same page as the data: 255 leave 4095 - 4080 = 15, and 256
	// fill the page.
	std::vector<user_iovec> many(256, user_iovec{addr(a.data()), 1});
	// This runs before snaplen is raised, as check() works with the setting of the moment.
	check(Call{"the snap length cuts the gathered data", PPME_READV_X, {3, addr(three), 3}, 150,
		     {s64p(150), u32p(150), prefix(a, 80), s64p(3)}});
	// The rows below show the data before the cut.
	tc->c->snaplen = 4096;
	// The size recorded for readv is the result, or 0 on failure, not the sum of the vector. An
	// empty parameter list goes with a Drop: no event, and that counter. 2^60 entries of 16 bytes
	// make 2^64, which wraps to 0, so the count itself has to be compared with the limit.
	const Call calls[] = {
		{"readv of 3 x 100 that returned 150", PPME_READV_X, {3, addr(three), 3}, 150,
		 {s64p(150), u32p(150), cat({a, prefix(b, 50)}), s64p(3)}},
		{"readv that returned 0", PPME_READV_X, {3, addr(three), 3}, 0, {s64p(0), u32p(0), kEmpty, s64p(3)}},
		{"readv that failed", PPME_READV_X, {3, addr(three), 3}, -EFAULT, {s64p(-EFAULT), u32p(0), kEmpty, s64p(3)}},
		{"a 0-length entry does not stop the data", PPME_READV_X, {3, addr(gap), 3}, 60,
		 {s64p(60), u32p(60), cat({prefix(a, 30), prefix(c, 30)}), s64p(3)}},
		{"a vector and a buffer that end at unreadable memory", PPME_READV_X, {3, addr(edge_vec), 2}, 60,
		 {s64p(60), u32p(60), cat({prefix(a, 20), prefix(c, 40)}), s64p(3)}},
		{"lengths whose sum passes 2^64", PPME_READV_X, {3, addr(wrapping), 3}, 50,
		 {s64p(50), u32p(50), prefix(a, 50), s64p(3)}},
		{"preadv at 512", PPME_PREADV_X, {3, addr(three), 1, 512}, 100,
		 {s64p(100), u32p(100), a, s64p(3), u64p(512)}},
		{"255 entries of one byte: the vector leaves 15 bytes of data", PPME_READV_X, {3, addr(many.data()), 255},
		 255, {s64p(255), u32p(255), Blob(15, a[0]), s64p(3)}},
		{"256 entries are dropped as too many", PPME_READV_X, {3, addr(many.data()), 256}, 256, {}, Drop::buffer},
		{"2^60 entries: compared before any product", PPME_READV_X, {3, addr(many.data()), 1ull << 60}, 256, {},
		 Drop::buffer},
		{"an unreadable vector drops the event", PPME_READV_X, {3, addr(vec_page.unreadable()), 2}, 20, {},
		 Drop::fault},
		{"the vector past what is readable: one entry more than the page holds", PPME_READV_X,
		 {3, addr(edge_vec), 3}, 20, {}, Drop::fault},
		{"an unreadable buffer drops the event", PPME_READV_X, {3, addr(unreadable_buffer), 2}, 20, {},
		 Drop::fault},
	};
	check(calls);
}

TEST_F(IoFillers, WriteVectors)
{
	const Blob a = pattern(3000, 40), b = pattern(3000, 50);
	const user_iovec two[] = {{addr(a.data()), 3000}, {addr(b.data()), 3000}};
	GuardedPage page;
	// The first buffer is readable, but none of it is kept once the second faults; the lengths 10
	// + 10 still give the size 20.
	const user_iovec unreadable_buffer[] = {{addr(a.data()), 10}, {addr(page.unreadable()), 10}};
	// 2^63 + 2^63 + 5 would wrap to 5 in 64 bits. The sum stops at its largest value instead,
	// which the 32-bit size shows as 0xffffffff.
	const user_iovec wrapping[] = {{addr(a.data()), 1ull << 63}, {addr(b.data()), 1ull << 63}, {addr(a.data()), 5}};
	std::vector<user_iovec> many(256, user_iovec{addr(a.data()), 1});
	// A write's size is the sum of the vector's lengths, so a failed call still shows 6000. Unlike
	// readv, an unreadable vector or buffer does not drop the event here; too many entries still
	// do.
	const Call at_default_snaplen[] = {
		{"writev of 2 x 3000: 80 bytes kept, size 6000", PPME_WRITEV_X, {1, addr(two), 2}, 6000,
		 {s64p(6000), prefix(a, 80), s64p(1), u32p(6000)}},
		{"a failed writev still records what was offered", PPME_WRITEV_X, {1, addr(two), 2}, -EPIPE,
		 {s64p(-EPIPE), prefix(a, 80), s64p(1), u32p(6000)}},
		{"pwritev at 64", PPME_PWRITEV_X, {1, addr(two), 1, 64}, 3000,
		 {s64p(3000), prefix(a, 80), s64p(1), u32p(3000), u64p(64)}},
		{"an unreadable vector: empty data, size 0, still recorded", PPME_WRITEV_X,
		 {1, addr(page.unreadable()), 2}, -EFAULT, {s64p(-EFAULT), kEmpty, s64p(1), u32p(0)}},
		{"an unreadable buffer: empty data, the size of the vector", PPME_WRITEV_X, {1, addr(unreadable_buffer), 2},
		 -EFAULT, {s64p(-EFAULT), kEmpty, s64p(1), u32p(20)}},
		{"a total past 2^64 stays at the largest", PPME_WRITEV_X, {1, addr(wrapping), 3}, -EINVAL,
		 {s64p(-EINVAL), prefix(a, 80), s64p(1), u32p(0xffffffff)}},
		{"256 entries are dropped as too many", PPME_WRITEV_X, {1, addr(many.data()), 256}, 256, {}, Drop::buffer},
	};
	check(at_default_snaplen);

	// Changed only after the first check has run. The page now sets the limit: 4095 less two
	// 16-byte entries is 4063, so 3000 bytes come from the first buffer and 1063 from the second.
	tc->c->snaplen = 5000;
	const Call at_5000[] = {
		{"writev of 2 x 3000 gathers 4095 - 32 bytes", PPME_WRITEV_X, {1, addr(two), 2}, 6000,
		 {s64p(6000), cat({a, prefix(b, 4095 - 32 - 3000)}), s64p(1), u32p(6000)}},
	};
	check(at_5000);

	tc->c->snaplen = 0;
	const Call at_0[] = {
		{"a snaplen of 0 records the size and no data", PPME_WRITEV_X, {1, addr(two), 2}, 6000,
		 {s64p(6000), kEmpty, s64p(1), u32p(6000)}},
	};
	check(at_0);
}

TEST_F(IoFillers, GatheredDataEndsBeforeThePageEnds)
{
	// With a snap length above the page, the page bounds the data: the
	// vector's 16 bytes and the data end before its last byte.
	const Blob a = pattern(5000, 60);
	// One entry takes 16 bytes, which leaves 4079 for data. That is below both the buffer's 5000
	// and the snap length, so the page is the one limit at work.
	const user_iovec one[] = {{addr(a.data()), 5000}};
	tc->c->snaplen = 16000;
	check(Call{"writev of 5000 bytes", PPME_WRITEV_X, {1, addr(one), 1}, 5000,
		     {s64p(5000), prefix(a, 4095 - 16), s64p(1), u32p(5000)}});
	check(Call{"readv of 5000 bytes", PPME_READV_X, {3, addr(one), 1}, 5000,
		     {s64p(5000), u32p(5000), prefix(a, 4095 - 16), s64p(3)}});
}

TEST_F(IoFillers, ProcessVmCopies)
{
	const Blob big = pattern(600, 70);
	const user_iovec local[] = {{addr(big.data()), 600}};
	GuardedPage page;
	// The pid 6 is also a descriptor of the caller's: a DNS socket, whose
	// 512 bytes must not apply to another process's memory.
	dns_socket_at(6);
	// The first argument is a pid, read as a signed 32-bit value: 0xffffffff is -1. The data comes
	// from the local vector; the remote vector's arguments are 0 here and the calls are recorded
	// all the same. The result bounds the data in both directions, so 0 or an error leaves it
	// empty. `local` holds one entry: the last row is refused by its count alone.
	const Call calls[] = {
		{"process_vm_readv of 600 bytes from pid 6: the consumer's 80", PPME_PROCESS_VM_READV_X,
		 {6, addr(local), 1, 0, 0, 0}, 600, {s64p(600), s64p(6), prefix(big, 80)}},
		{"process_vm_writev of 40 bytes", PPME_PROCESS_VM_WRITEV_X, {6, addr(local), 1}, 40,
		 {s64p(40), s64p(6), prefix(big, 40)}},
		{"process_vm_readv that failed: empty data", PPME_PROCESS_VM_READV_X, {0xffffffff, addr(local), 1}, -ESRCH,
		 {s64p(-ESRCH), s64p(-1), kEmpty}},
		{"process_vm_writev that copied nothing", PPME_PROCESS_VM_WRITEV_X, {6, addr(local), 1}, 0,
		 {s64p(0), s64p(6), kEmpty}},
		{"an unreadable local vector drops the event", PPME_PROCESS_VM_READV_X, {6, addr(page.unreadable()), 1},
		 600, {}, Drop::fault},
		{"256 local entries are dropped as too many", PPME_PROCESS_VM_WRITEV_X, {6, addr(local), 256}, 600, {},
		 Drop::buffer},
	};
	check(calls);
}

TEST_F(IoFillers, CopiesBetweenDescriptors)
{
	const uint64_t offset = 8192;
	GuardedPage page;
	// sendfile's offset is read through its pointer, and a null or unreadable one gives 0 without
	// dropping the event. copy_file_range's offsets are not followed, so 0x7000 need not be a
	// valid address. It takes the input side first but records the output side first: arguments 3,
	// offset, 4, 0x7000 become 4, 0x7000, 3, offset.
	const Call calls[] = {
		{"sendfile with an offset: as the call left it", PPME_SENDFILE_X, {1, 3, addr(&offset), 4096}, 4096,
		 {s64p(4096), u64p(8192), s64p(1), s64p(3), u64p(4096)}},
		{"sendfile without an offset", PPME_SENDFILE_X, {1, 3, 0, 4096}, 100,
		 {s64p(100), u64p(0), s64p(1), s64p(3), u64p(4096)}},
		{"sendfile with an unreadable offset", PPME_SENDFILE_X, {0xffffffff, 3, addr(page.unreadable()), 10},
		 -EBADF, {s64p(-EBADF), u64p(0), s64p(-1), s64p(3), u64p(10)}},
		{"splice with flags 0x1f keeps 0xf", PPME_SPLICE_X, {3, 0, 4, 0, 65536, 0x1f}, 65536,
		 {s64p(65536), s64p(3), s64p(4), u64p(65536), u32p(0xf)}},
		{"splice with SPLICE_F_MOVE failing", PPME_SPLICE_X, {3, 0, 0xfffffff7, 0, 10, 0x1}, -EBADF,
		 {s64p(-EBADF), s64p(3), s64p(-9), u64p(10), u32p(0x1)}},
		{"copy_file_range: the offset pointers as numbers", PPME_COPY_FILE_RANGE_X,
		 {3, addr(&offset), 4, 0x7000, 100, 0}, 100,
		 {s64p(100), s64p(4), u64p(0x7000), s64p(3), u64p(addr(&offset)), u64p(100)}},
		{"copy_file_range without offsets", PPME_COPY_FILE_RANGE_X, {3, 0, 4, 0, 1ull << 40, 0}, -EXDEV,
		 {s64p(-EXDEV), s64p(4), u64p(0), s64p(3), u64p(0), u64p(1ull << 40)}},
	};
	check(calls);
}

// A kernel poll record, as the caller's array holds it.
struct PollFd {
	// The layout has to match the kernel's record, 4 + 2 + 2 = 8 bytes without padding, since the
	// fillers are handed the array as raw memory.
	int32_t fd;
	int16_t events;
	int16_t revents;
};

Blob fdlist(std::initializer_list<std::pair<int64_t, uint16_t>> entries)
{
	// A list is a 16-bit count, then 10 bytes an entry: the descriptor widened to 64 bits and 16
	// bits of flags.
	Blob out = u16p(uint16_t(entries.size()));
	for (const auto& [fd, flags] : entries)
		out = cat({out, s64p(fd), u16p(flags)});
	return out;
}

TEST_F(IoFillers, PolledDescriptors)
{
	const PollFd two[] = {{3, 1, 1}, {-1, 1, 0}};
	// Kernel 0x2001 (input and peer hang-up) and every bit with a schema name.
	const PollFd bits[] = {{4, 0, 0x2001}, {5, 0, int16_t(0x23ff)}, {6, 0, int16_t(0xdc00)}};
	GuardedPage page;
	const uint8_t* edge = page.at_end(two, sizeof(two));
	// One descriptor costs 8 bytes as read and 10 as written. 227 x 18 = 4086 fits in a 4096-byte
	// page and 228 x 18 = 4104 does not, so the array has just one record too many.
	std::vector<PollFd> many(228, PollFd{7, 1, 1});
	const Blob many_227 = [&] {
		Blob out = u16p(227);
		for (int i = 0; i < 227; ++i)
			out = cat({out, s64p(7), u16p(1)});
		return out;
	}();
	const Blob no_entries = u16p(0);
	// The flags come from revents and are renumbered: the two bits of 0x2001 become 0x1 and 0x8,
	// hence 0x9; the 11 bits of 0x23ff fill 0x7ff; 0xdc00 holds the other five of the 16, which
	// have no schema name, so it gives 0. The count 0xe38e38e38e38e38f times 18 is 16 x 2^64 + 14
	// and would wrap to a harmless-looking 14, so the count must be bounded before the product.
	const Call calls[] = {
		{"poll of 3 (POLLIN) and -1", PPME_POLL_X, {addr(two), 2, 1000}, 1,
		 {s64p(1), fdlist({{3, 0x1}, {-1, 0}}), s64p(1000)}},
		{"poll's returned bits in the schema's numbering", PPME_POLL_X, {addr(bits), 3, 0}, 2,
		 {s64p(2), fdlist({{4, 0x9}, {5, 0x7ff}, {6, 0}}), s64p(0)}},
		{"poll of records that end at unreadable memory", PPME_POLL_X, {addr(edge), 2, 0}, 1,
		 {s64p(1), fdlist({{3, 0x1}, {-1, 0}}), s64p(0)}},
		{"poll of no descriptors", PPME_POLL_X, {0, 0, 5}, 0, {s64p(0), no_entries, s64p(5)}},
		{"poll's int timeout -1, the register's upper half clear", PPME_POLL_X, {addr(two), 0, 0xffffffff}, 0,
		 {s64p(0), no_entries, s64p(-1)}},
		{"poll of unreadable records: a list of none", PPME_POLL_X, {addr(page.unreadable()), 2, 0}, -EFAULT,
		 {s64p(-EFAULT), no_entries, s64p(0)}},
		{"poll of 227 descriptors, the most that fit", PPME_POLL_X, {addr(many.data()), 227, 0}, 227,
		 {s64p(227), many_227, s64p(0)}},
		{"poll of 228 descriptors is dropped", PPME_POLL_X, {addr(many.data()), 228, 0}, 228, {}, Drop::buffer},
		{"a count whose 18-fold product wraps is dropped", PPME_POLL_X, {addr(many.data()), 0xe38e38e38e38e38f, 0},
		 1, {}, Drop::buffer},
	};
	check(calls);
}

TEST_F(IoFillers, PpollTimeoutAndMask)
{
	const PollFd one[] = {{3, 1, 1}};
	const struct {
		// Two 64-bit fields, as in the kernel's timespec. half_second is 1 x 1000000000 +
		// 500000000 = 1500000000 ns, the 1.5 s of its row.
		int64_t sec, nsec;
	} half_second{1, 500000000}, zero{0, 0};
	const uint64_t mask = 0xffffffff00000102; // SIGHUP and SIGQUIT, and signals past 32
	GuardedPage page;
	const Blob list = fdlist({{3, 0x1}});
	// A null timeout gives an empty parameter, so a consumer can tell waiting without limit from
	// returning at once. An unreadable timeout gives 0, the same as a zero one, and a null or
	// unreadable mask gives 0 too; neither drops the event. The mask keeps its low 32 bits, 0x102.
	// In the last row the array holds one record, so the count of 228 decides alone.
	const Call calls[] = {
		{"ppoll with 1.5 s and a mask", PPME_PPOLL_X, {addr(one), 1, addr(&half_second), addr(&mask), 8}, 1,
		 {s64p(1), list, s64p(1500000000), u32p(0x102)}},
		{"ppoll with a zero timeout: return at once", PPME_PPOLL_X, {addr(one), 1, addr(&zero), 0, 8}, 0,
		 {s64p(0), list, s64p(0), u32p(0)}},
		{"ppoll without a timeout: none, which is not 0", PPME_PPOLL_X, {addr(one), 1, 0, 0, 8}, 1,
		 {s64p(1), list, kEmpty, u32p(0)}},
		{"ppoll with an unreadable timeout and mask", PPME_PPOLL_X,
		 {addr(one), 1, addr(page.unreadable()), addr(page.unreadable()), 8}, -EFAULT,
		 {s64p(-EFAULT), list, s64p(0), u32p(0)}},
		{"ppoll of 228 descriptors is dropped", PPME_PPOLL_X, {addr(one), 228, 0, 0, 8}, 1, {}, Drop::buffer},
	};
	check(calls);
}

} // namespace
