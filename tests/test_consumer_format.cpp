// The two printed forms of an event: JSON lines that a JSON library parses
// back to the exact values (bytes included), and the text line with
// vocabulary names.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "consumer/format.h"
#include "event_bytes.h"
#include "ovrix/event_ids.h"
#include "schema/vocabularies.h"

namespace {

using namespace ovrix;
using namespace ovrix_test;

// An event frame as it sits in a ring.
struct Frame {
	// Builds the frame, parses it and decodes it in that order. A parse failure is recorded but
	// doesn't stop the constructor, so a bad frame shows up first as a failed expectation here.
	Frame(uint16_t type, const std::vector<Blob>& params, uint64_t ts = 1766260000123456789ull, int64_t tid = 42)
	{
		bytes = event_frame(type, params, ts, tid);
		EXPECT_TRUE(view.parse(bytes.data(), uint32_t(bytes.size())));
		decoded = decode_event(view);
	}
	// The view points into these bytes rather than holding its own copy, so they must live as long
	// as view is used. A copied Frame would have a view into the bytes of the original.
	Blob bytes;
	EventView view;
	DecodedEvent decoded;
};

// An event of `type` whose parameters are all empty but `index`.
Frame one_param(uint16_t type, uint32_t index, const Blob& value)
{
	std::vector<Blob> params(g_event_info[type].nparams);
	// at() throws if index is past the parameters the schema gives this type, so a wrong index
	// can't write outside the vector.
	params.at(index) = value;
	return Frame(type, params);
}

// Looks up an event type and parameter index for a parameter type, so that the tests don't depend
// on which event happens to carry it. If there is none, the failure is recorded and {0, 0}
// returned, which lets the caller run on with a valid pair.
std::pair<uint16_t, uint32_t> param_of_type(uint32_t type)
{
	auto where = ovrix_test::first_param_of_type(type);
	if (!where)
		ADD_FAILURE() << "no parameter of type " << type;
	return where.value_or(std::pair<uint16_t, uint32_t>{0, 0});
}

// A JSON string parsed back to bytes: each code point U+0000-U+00FF is one
// byte; anything above is a failure.
Blob bytes_of(const nlohmann::json& j)
{
	// get_ref throws if the value isn't a string, for example when the parameter was printed as
	// null.
	const std::string& s = j.get_ref<const std::string&>();
	Blob out;
	for (size_t i = 0; i < s.size();) {
		unsigned char c = static_cast<unsigned char>(s[i]);
		if (c < 0x80) {
			out.push_back(c);
			i += 1;
		} else if ((c & 0xe0) == 0xc0 && i + 1 < s.size()) {
			// Joins the five low bits of the first byte with the six of the second: c3 a9 gives (3
			// << 6) | 0x29 = 0xe9. Two bytes can encode up to U+07FF, so the result still has to
			// be checked against 0xff.
			unsigned cp = ((c & 0x1fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3fu);
			EXPECT_LE(cp, 0xffu);
			out.push_back(uint8_t(cp));
			i += 2;
		} else {
			// Longer sequences land here, as does a two-byte one cut off at the end. The bytes
			// gathered so far are returned, so the caller's comparison can still print them.
			ADD_FAILURE() << "code point above U+00FF at " << i;
			return out;
		}
	}
	return out;
}

std::string param_name(uint16_t type, uint32_t index) { return g_event_info[type].params[index].name; }

TEST(ConsumerFormatJson, EveryByteValueComesBackExactlyThroughAJsonParser)
{
	auto [type, index] = param_of_type(PARAM_BYTES);
	Blob payload;
	for (int i = 0; i < 256; ++i)
		payload.push_back(uint8_t(i));
	// Going down as well as up gives each byte a different follower: 0x41 is followed by 0x42 the
	// first time and by 0x40 the second. An escape that swallowed or merged with the next
	// character would show in one of the passes.
	for (int i = 255; i >= 0; --i)
		payload.push_back(uint8_t(i));
	payload.insert(payload.end(), {'"', '\\', '/', 0, 0x7f, 0x80, 0xff});
	Frame f = one_param(type, index, payload);
	std::string line = format_json(3, f.decoded);

	// The line itself is plain printable ASCII: every other byte is escaped.
	for (char c : line)
		EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(static_cast<unsigned char>(c));
	auto j = nlohmann::json::parse(line);
	EXPECT_EQ(bytes_of(j["params"][param_name(type, index)]), payload);
}

TEST(ConsumerFormatJson, StringsAndPathsComeBackExactly)
{
	auto [type, index] = param_of_type(PARAM_PATH);
	// The last string holds c3 a9, which is valid UTF-8 for one character. It must still come back
	// as two bytes, since each byte is printed as its own code point.
	for (std::string s : {std::string("/tmp/f"), std::string(""), std::string("tab\there \"quoted\" back\\slash"),
			      std::string("\x01\x1f\x7f\x80\xc3\xa9\xff")}) {
		Frame f = one_param(type, index, cstr(s));
		auto j = nlohmann::json::parse(format_json(0, f.decoded));
		EXPECT_EQ(bytes_of(j["params"][param_name(type, index)]), text(s));
	}
}

TEST(ConsumerFormatJson, LineHasTheFixedKeysSpacingAndOrder)
{
	// openat exit: fd, dirfd, name, flags, mode, dev, ino.
	Frame f(307, {le(int64_t(3)), le(int64_t(-100)), cstr("/tmp/f"), le(uint32_t(4098)), le(uint32_t(0)),
		      le(uint32_t(2049)), le(uint64_t(1234))},
		1766260000123456789ull, 42);
	// Compares the raw text, because a parser would accept other spacing or key order. Flags, mode
	// and dev are plain decimal numbers here; only the text form names them or changes the base.
	EXPECT_EQ(format_json(1, f.decoded),
		  "{\"cpu\": 1, \"ts\": 1766260000123456789, \"tid\": 42, \"type\": 307, \"name\": \"openat\", \"dir\": "
		  "\"exit\", \"params\": {\"fd\": 3, \"dirfd\": -100, \"name\": \"/tmp/f\", \"flags\": 4098, \"mode\": 0, "
		  "\"dev\": 2049, \"ino\": 1234}}");
}

// Every event type: name, direction by parity, parameters in schema order,
// all null when empty.
TEST(ConsumerFormatJson, EveryEventTypeWithItsNameDirectionAndParameterOrder)
{
	for (uint16_t id = 0; id < PPM_EVENT_MAX; ++id) {
		const ppm_event_row& row = g_event_info[id];
		// The timestamp and thread id are derived from the event id, so a value that came from the
		// wrong field or event is noticed. The negative thread ids also check that the sign
		// survives.
		Frame f(id, std::vector<Blob>(row.nparams), 10 + id, -int64_t(id));
		// ordered_json keeps the keys as they were printed. Plain json sorts them, which would
		// hide a wrong order.
		auto j = nlohmann::ordered_json::parse(format_json(id % 5, f.decoded));
		std::vector<std::string> keys;
		for (auto& [k, v] : j.items())
			keys.push_back(k);
		ASSERT_EQ(keys, (std::vector<std::string>{"cpu", "ts", "tid", "type", "name", "dir", "params"})) << id;
		EXPECT_EQ(j["cpu"], id % 5);
		EXPECT_EQ(j["ts"], 10u + id);
		EXPECT_EQ(j["tid"], -int64_t(id));
		EXPECT_EQ(j["type"], id);
		EXPECT_EQ(j["name"], row.name);
		EXPECT_EQ(j["dir"], id % 2 ? "exit" : "enter") << id;
		std::vector<std::string> names;
		for (auto& [k, v] : j["params"].items()) {
			names.push_back(k);
			EXPECT_TRUE(v.is_null());
		}
		// Must stop the test on a mismatch, since the loop below indexes names by the schema's
		// count.
		ASSERT_EQ(names.size(), row.nparams);
		for (uint32_t i = 0; i < row.nparams; ++i)
			EXPECT_EQ(names[i], row.params[i].name);
	}
	// The drop markers: 148 at enter side, 149 at exit side.
	EXPECT_EQ(nlohmann::json::parse(format_json(0, Frame(PPME_DROP_E, {le(uint32_t(4))}).decoded))["dir"], "enter");
	EXPECT_EQ(nlohmann::json::parse(format_json(0, Frame(PPME_DROP_X, {le(uint32_t(4))}).decoded))["dir"], "exit");
}

TEST(ConsumerFormatJson, ValuesOfEveryKind)
{
	auto fd = param_of_type(PARAM_FD);
	auto u64 = param_of_type(PARAM_UINT64);
	auto addr = param_of_type(PARAM_SOCKADDR);
	auto tuple = param_of_type(PARAM_SOCKTUPLE);
	auto fds = param_of_type(PARAM_FDLIST);
	auto dynamic = param_of_type(PARAM_DYNAMIC);
	const Blob v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

	struct Case {
		std::pair<uint16_t, uint32_t> where;
		Blob bytes;
		nlohmann::json expected;
	};
	const Case cases[] = {
		{fd, le(int64_t(-9)), -9},
		{u64, le(uint64_t(~0ull)), nlohmann::json(uint64_t(~0ull))},
		{fd, {}, nullptr},
		{addr, Blob{2, 10, 0, 0, 1, 80, 0}, {{"family", "inet"}, {"addr", "10.0.0.1:80"}}},
		{addr, cat({Blob{10}, v6, le(uint16_t(443))}), {{"family", "inet6"}, {"addr", "[2001:db8::1]:443"}}},
		{addr, cat({Blob{1}, cstr("/tmp/s")}), {{"family", "unix"}, {"path", "/tmp/s"}}},
		{tuple, cat({Blob{2, 10, 0, 0, 2}, le(uint16_t(40000)), Blob{10, 0, 0, 1}, le(uint16_t(80))}),
		 {{"family", "inet"}, {"src", "10.0.0.2:40000"}, {"dst", "10.0.0.1:80"}}},
		{tuple, cat({Blob{1}, le(uint64_t(0x10)), le(uint64_t(0x20)), cstr("/run/s")}),
		 {{"family", "unix"}, {"src", "0x10"}, {"dst", "0x20"}, {"path", "/run/s"}}},
		{fds, cat({le(uint16_t(2)), le(int64_t(3)), le(uint16_t(1)), le(int64_t(-1)), le(uint16_t(0))}),
		 nlohmann::json::array({{{"fd", 3}, {"events", 1}}, {{"fd", -1}, {"events", 0}}})},
		{fds, le(uint16_t(0)), nlohmann::json::array()},
		{dynamic, Blob{0}, {{"variant", 0}, {"value", nullptr}}},
	};
	for (const Case& c : cases) {
		Frame f = one_param(c.where.first, c.where.second, c.bytes);
		auto j = nlohmann::json::parse(format_json(0, f.decoded));
		EXPECT_EQ(j["params"][param_name(c.where.first, c.where.second)], c.expected) << c.expected.dump();
	}

	// A dynamic value decoded by its variant: the first fixed-width variant
	// with a signed type carries -111.
	const ppm_param_info& info = g_event_info[dynamic.first].params[dynamic.second];
	for (uint8_t v = 0; v < info.ninfo; ++v) {
		uint32_t t = info.info.variants[v].type;
		// The eight bytes of -111 fit only a signed variant of that width, so others are skipped.
		// Each variant that qualifies is checked, with its index as the leading byte.
		if (fixed_width(t) != 8 || !is_signed_type(t))
			continue;
		Frame f = one_param(dynamic.first, dynamic.second, cat({Blob{v}, le(int64_t(-111))}));
		auto j = nlohmann::json::parse(format_json(0, f.decoded));
		EXPECT_EQ(j["params"][param_name(dynamic.first, dynamic.second)],
			  (nlohmann::json{{"variant", v}, {"value", -111}}));
	}

	// Bytes that do not fit their type are reported, with the bytes.
	Frame bad = one_param(fd.first, fd.second, Blob{1, 2, 3});
	auto j = nlohmann::json::parse(format_json(0, bad.decoded));
	auto& p = j["params"][param_name(fd.first, fd.second)];
	EXPECT_TRUE(p.contains("invalid"));
	EXPECT_EQ(bytes_of(p["bytes"]), (Blob{1, 2, 3}));
}

TEST(ConsumerFormatText, OpenatExitReadsLikeStrace)
{
	// Schema values: O_RDWR 0x3 | O_CREAT 0x4.
	Frame f(307, {le(int64_t(3)), le(int64_t(-100)), cstr("/tmp/f"), le(uint32_t(0x7)), le(uint32_t(0644)),
		      le(uint32_t(0x801)), le(uint64_t(1234))},
		12345678000ull, 42);
	// The timestamp 12345678000 ns is 12 s and 345678000 ns, printed with nine decimals. The mode
	// is octal and the device hexadecimal, and "<" marks an exit event.
	EXPECT_EQ(format_text(1, f.decoded), "12.345678000 cpu1 tid 42 openat < fd=3 dirfd=AT_FDCWD(-100) name=/tmp/f "
					     "flags=O_RDWR|O_CREAT(0x7) mode=0644 dev=0x801 ino=1234");
}

TEST(ConsumerFormatText, ValuesOfEveryKind)
{
	auto path = param_of_type(PARAM_PATH);
	auto bytes = param_of_type(PARAM_BYTES);
	auto errno_param = param_of_type(PARAM_ERRNO);
	auto sig = param_of_type(PARAM_SIGNAL);
	auto tuple = param_of_type(PARAM_SOCKTUPLE);
	auto fds = param_of_type(PARAM_FDLIST);
	struct Case {
		std::pair<uint16_t, uint32_t> where;
		Blob bytes;
		std::string expected;
	};
	// A path is quoted only when it needs it: "/a b" has a space, while /tmp/f in the test above
	// is printed bare. A missing value is (null), without quotes, and so differs from an empty
	// string. In an errno parameter -2 gets a name, but the positive 768 stays a plain number.
	// Poll events 0x9 split into two names, and 0 is printed as 0x0.
	const Case cases[] = {
		{path, cstr("/a b"), "\"/a b\""},
		{path, cstr(""), "\"\""},
		{path, {}, "(null)"},
		{bytes, text("GET /\r\n\x01"), "\"GET /\\r\\n\\x01\""},
		{errno_param, le(int64_t(-2)), "-2(ENOENT)"},
		{errno_param, le(int64_t(768)), "768"},
		{sig, Blob{9}, "9(SIGKILL)"},
		{sig, Blob{0}, "0"},
		{tuple, cat({Blob{2, 10, 0, 0, 2}, le(uint16_t(40000)), Blob{10, 0, 0, 1}, le(uint16_t(80))}),
		 "10.0.0.2:40000->10.0.0.1:80"},
		{fds, cat({le(uint16_t(2)), le(int64_t(3)), le(uint16_t(0x9)), le(int64_t(-1)), le(uint16_t(0))}),
		 "[3:POLLIN|POLLRDHUP,-1:0x0]"},
	};
	for (const Case& c : cases) {
		Frame f = one_param(c.where.first, c.where.second, c.bytes);
		std::string line = format_text(0, f.decoded);
		// The leading space and the "=" make the whole parameter name match, not the tail of a
		// longer one. The search is for a part of the line because the event's other parameters
		// are printed too, as (null).
		std::string wanted = std::string(" ").append(param_name(c.where.first, c.where.second)).append("=").append(c.expected);
		EXPECT_NE(line.find(wanted), std::string::npos) << line << "\nwanted:" << wanted;
	}
	EXPECT_NE(format_text(0, Frame(PPME_DROP_E, {le(uint32_t(4))}).decoded).find(" drop > ratio=4"), std::string::npos);
	EXPECT_NE(format_text(0, Frame(PPME_DROP_X, {le(uint32_t(4))}).decoded).find(" drop < ratio=4"), std::string::npos);
}

TEST(ConsumerFormatText, FlagAndEnumNames)
{
	struct Case {
		const name_value_pair* table;
		uint64_t value;
		std::string flags;
	};
	// A row with several bits wins over rows that cover part of them: 0x3 is O_RDWR, not
	// O_RDONLY|O_WRONLY. So 0x1003 is O_RDWR plus 0x1000 for O_CLOEXEC. Bits without a name follow
	// in hex, as 0x40000000 does. With clone_flags, 0x80000000 gives an empty string just as 0
	// does, so an empty result doesn't prove that the value was zero.
	const Case cases[] = {
		{file_flags, 0x7, "O_RDWR|O_CREAT"},
		{file_flags, 0x2, "O_WRONLY"},
		{file_flags, 0x0, "O_NONE"},
		{file_flags, 0x1003, "O_RDWR|O_CLOEXEC"},
		{file_flags, 0x40000001, "O_RDONLY|0x40000000"},
		{prot_flags, 0x0, "PROT_NONE"},
		{prot_flags, 0x5, "PROT_READ|PROT_EXEC"},
		{mknod_mode, 0x6000 | 0x100, "S_IFBLK|S_IRUSR"},
		{mknod_mode, 0xc000, "S_IFSOCK"},
		{clone_flags, 0x0, ""},
		{clone_flags, 0x80000000, ""},
	};
	for (const Case& c : cases)
		EXPECT_EQ(flags_text(c.table, c.value), c.flags) << c.value;
	EXPECT_STREQ(enum_name(lseek_whence, 2), "SEEK_END");
	EXPECT_STREQ(enum_name(socket_families, 1), "AF_LOCAL"); // the first of two names
	// An unknown value gives a null pointer, so callers must test the result before using it as a
	// string.
	EXPECT_EQ(enum_name(lseek_whence, 9), nullptr);
}

// Whatever the value, the names of flags_text add back up to it: the named
// rows cover disjoint bits and the hex rest holds the bits without a name.
TEST(ConsumerFormatText, FlagNamesAlwaysAddUpToTheValue)
{
	// The fixed seed repeats the same random sequence on each run, so a failure can be reproduced.
	std::mt19937_64 rng(7);
	for (u32 t = 0; t < g_vocabulary_count; ++t) {
		const vocabulary_entry& vocabulary = g_vocabularies[t];
		// Maps names back to their bits. emplace keeps the first row if a name occurs twice.
		std::map<std::string, uint32_t> by_name;
		for (u32 r = 0; r < vocabulary.nrows; ++r)
			by_name.emplace(vocabulary.rows[r].name, vocabulary.rows[r].value);
		for (int i = 0; i < 200; ++i) {
			// The first rounds take the value of each row in turn, up to the 200 rounds; the
			// remaining ones are random. rng() & (rng() | rng()) sets a bit with probability 1/2 *
			// 3/4 = 3/8, a little sparser than a plain random number.
			uint64_t value = i < int(vocabulary.nrows) ? vocabulary.rows[i].value : (rng() & (rng() | rng()));
			std::string names = flags_text(vocabulary.rows, value);
			if (names.empty())
				continue;
			uint64_t sum = 0;
			std::stringstream parts(names);
			for (std::string part; std::getline(parts, part, '|');) {
				// Turns each part back into bits. O_RDONLY|0x40000000 gives 0x1 and 0x40000000,
				// which join to 0x40000001. A name that isn't in the table makes at() throw.
				uint64_t bits = part.rfind("0x", 0) == 0 ? std::stoull(part, nullptr, 16) : by_name.at(part);
				// Without this check an overlap would go unnoticed, because OR-ing the same bit
				// twice still gives the right total.
				EXPECT_EQ(sum & bits, 0u) << vocabulary.name << " " << names;
				sum |= bits;
			}
			EXPECT_EQ(sum, value) << vocabulary.name << " " << names;
		}
	}
}

} // namespace
