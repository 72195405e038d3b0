// The consumer's decoder: parameters read back by the schema, as the
// module's own parameter writer encodes them, and bytes that do not fit
// their type turned into errors, never into crashes.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "consumer/decode.h"
#include "event_bytes.h"
#include "ovrix/event_ids.h"
#include "ring_fixture.h"

namespace {

using namespace ovrix;
using namespace ovrix_test;

// Checks the decoder by two routes. Tests on the ConsumerDecodeWriter fixture boot the simulated
// system, then use write_and_decode to send an event through the real writer and a ring before
// decoding it. The plain ConsumerDecode tests hand bytes built by hand to decode_value,
// decode_param or decode_event, which lets them feed wrong lengths, selectors and counts. Both
// routes take the expected fixed-width results from expected_fixed, computed apart from the
// decoder.
Blob frame(uint16_t type, const std::vector<Blob>& params, uint64_t ts = 1, int64_t tid = 7)
{
	return event_frame(type, params, ts, tid);
}

// Writes event `type` through the module's writer with parameter `index`
// set by `arg` and every other parameter empty, and decodes what the
// consumer side reads.
DecodedEvent write_and_decode(uint16_t type, uint32_t index, const Arg& arg)
{
	TestRing ring;
	// Sized from the schema row, so type must be a known event and index must be below its
	// nparams.
	std::vector<Arg> args(g_event_info[type].nparams, empty_param());
	args[index] = arg;
	WriteResult written = write_event(ring, type, args, 5, 9);
	// EXPECT rather than ASSERT, because gtest's fatal checks cannot be used in a function that
	// returns a value.
	EXPECT_TRUE(written.committed) << "filler result " << written.filler_result;

	std::optional<DecodedEvent> out;
	auto reader = ring.reader();
	// The callback overwrites out for each event drained, so with more than one event in the ring
	// the last would win.
	reader.drain([&](const EventView& ev) {
		out = decode_event(ev);
		// Keep the values, not views into the ring that goes away.
		for (Param& p : out->params)
			p.raw = {};
	});
	EXPECT_TRUE(out.has_value());
	return out.value_or(DecodedEvent{});
}

// One fixed-width type with its size in bytes. The dynamic-parameter test also builds these on the
// fly for variant types.
struct FixedCase {
	uint32_t type;
	unsigned width;
	bool is_signed;
};

// Width and signedness of every fixed-width type.
const FixedCase kFixed[] = {
	{PARAM_INT8, 1, true},     {PARAM_UINT8, 1, false},   {PARAM_SIGNAL, 1, false},  {PARAM_FLAGS8, 1, false},
	{PARAM_ENUM8, 1, false},   {PARAM_INT16, 2, true},    {PARAM_UINT16, 2, false},  {PARAM_SYSCALL_ID, 2, false},
	{PARAM_FLAGS16, 2, false}, {PARAM_ENUM16, 2, false},  {PARAM_INT32, 4, true},    {PARAM_UINT32, 4, false},
	{PARAM_FLAGS32, 4, false}, {PARAM_UID, 4, false},     {PARAM_GID, 4, false},     {PARAM_SIGSET, 4, false},
	{PARAM_MODE, 4, false},    {PARAM_ENUM32, 4, false},  {PARAM_INT64, 8, true},    {PARAM_UINT64, 8, false},
	{PARAM_ERRNO, 8, true},    {PARAM_FD, 8, true},       {PARAM_PID, 8, true},      {PARAM_RELTIME, 8, false},
	{PARAM_ABSTIME, 8, false},
};

// What a consumer must see for `v` written into a parameter of `c`: the low
// bits, sign-extended for signed types.
Value expected_fixed(const FixedCase& c, uint64_t v)
{
	// Width 8 is split off because shifting a 64-bit value by 64 is undefined. Width 2 gives (1 <<
	// 16) - 1 = 0xffff.
	uint64_t mask = c.width == 8 ? ~0ull : (1ull << (8 * c.width)) - 1;
	uint64_t low = v & mask;
	// Unsigned types yield uint64_t and signed ones int64_t. Variant equality compares the
	// alternative as well as the number, so a decoder that picks the wrong signedness fails even
	// for 1.
	if (!c.is_signed)
		return low;
	// Flipping the sign bit and then subtracting it extends the sign without branching. At width
	// 1, 0x80 becomes 0 - 0x80 = -128, while 0x7f becomes 0xff - 0x80 = 0x7f.
	uint64_t sign = 1ull << (8 * c.width - 1);
	return int64_t((low ^ sign) - sign);
}

// gtest runs SetUp before each test of this fixture, so each one that writes events starts from a
// fresh boot.
class ConsumerDecodeWriter : public ::testing::Test {
protected:
	void SetUp() override { sim::boot({1, 1}); }
};

TEST_F(ConsumerDecodeWriter, FixedWidthValuesComeBackWithTheirWidthAndSign)
{
	// The values sit on sign boundaries and overflow the narrow types: 0x12345 must come back as
	// 0x45 from one byte and 0x2345 from two. Zero must come back as a value, not as an empty
	// parameter.
	const uint64_t values[] = {0, 1, uint64_t(-1), uint64_t(-2), 0x7f, 0x80, 0x12345, 0x80000000, uint64_t(-100),
				   0x8000000000000000ull};
	int covered = 0;
	for (const FixedCase& c : kFixed) {
		auto where = first_param_of_type(c.type);
		for (uint64_t v : values) {
			SCOPED_TRACE(testing::Message() << "type " << c.type << " value " << v);
			if (where) {
				DecodedEvent ev = write_and_decode(where->first, where->second, num(v));
				// Fatal, because the loop below runs over the decoded parameters and would check
				// nothing if the list came back empty.
				ASSERT_EQ(ev.params.size(), g_event_info[where->first].nparams);
				EXPECT_TRUE(ev.error.empty()) << ev.error;
				// The neighbours were written empty, so a value that lands in the wrong slot shows
				// up here.
				for (uint32_t i = 0; i < ev.params.size(); ++i) {
					if (i == where->second)
						EXPECT_EQ(ev.params[i].value, expected_fixed(c, v));
					else
						EXPECT_TRUE(ev.params[i].empty());
				}
			} else {
				// A type no event uses: its bytes as the writer would lay them.
				Blob bytes = le(v);
				// Cutting the little-endian bytes keeps the low ones: 0x12345 at width 2 leaves 45
				// 23, the same truncation expected_fixed applies.
				bytes.resize(c.width);
				EXPECT_EQ(decode_value(c.type, bytes), expected_fixed(c, v));
			}
		}
		// Counted once per type, outside the loop over values.
		covered += where.has_value();
	}
	// Keeps the hand-laid branch from quietly replacing the writer for the bulk of the 25 types in
	// kFixed.
	EXPECT_GE(covered, 15) << "most fixed-width types occur in the schema";
}

TEST(ConsumerDecode, FixedWidthValueOfAnotherLengthIsAnErrorAndEmptyIsNull)
{
	for (const FixedCase& c : kFixed) {
		// Lengths 0 to 9 take in the widths 1, 2, 4 and 8 and go one past the widest.
		for (size_t len = 0; len <= 9; ++len) {
			SCOPED_TRACE(testing::Message() << "type " << c.type << " length " << len);
			// 0xa5 has its top bit set, so signed types must come out negative: -91 at width 1.
			Blob bytes(len, 0xa5);
			Value v = decode_value(c.type, bytes);
			if (len == 0)
				EXPECT_TRUE(std::holds_alternative<std::monostate>(v));
			else if (len == c.width)
				EXPECT_EQ(v, expected_fixed(c, 0xa5a5a5a5a5a5a5a5ull));
			else
				EXPECT_TRUE(std::holds_alternative<Invalid>(v));
		}
	}
}

TEST_F(ConsumerDecodeWriter, StringsAreTheirCharactersWithoutTheNul)
{
	auto where = first_param_of_type(PARAM_PATH);
	ASSERT_TRUE(where);
	// The last string holds a control character and bytes above the printable range, which must
	// come back unchanged.
	for (const char* s : {"/tmp/f", "", "a path with spaces", "\x01\x7f\xff"}) {
		DecodedEvent ev = write_and_decode(where->first, where->second, kstr(s));
		EXPECT_EQ(ev.params[where->second].value, Value(Text{s}));
	}
	// A path from user memory, the way fillers read it.
	static const char user_path[] = "/etc/hostname";
	DecodedEvent ev = write_and_decode(where->first, where->second, ustr(user_path));
	EXPECT_EQ(ev.params[where->second].value, Value(Text{user_path}));
}

TEST(ConsumerDecode, StringWithoutItsNulIsAnError)
{
	struct Case {
		Blob bytes;
		std::optional<std::string> expected;
	};
	// The explicit length 4 keeps the embedded NUL, where building a std::string from the bare
	// literal would stop at it. A nullopt marks bytes that must decode to Invalid.
	const Case cases[] = {
		{text(std::string("abc\0", 4)), "abc"},
		{Blob{0}, ""},
		{text("abc"), std::nullopt},
		{text(std::string("a\0b\0", 4)), std::string("a\0b", 3)}, // inner bytes kept exactly
	};
	for (uint32_t type : {PARAM_STRING, PARAM_PATH, PARAM_RELPATH})
		for (const Case& c : cases) {
			Value v = decode_value(type, c.bytes);
			if (c.expected)
				EXPECT_EQ(v, Value(Text{*c.expected}));
			else
				EXPECT_TRUE(std::holds_alternative<Invalid>(v));
		}
}

TEST_F(ConsumerDecodeWriter, BytePayloadsAreExact)
{
	auto where = first_param_of_type(PARAM_BYTES);
	ASSERT_TRUE(where);
	Blob payload;
	// 37 is odd, so the 60 bytes are all different modulo 256, and a dropped, repeated or swapped
	// byte changes the result.
	for (int i = 0; i < 60; ++i)
		payload.push_back(uint8_t(i * 37 + 11));
	DecodedEvent ev = write_and_decode(where->first, where->second, kbytes(payload.data(), u32(payload.size())));
	EXPECT_EQ(ev.params[where->second].value, Value(Bytes{payload}));
}

TEST_F(ConsumerDecodeWriter, DynamicParameterIsItsSelectorAndTheVariantsValue)
{
	auto where = first_param_of_type(PARAM_DYNAMIC);
	ASSERT_TRUE(where);
	const ppm_param_info& info = g_event_info[where->first].params[where->second];
	// With a single variant the selector would make no difference, so at least two are required.
	ASSERT_GT(info.ninfo, 1);
	for (u8 variant = 0; variant < info.ninfo; ++variant) {
		uint32_t type = info.info.variants[variant].type;
		// A width of 0 means the variant is not fixed-width, and expected_fixed could not predict
		// its value.
		unsigned width = fixed_width(type);
		if (!width)
			continue;
		DecodedEvent ev = write_and_decode(where->first, where->second, dyn(variant, uint64_t(-111)));
		const Param& p = ev.params[where->second];
		EXPECT_EQ(p.variant, variant);
		// Compared by address: the decoder must point at the schema's own variant entry.
		EXPECT_EQ(p.value_info, &info.info.variants[variant]);
		EXPECT_EQ(p.value, expected_fixed(FixedCase{type, width, is_signed_type(type)}, uint64_t(-111)));
	}
}

TEST(ConsumerDecode, DynamicParameterWithABadSelectorOrNoValue)
{
	auto where = first_param_of_type(PARAM_DYNAMIC);
	ASSERT_TRUE(where);
	const ppm_param_info& info = g_event_info[where->first].params[where->second];

	// Valid selectors run from 0 to ninfo - 1, so ninfo is the first one out of range. The decoder
	// still reports it in variant, but with no variant info and an Invalid value.
	Param beyond = decode_param(info, cat({Blob{info.ninfo}, le(uint64_t(1))}));
	EXPECT_EQ(beyond.variant, info.ninfo);
	EXPECT_EQ(beyond.value_info, nullptr);
	EXPECT_TRUE(std::holds_alternative<Invalid>(beyond.value));

	// A selector with nothing after it is a known variant with a null value, not an error.
	Param selector_only = decode_param(info, Blob{0});
	EXPECT_EQ(selector_only.variant, 0);
	EXPECT_TRUE(selector_only.empty());

	// Without even a selector, variant is -1, which tells this case apart from variant 0.
	Param empty = decode_param(info, {});
	EXPECT_EQ(empty.variant, -1);
	EXPECT_TRUE(empty.empty());
}

// Pads with zeros to 16 bytes, so an IPv4 address fills the first four and comparisons also
// require the decoder to leave the rest zero. The list must hold at most 16 bytes, as the copy
// does not check.
std::array<uint8_t, 16> addr(std::initializer_list<uint8_t> bytes)
{
	std::array<uint8_t, 16> a{};
	std::copy(bytes.begin(), bytes.end(), a.begin());
	return a;
}

TEST(ConsumerDecode, SocketAddresses)
{
	const Blob v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	SockAddr inet{kFamilyInet, addr({10, 0, 0, 1}), 80, ""};
	SockAddr inet6{kFamilyInet6, {}, 443, ""};
	std::copy(v6.begin(), v6.end(), inet6.addr.begin());
	SockAddr unix_path{kFamilyUnix, {}, 0, "/tmp/s"};
	SockAddr unix_empty{kFamilyUnix, {}, 0, ""};
	struct Case {
		Blob bytes;
		std::optional<SockAddr> expected;
	};
	// Layout is a family byte, the address, then the port with its low byte first: 1 + 4 + 2 = 7
	// bytes for IPv4 and 1 + 16 + 2 = 19 for IPv6. Unix has a NUL-ended path after the family.
	const Case cases[] = {
		{Blob{2, 10, 0, 0, 1, 80, 0}, inet},
		{cat({Blob{10}, v6, le(uint16_t(443))}), inet6},
		{cat({Blob{1}, text("/tmp/s"), Blob{0}}), unix_path},
		{Blob{1, 0}, unix_empty},
		{Blob{2, 10, 0, 0, 1, 80}, std::nullopt},        // one byte short
		{Blob{2, 10, 0, 0, 1, 80, 0, 0}, std::nullopt},  // one byte long
		{cat({Blob{10}, v6}), std::nullopt},              // no port
		{cat({Blob{1}, text("/tmp/s")}), std::nullopt},   // no NUL
		{Blob{17, 1, 2, 3}, std::nullopt},                // unknown family
	};
	for (const Case& c : cases) {
		Value v = decode_value(PARAM_SOCKADDR, c.bytes);
		if (c.expected)
			EXPECT_EQ(v, Value(*c.expected));
		else
			EXPECT_TRUE(std::holds_alternative<Invalid>(v)) << c.bytes.size();
	}
}

TEST(ConsumerDecode, SocketTuples)
{
	SockTuple inet{};
	inet.family = kFamilyInet;
	inet.src_addr = addr({10, 0, 0, 2});
	inet.src_port = 40000;
	inet.dst_addr = addr({10, 0, 0, 1});
	inet.dst_port = 80;
	SockTuple inet6{};
	inet6.family = kFamilyInet6;
	inet6.src_addr = addr({0xfe, 0x80, 1});
	inet6.src_port = 5353;
	inet6.dst_addr = addr({0xff, 0x02, 2});
	inet6.dst_port = 5354;
	SockTuple unix_tuple{};
	unix_tuple.family = kFamilyUnix;
	unix_tuple.src_sock = 0xffff888012345678ull;
	unix_tuple.dst_sock = 0xffff888087654321ull;
	unix_tuple.path = "/run/s";

	const Blob inet_bytes = cat({Blob{2, 10, 0, 0, 2}, le(uint16_t(40000)), Blob{10, 0, 0, 1}, le(uint16_t(80))});
	const Blob inet6_bytes = cat({Blob{10}, Blob(inet6.src_addr.begin(), inet6.src_addr.end()), le(uint16_t(5353)),
				      Blob(inet6.dst_addr.begin(), inet6.dst_addr.end()), le(uint16_t(5354))});
	const Blob unix_bytes =
		cat({Blob{1}, le(unix_tuple.src_sock), le(unix_tuple.dst_sock), text("/run/s"), Blob{0}});
	// Confirms the hand-built layouts before the decoder is judged on them: 1 + 4 + 2 + 4 + 2 =
	// 13, and 1 + 16 + 2 + 16 + 2 = 37.
	ASSERT_EQ(inet_bytes.size(), 13u);
	ASSERT_EQ(inet6_bytes.size(), 37u);

	EXPECT_EQ(decode_value(PARAM_SOCKTUPLE, inet_bytes), Value(inet));
	EXPECT_EQ(decode_value(PARAM_SOCKTUPLE, inet6_bytes), Value(inet6));
	EXPECT_EQ(decode_value(PARAM_SOCKTUPLE, unix_bytes), Value(unix_tuple));
	// In order: IPv4 a byte short, IPv6 without its last port, a unix path without its NUL, and a
	// unix tuple cut after both socket values (1 + 8 + 8 = 17). The final blob has the right IPv4
	// length of 13, so only its family can cause the rejection.
	for (const Blob& bytes : {Blob(inet_bytes.begin(), inet_bytes.end() - 1), Blob(inet6_bytes.begin(), inet6_bytes.end() - 2),
				  Blob(unix_bytes.begin(), unix_bytes.end() - 1), Blob(unix_bytes.begin(), unix_bytes.begin() + 17),
				  Blob{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}})
		EXPECT_TRUE(std::holds_alternative<Invalid>(decode_value(PARAM_SOCKTUPLE, bytes))) << bytes.size();
}

TEST(ConsumerDecode, DescriptorLists)
{
	// poll of 3 (POLLIN returned) and -1 (nothing), as the module lays it out.
	const Blob two = cat({le(uint16_t(2)), le(int64_t(3)), le(uint16_t(1)), le(int64_t(-1)), le(uint16_t(0))});
	// A two-byte count precedes entries of ten bytes, a signed 64-bit descriptor and 16-bit flags,
	// so two entries take 2 + 2 * 10 = 22 bytes.
	EXPECT_EQ(decode_value(PARAM_FDLIST, two), Value(FdList{{3, 1}, {-1, 0}}));
	// A count of zero is a present, empty list, not a null value.
	EXPECT_EQ(decode_value(PARAM_FDLIST, le(uint16_t(0))), Value(FdList{}));
	// The bytes must match the count exactly: half a count, a truncated last entry, a trailing
	// byte, and a count of 3 with two entries are all rejected.
	for (const Blob& bad : {Blob{2}, Blob(two.begin(), two.end() - 1), cat({two, Blob{0}}), cat({le(uint16_t(3)), Blob(two.begin() + 2, two.end())})})
		EXPECT_TRUE(std::holds_alternative<Invalid>(decode_value(PARAM_FDLIST, bad))) << bad.size();
}

TEST(ConsumerDecode, EventWhoseCountDisagreesWithTheSchemaOrWhoseTypeIsUnknown)
{
	// getuid exit (203) has one parameter.
	Blob extra = frame(PPME_GETUID_X, {le(uint32_t(1000)), le(uint32_t(5))});
	EventView ev;
	ASSERT_TRUE(ev.parse(extra.data(), uint32_t(extra.size())));
	DecodedEvent d = decode_event(ev);
	// The surplus parameter makes the event invalid, yet the one the schema knows is still
	// decoded.
	EXPECT_FALSE(d.error.empty());
	ASSERT_EQ(d.params.size(), 1u);
	EXPECT_EQ(d.params[0].value, Value(uint64_t(1000)));
	EXPECT_FALSE(d.valid());

	// PPM_EVENT_MAX is one past the last id. The frame itself still parses, so the error must come
	// from decode_event, which leaves row null.
	Blob unknown = frame(PPM_EVENT_MAX, {});
	ASSERT_TRUE(ev.parse(unknown.data(), uint32_t(unknown.size())));
	d = decode_event(ev);
	EXPECT_EQ(d.row, nullptr);
	EXPECT_FALSE(d.error.empty());

	Blob good = frame(PPME_GETUID_X, {le(uint32_t(1000))}, 1234, -5);
	ASSERT_TRUE(ev.parse(good.data(), uint32_t(good.size())));
	d = decode_event(ev);
	EXPECT_TRUE(d.valid());
	EXPECT_EQ(d.ts, 1234u);
	EXPECT_EQ(d.tid, -5);
	EXPECT_EQ(d.name(), "getuid");
	EXPECT_TRUE(d.is_exit());
	ASSERT_NE(d.find("uid"), nullptr);
	EXPECT_EQ(d.find("uid")->value, Value(uint64_t(1000)));
	EXPECT_EQ(d.find("nothing"), nullptr);
}

// Every parameter of every event fed bytes of many lengths: the decoder
// answers with a value or an error, and a fixed-width parameter is valid
// exactly when its length is its width (or 0).
TEST(ConsumerDecode, AnyBytesForAnyParameterNeverCrash)
{
	// Besides the fixed widths and their neighbours, these hit the exact sizes of the address and
	// tuple layouts: 7 and 19, 13 and 37. 17 and 18 lie on either side of the shortest complete
	// unix tuple.
	const size_t lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 13, 17, 18, 19, 37, 300};
	Blob pattern(300);
	for (size_t i = 0; i < pattern.size(); ++i)
		pattern[i] = uint8_t(i * 131 + 7);
	int decoded = 0;
	for (uint16_t id = 0; id < PPM_EVENT_MAX; ++id) {
		const ppm_event_row& row = g_event_info[id];
		for (uint32_t i = 0; i < row.nparams; ++i) {
			const ppm_param_info& info = row.params[i];
			for (size_t len : lengths) {
				// The first byte acts as address family or variant selector, depending on the
				// type, so 1, 2 and 10 steer the decoder into its deeper branches.
				for (uint8_t first : {uint8_t(0), uint8_t(1), uint8_t(2), uint8_t(10), uint8_t(200)}) {
					Blob bytes(pattern.begin(), pattern.begin() + long(len));
					if (!bytes.empty())
						bytes[0] = first;
					Param p = decode_param(info, bytes);
					++decoded;
					EXPECT_EQ(p.info, &info);
					if (len == 0) {
						EXPECT_TRUE(p.empty());
					}
					// Other types are only required to return without crashing. Length 0 is left
					// out because it was already checked as empty.
					if (unsigned w = fixed_width(info.type); w && len) {
						EXPECT_EQ(p.valid(), len == w) << row.name << "." << info.name << " len " << len;
					}
				}
			}
		}
	}
	// Guards against loops that run over nothing. Each parameter adds 15 * 5 = 75 decodes, so the
	// schema needs at least 134 parameters to pass.
	EXPECT_GT(decoded, 10000);
}

} // namespace
