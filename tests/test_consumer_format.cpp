// The two printed forms of an event: JSON lines that a strict JSON parser
// takes and that give back the exact values (bytes included), and the text
// line with vocabulary names, results first and the threads' processes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "consumer/base64.h"
#include "consumer/format.h"
#include "consumer/json_string.h"
#include "event_bytes.h"
#include "ovrix/event_ids.h"
#include "schema/vocabularies.h"

namespace {

using namespace ovrix;
using namespace ovrix_test;

// An event frame as it sits in a ring.
struct Frame {
	// Builds the bytes, parses them into the view and decodes that, in this order because each
	// step reads the one before. The parse check is non-fatal, since gtest's fatal assertions
	// cannot be used in a constructor. The default timestamp has distinct digits on both sides of
	// the second, so a misplaced decimal point shows.
	Frame(uint16_t type, const std::vector<Blob>& params, uint64_t ts = 1766260000123456789ull, int64_t tid = 42)
	{
		bytes = event_frame(type, params, ts, tid);
		EXPECT_TRUE(view.parse(bytes.data(), uint32_t(bytes.size())));
		decoded = decode_event(view);
	}
	Blob bytes;
	EventView view;
	DecodedEvent decoded;
};

// An event of `type` whose parameters are all empty but `index`.
Frame one_param(uint16_t type, uint32_t index, const Blob& value)
{
	// Sized from the schema row, so the frame has the parameter count its type expects. The empty
	// blobs decode as null, and at() throws if the index does not belong to this event.
	std::vector<Blob> params(g_event_info[type].nparams);
	params.at(index) = value;
	return Frame(type, params);
}

// Finds an event type and parameter index that carry the wanted type, so the tests need not name a
// particular event. When there is none it records a failure and returns {0, 0}, which lets the
// caller go on in a test that has already failed.
std::pair<uint16_t, uint32_t> param_of_type(uint32_t type)
{
	auto where = ovrix_test::first_param_of_type(type);
	if (!where)
		ADD_FAILURE() << "no parameter of type " << type;
	return where.value_or(std::pair<uint16_t, uint32_t>{0, 0});
}

// A string parameter's bytes from its JSON line: the event's "b64" copy when
// the string alone does not hold them (bytes that are not valid UTF-8, which
// read U+FFFD), else the string's UTF-8.
Blob bytes_of(const nlohmann::json& line, const std::string& name)
{
	if (line.contains("b64") && line["b64"].contains(name)) {
		// A "b64" entry that does not decode fails the test and yields empty bytes, so the
		// caller's comparison still runs.
		std::optional<std::vector<uint8_t>> exact = base64_decode(line["b64"][name].get<std::string>());
		EXPECT_TRUE(exact) << line["b64"][name];
		return exact.value_or(Blob{});
	}
	return text(line["params"][name].get<std::string>());
}

std::string param_name(uint16_t type, uint32_t index) { return g_event_info[type].params[index].name; }

TEST(ConsumerFormatJson, EveryByteValueComesBackExactlyThroughAJsonParser)
{
	auto [type, index] = param_of_type(PARAM_BYTES);
	const std::string name = param_name(type, index);
	// The payload is 256 bytes rising, 256 falling and 7 extra, 519 in all. In neither run do
	// neighbouring bytes form a valid multi-byte sequence (the falling c0 bf would be an overlong
	// form), so the bytes from 0x80 up are all invalid and the "b64" copy is needed.
	Blob payload;
	for (int i = 0; i < 256; ++i)
		payload.push_back(uint8_t(i));
	for (int i = 255; i >= 0; --i)
		payload.push_back(uint8_t(i));
	payload.insert(payload.end(), {'"', '\\', '/', 0, 0x7f, 0x80, 0xff});
	Frame f = one_param(type, index, payload);
	std::string line = format_json(3, f.decoded);

	// The line is valid UTF-8 for any bytes, and a strict parser takes it.
	EXPECT_TRUE(is_valid_utf8(line));
	auto j = nlohmann::json::parse(line);
	EXPECT_EQ(bytes_of(j, name), payload);
	// The string shows what it can, a replacement character for the rest.
	EXPECT_NE(j["params"][name].get<std::string>().find("\xef\xbf\xbd"), std::string::npos);

	// Bytes that are valid UTF-8 need no copy.
	for (std::string ok : {std::string("hi\n"), std::string("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80")}) {
		// The second string holds sequences of two, three and four bytes, so each multi-byte
		// length has to pass through without a copy.
		auto plain = nlohmann::json::parse(format_json(0, one_param(type, index, text(ok)).decoded));
		EXPECT_FALSE(plain.contains("b64")) << plain.dump();
		EXPECT_EQ(plain["params"][name], ok);
	}
}

TEST(ConsumerFormatJson, StringsAndPathsComeBackExactly)
{
	auto [type, index] = param_of_type(PARAM_PATH);
	const std::string name = param_name(type, index);
	// The last string holds three sequences that look well formed but are not: ed a0 80 would be
	// the surrogate U+D800, c0 af a two-byte form of '/', and f4 90 80 80 would be U+110000, just
	// past the last code point U+10FFFF.
	for (std::string s : {std::string("/tmp/f"), std::string(""), std::string("tab\there \"quoted\" back\\slash"),
			      std::string("/tmp/\xc3\xa9"), std::string("\x01\x1f\x7f\x80\xc3\xa9\xff"),
			      std::string("\xed\xa0\x80 surrogate, \xc0\xaf overlong, \xf4\x90\x80\x80 too high")}) {
		Frame f = one_param(type, index, cstr(s));
		auto j = nlohmann::json::parse(format_json(0, f.decoded));
		// What must come back is text(s), not the cstr(s) that went in. The empty string is a case
		// of its own: it must read as a string, where an empty payload would read as null.
		EXPECT_EQ(bytes_of(j, name), text(s));
		// The copy must be there exactly when the string is not valid UTF-8, so an unneeded copy
		// fails as well as a missing one.
		EXPECT_EQ(j.contains("b64"), !is_valid_utf8(s)) << j.dump();
	}
	// A UTF-8 path arrives as the characters it spells.
	auto j = nlohmann::json::parse(format_json(0, one_param(type, index, cstr("/tmp/\xc3\xa9")).decoded));
	EXPECT_EQ(j["params"][name], "/tmp/\xc3\xa9");
}

TEST(ConsumerFormatJson, Utf8SequencesByTheirBytes)
{
	struct Case {
		std::string bytes;
		size_t length; // of the first sequence; 0: not valid
	};
	// Pairs on either side of each limit. c2 80 is U+0080, the first that needs two bytes, while
	// c1 bf would spell U+007F in two. e0 9f bf would be U+07FF in three bytes and f0 8f bf bf
	// U+FFFF in four. ed 9f bf is U+D7FF, the last before the surrogates, and f4 8f bf bf is
	// U+10FFFF. The others are cut short, begin with a byte that cannot start a sequence, or are
	// empty.
	const Case cases[] = {
		{"a", 1},          {"\x7f", 1},           {"\xc2\x80", 2},         {"\xdf\xbf", 2},
		{"\xc1\xbf", 0},   {"\xc2", 0},           {"\x80", 0},             {"\xe0\xa0\x80", 3},
		{"\xe0\x9f\xbf", 0}, {"\xed\x9f\xbf", 3}, {"\xed\xa0\x80", 0},     {"\xef\xbf\xbf", 3},
		{"\xe1\x80", 0},   {"\xf0\x90\x80\x80", 4}, {"\xf0\x8f\xbf\xbf", 0}, {"\xf4\x8f\xbf\xbf", 4},
		{"\xf4\x90\x80\x80", 0}, {"\xf5\x80\x80\x80", 0}, {"\xff", 0},     {"", 0},
	};
	// On failure the bytes are shown as an array of numbers, because dumping a json string that is
	// not valid UTF-8 would throw.
	for (const Case& c : cases)
		EXPECT_EQ(utf8_sequence_length(c.bytes), c.length) << nlohmann::json(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
}

TEST(ConsumerFormatJson, LineHasTheFixedKeysAndOrder)
{
	// openat exit: fd, dirfd, name, flags, mode, dev, ino.
	Frame f(307, {le(int64_t(3)), le(int64_t(-100)), cstr("/tmp/f"), le(uint32_t(0x7)), le(uint32_t(0)),
		      le(uint32_t(2049)), le(uint64_t(1234))},
		1766260000123456789ull, 42);
	// Compared as raw text, since parsing into plain json would sort the keys and hide their
	// order. The timestamp is a quoted string: it is far above 2^53, past which a reader that uses
	// doubles loses digits. The result appears twice, as "res" and as the parameter "fd", and pid
	// and comm are null because a lone event says nothing of its process.
	EXPECT_EQ(format_json(1, f.decoded),
		  "{\"kind\":\"event\",\"ts\":\"1766260000123456789\",\"rel_ns\":0,\"cpu\":1,\"pid\":null,\"tid\":42,"
		  "\"comm\":null,\"type\":307,\"name\":\"openat\",\"dir\":\"exit\",\"res\":3,\"params\":{\"fd\":3,"
		  "\"dirfd\":-100,\"name\":\"/tmp/f\",\"flags\":{\"code\":7,\"names\":[\"O_RDWR\",\"O_CREAT\"]},\"mode\":0,"
		  "\"dev\":2049,\"ino\":1234}}");
}

// Every event type: name, direction by parity, parameters in schema order,
// all null when empty.
TEST(ConsumerFormatJson, EveryEventTypeWithItsNameDirectionAndParameterOrder)
{
	for (uint16_t id = 0; id < PPM_EVENT_MAX; ++id) {
		const ppm_event_row& row = g_event_info[id];
		// Timestamp and thread id are derived from the type number, so each event has its own, and
		// the negated id checks that tid is printed as signed.
		Frame f(id, std::vector<Blob>(row.nparams), 10 + id, -int64_t(id));
		// ordered_json keeps the keys as they were written; plain json would sort them and make
		// the order checks below useless.
		auto j = nlohmann::ordered_json::parse(format_json(id % 5, f.decoded));
		std::vector<std::string> keys;
		for (auto& [k, v] : j.items())
			keys.push_back(k);
		// The exact list also shows that neither "res" nor "b64" is written when every parameter
		// is empty.
		ASSERT_EQ(keys, (std::vector<std::string>{"kind", "ts", "rel_ns", "cpu", "pid", "tid", "comm", "type", "name",
							  "dir", "params"}))
			<< id;
		EXPECT_EQ(j["kind"], "event");
		EXPECT_EQ(j["cpu"], id % 5);
		EXPECT_EQ(j["ts"], std::to_string(10u + id));
		EXPECT_EQ(j["tid"], -int64_t(id));
		EXPECT_EQ(j["type"], id);
		EXPECT_EQ(j["name"], row.name);
		EXPECT_EQ(j["dir"], id % 2 ? "exit" : "enter") << id;
		std::vector<std::string> names;
		for (auto& [k, v] : j["params"].items()) {
			names.push_back(k);
			EXPECT_TRUE(v.is_null());
		}
		// Fatal, because the loop below indexes names by the schema's parameter count.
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
	auto flags = param_of_type(PARAM_FLAGS32);
	auto enums = param_of_type(PARAM_ENUM32);
	const Blob v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	const name_value_pair* flag_names = g_event_info[flags.first].params[flags.second].info.names;
	const name_value_pair* enum_names = g_event_info[enums.first].params[enums.second].info.names;
	// The expected values below read the first row of both tables, so the test must stop here if
	// either is missing or empty.
	ASSERT_TRUE(flag_names && flag_names[0].name && enum_names && enum_names[0].name);

	struct Case {
		std::pair<uint16_t, uint32_t> where;
		Blob bytes;
		// A braced list whose items are all pairs starting with a string becomes a json object.
		// Lists of entries and empty lists therefore need json::array.
		nlohmann::json expected;
	};
	// The first byte of an address or tuple is the family: 2 for inet, 10 for inet6, 1 for unix.
	// Ports are little-endian, so {80, 0} is port 80. An fd list is a two-byte count followed by
	// ten bytes per entry, an eight-byte fd and two bytes of events, so two entries take 22 bytes.
	// In the flags row with 0x80000000 the bit without a name must come back under "unnamed", and
	// an unknown enum code keeps its number with a null name.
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
		{fds, cat({le(uint16_t(2)), le(int64_t(3)), le(uint16_t(0x9)), le(int64_t(-1)), le(uint16_t(0))}),
		 nlohmann::json::array({{{"fd", 3}, {"events", {{"code", 9}, {"names", {"POLLIN", "POLLRDHUP"}}}}},
					{{"fd", -1}, {"events", {{"code", 0}, {"names", nlohmann::json::array()}}}}})},
		{fds, le(uint16_t(0)), nlohmann::json::array()},
		{dynamic, Blob{0}, {{"variant", 0}, {"value", nullptr}}},
		// Flags and enums: the schema's code with the names beside it.
		{flags, le(uint32_t(flag_names[0].value)),
		 {{"code", flag_names[0].value}, {"names", {flag_names[0].name}}}},
		{flags, le(uint32_t(0x80000000u | flag_names[0].value)),
		 {{"code", 0x80000000u | flag_names[0].value}, {"names", {flag_names[0].name}}, {"unnamed", 0x80000000u}}},
		{enums, le(uint32_t(enum_names[0].value)), {{"code", enum_names[0].value}, {"name", enum_names[0].name}}},
		{enums, le(uint32_t(0xfffffff0u)), {{"code", 0xfffffff0u}, {"name", nullptr}}},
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
		// The variants come from the schema, and each one that is signed and eight bytes wide is
		// tried. The payload is then nine bytes, the variant's index and the value.
		uint32_t t = info.info.variants[v].type;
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
	// Three bytes cannot fill an eight-byte fd. The copy sits inside the parameter's own object
	// here, not in the event's "b64" that strings use.
	EXPECT_TRUE(p.contains("invalid"));
	EXPECT_EQ(base64_decode(p["b64"].get<std::string>()), (Blob{1, 2, 3}));
}

TEST(ConsumerFormatJson, ListsOfStringsAreArrays)
{
	// execve's exit: args, env and cgroups hold NUL-terminated strings.
	const ppm_event_row& row = g_event_info[PPME_EXECVE_8_X];
	// Looks positions up by name, so the test holds if the schema's parameters move. An unknown
	// name fails the test and falls back to 0.
	auto index = [&](std::string_view name) {
		for (uint32_t i = 0; i < row.nparams; ++i)
			if (name == row.params[i].name)
				return i;
		ADD_FAILURE() << name;
		return 0u;
	};
	std::vector<Blob> params(row.nparams);
	// The length is given because the literal contains NULs and would otherwise stop at the first:
	// 12 bytes for "/etc/passwd" and 13 for "/nonexistent", each with its terminator, make 25.
	params[index("args")] = text(std::string("/etc/passwd\0/nonexistent\0", 25));
	// 10 + 7 + 9 = 26 bytes. The last string has no terminator and must still be listed whole.
	params[index("env")] = text(std::string("PATH=/bin\0HOME=/\0TERM=dumb", 26)); // the last NUL cut off
	params[index("cgroups")] = text(std::string("cpu=/\0bad=\xff\0", 12));
	auto j = nlohmann::json::parse(format_json(0, Frame(PPME_EXECVE_8_X, params).decoded));
	EXPECT_EQ(j["params"]["args"], nlohmann::json({"/etc/passwd", "/nonexistent"}));
	EXPECT_EQ(j["params"]["env"], nlohmann::json({"PATH=/bin", "HOME=/", "TERM=dumb"}));
	EXPECT_EQ(j["params"]["cgroups"], nlohmann::json({"cpu=/", "bad=\xef\xbf\xbd"}));
	// The copy is of the whole payload, terminators included, not of the one bad string, so the
	// exact list can be rebuilt from it.
	EXPECT_EQ(base64_decode(j["b64"]["cgroups"].get<std::string>()), params[index("cgroups")]);
	EXPECT_FALSE(j["b64"].contains("args"));
	// An empty list, and a payload of another name that stays one string.
	params[index("args")] = {};
	// An empty payload reads null and not an empty array, as it does for other types.
	EXPECT_TRUE(nlohmann::json::parse(format_json(0, Frame(PPME_EXECVE_8_X, params).decoded))["params"]["args"].is_null());
	auto [type, data] = param_of_type(PARAM_BYTES);
	// Splitting goes with the parameter's name, so the check below only means something if this
	// parameter is not itself called args.
	ASSERT_NE(param_name(type, data), "args");
	auto one = nlohmann::json::parse(format_json(0, one_param(type, data, text(std::string("a\0b", 3))).decoded));
	EXPECT_EQ(one["params"][param_name(type, data)], std::string("a\0b", 3));
}

// The result of a call and its errno, whatever the result's type; the
// generic events by the call's own name.
TEST(ConsumerFormatResults, EveryFailedCallHasItsErrnoNameInTextAndJson)
{
	struct Case {
		Frame frame;
		nlohmann::json res;   // null: no result
		nlohmann::json err;   // null: no errno
		std::string name;
		std::string text_after_name; // what follows the event's name in the text line
	};
	// A negative result is an errno with its sign turned, so -2 gives ENOENT. In the text line the
	// result comes first without its parameter name, and the remaining parameters follow in schema
	// order. For generic events the second parameter is the call number: it supplies the name and
	// is not printed again.
	const Case cases[] = {
		{Frame(PPME_OPENAT_2_X, {le(int64_t(-2)), le(int64_t(-100)), cstr("/nonexistent"), le(uint32_t(1)),
					 le(uint32_t(0)), le(uint32_t(0)), le(uint64_t(0))}),
		 -2, "ENOENT", "openat",
		 " < = -2 ENOENT (No such file or directory) dirfd=AT_FDCWD(-100) name=/nonexistent "
		 "flags=O_RDONLY(0x1) mode=0 dev=0x0 ino=0"},
		{Frame(PPME_OPENAT_2_X, {le(int64_t(3)), le(int64_t(-100)), cstr("/etc/passwd"), le(uint32_t(1)),
					 le(uint32_t(0)), le(uint32_t(0x801)), le(uint64_t(7))}),
		 3, nullptr, "openat", " < = 3 dirfd=AT_FDCWD(-100) name=/etc/passwd flags=O_RDONLY(0x1) mode=0 dev=0x801 ino=7"},
		{Frame(PPME_IOCTL_2_X, {le(int64_t(-25)), le(int64_t(1)), le(uint64_t(0x5401)), le(uint64_t(0))}), -25,
		 "ENOTTY", "ioctl", " < = -25 ENOTTY (Inappropriate ioctl for device) fd=1 request=0x5401 argument=0x0"},
		// mmap's result is an address: hex when it worked.
		{Frame(PPME_MMAP_X, std::vector<Blob>{le(int64_t(-12)), {}, {}, {}, {}, {}, {}, {}, {}, {}}), -12, "ENOMEM",
		 "mmap",
		 " < = -12 ENOMEM (Cannot allocate memory) vm_size=(null) vm_rss=(null) vm_swap=(null) addr=(null) "
		 "length=(null) prot=(null) flags=(null) fd=(null) offset=(null)"},
		{Frame(PPME_GETUID_X, {le(uint32_t(1000))}), 1000, nullptr, "getuid", " < = 1000"},
		// Generic: getpid (172) and set_tid_address (96) by their names,
		// no result recorded; a number without a call keeps "syscall".
		{Frame(PPME_SYSCALL_X, {le(uint16_t(0)), le(uint16_t(172))}), nullptr, nullptr, "getpid", " <"},
		{Frame(PPME_SYSCALL_X, {le(uint16_t(0)), le(uint16_t(96))}), nullptr, nullptr, "set_tid_address", " <"},
		{Frame(PPME_SYSCALL_E, {le(uint16_t(0)), le(uint16_t(96))}), nullptr, nullptr, "set_tid_address", " >"},
		{Frame(PPME_SYSCALL_X, {le(uint16_t(0)), le(uint16_t(511))}), nullptr, nullptr, "syscall", " <"},
		// An empty result is no result.
		{Frame(PPME_GETUID_X, {{}}), nullptr, nullptr, "getuid", " < = (null)"},
		// Enter events and tracepoint events have none.
		{Frame(PPME_DROP_X, {le(uint32_t(4))}), nullptr, nullptr, "drop", " < ratio=4"},
	};
	for (const Case& c : cases) {
		auto j = nlohmann::json::parse(format_json(0, c.frame.decoded));
		// A missing key reads as null here, so a null in the table stands for "not in the line".
		EXPECT_EQ(j.value("res", nlohmann::json()), c.res) << j.dump();
		EXPECT_EQ(j.value("errno", nlohmann::json()), c.err) << j.dump();
		EXPECT_EQ(j["name"], c.name);
		// The name function must agree with the JSON name, also for generic calls, whose name
		// depends on a parameter and not on the type alone.
		EXPECT_EQ(std::string(event_name(c.frame.decoded)), c.name);
		std::string line = format_text(0, c.frame.decoded);
		// The default timestamp is split before its last nine digits. The question marks stand for
		// the command and process that a single event does not reveal.
		std::string head = "1766260000.123456789 cpu0 ?[?/42] " + c.name;
		// Fatal, because substr below throws if the line is shorter than the head.
		ASSERT_TRUE(line.starts_with(head)) << line;
		EXPECT_EQ(line.substr(head.size()), c.text_after_name);
	}
}

// What a stream learns: the process and command of each thread, from the
// process-start events and from a lookup; times relative to the first event.
TEST(ConsumerFormatStream, ThreadsByTheirProcessAndCommand)
{
	const ppm_event_row& clone = g_event_info[PPME_CLONE_4_X];
	auto at = [&](std::string_view name) {
		for (uint32_t i = 0; i < clone.nparams; ++i)
			if (name == clone.params[i].name)
				return i;
		ADD_FAILURE() << name;
		return 0u;
	};
	// sh (40) forks 41, which runs cat; 41 starts a thread 43.
	auto clone_exit = [&](int64_t tid, int64_t res, int64_t pid, const char* comm, uint32_t flags, uint64_t ts) {
		// Only the parameters that thread tracking needs are filled, the rest stay empty. res is
		// the new thread's id as the parent sees it, while tid is the caller's and also goes into
		// the frame's header.
		std::vector<Blob> p(clone.nparams);
		p[at("res")] = le(res);
		p[at("tid")] = le(tid);
		p[at("pid")] = le(pid);
		p[at("comm")] = cstr(comm);
		p[at("flags")] = le(flags);
		return Frame(PPME_CLONE_4_X, p, ts, tid);
	};
	const ppm_event_row& execve = g_event_info[PPME_EXECVE_8_X];
	std::vector<Blob> ex(execve.nparams);
	// Result 0, a successful execve; pid and comm are then found by name.
	ex[0] = le(int64_t(0));
	for (uint32_t i = 0; i < execve.nparams; ++i) {
		if (std::string_view(execve.params[i].name) == "pid")
			ex[i] = le(int64_t(41));
		if (std::string_view(execve.params[i].name) == "comm")
			ex[i] = cstr("cat");
	}
	uint32_t thread_flag = 0;
	// The table ends at a row without a name. Taking the value by name keeps the test free of the
	// schema's own number for the flag, and the check after it catches a name that was not found.
	for (const name_value_pair* row = clone.params[at("flags")].info.names; row->name; ++row)
		if (std::string_view(row->name) == "CLONE_THREAD")
			thread_flag = row->value;
	ASSERT_NE(thread_flag, 0u);

	EventPrinter printer(true);
	// Answers for thread 7 alone. Thread 40 is unknown both to the lookup and to the events so
	// far, so its first line shows question marks.
	printer.processes().set_lookup([](int64_t tid) -> std::optional<ThreadProcess> {
		if (tid == 7)
			return ThreadProcess{5, "from proc"};
		return std::nullopt;
	});
	std::string out;
	const uint64_t t0 = 1766260000000000000ull;
	// One printer takes all the events in time order, as each line depends on what earlier ones
	// taught it. The first event sets the zero for the times, so t0 prints as 0.000000000.
	printer.append_text(out, 0, Frame(PPME_GETUID_X, {le(uint32_t(0))}, t0, 40).decoded);
	// The event is learned before its own line is printed, so this line already says sh[40]. The
	// child 41 takes over the name sh until its execve.
	printer.append_text(out, 0, clone_exit(40, 41, 40, "sh", 0, t0 + 1000).decoded);
	printer.append_text(out, 1, Frame(PPME_GETUID_X, {le(uint32_t(0))}, t0 + 2000, 41).decoded);
	printer.append_text(out, 1, Frame(PPME_EXECVE_8_X, ex, t0 + 3000, 41).decoded);
	// With the thread flag, 43 joins process 41 instead of starting one of its own, which is why
	// its later line reads 41/43.
	printer.append_text(out, 1, clone_exit(41, 43, 41, "cat", thread_flag, t0 + 4000).decoded);
	// 41 renames itself.
	uint32_t set_name = 0;
	for (const name_value_pair* row = g_event_info[PPME_PRCTL_X].params[1].info.names; row->name; ++row)
		if (std::string_view(row->name) == "PR_SET_NAME")
			set_name = row->value;
	// The new name belongs to thread 41 only. Thread 43 took "cat" when it was created and still
	// shows it after this.
	printer.append_text(out, 1,
			    Frame(PPME_PRCTL_X, {le(int64_t(0)), le(set_name), cstr("kitty"), le(int64_t(0))}, t0 + 4500, 41)
				    .decoded);
	printer.append_text(out, 1, Frame(PPME_GETUID_X, {le(uint32_t(0))}, t0 + 5000, 41).decoded);
	printer.append_text(out, 2, Frame(PPME_GETUID_X, {le(uint32_t(0))}, t0 + 1500000000, 43).decoded);
	printer.append_text(out, 2, Frame(PPME_GETUID_X, {le(uint32_t(0))}, t0 + 1500000001, 7).decoded);
	std::vector<std::string> lines;
	std::istringstream in(out);
	// Keeps what stands before the direction mark: time, CPU, thread and event name. Results and
	// parameters are covered by other tests.
	for (std::string line; std::getline(in, line);)
		lines.push_back(line.substr(0, line.find(" < ")));
	// The process id stands alone when it equals the thread id, as in sh[40], and both are written
	// when they differ, as in cat[41/43]. A command with a space is quoted.
	EXPECT_EQ(lines, (std::vector<std::string>{
				 "0.000000000 cpu0 ?[?/40] getuid",
				 "0.000001000 cpu0 sh[40] clone",
				 "0.000002000 cpu1 sh[41] getuid",
				 "0.000003000 cpu1 cat[41] execve",
				 "0.000004000 cpu1 cat[41] clone",
				 "0.000004500 cpu1 kitty[41] prctl",
				 "0.000005000 cpu1 kitty[41] getuid",
				 "1.500000000 cpu2 cat[41/43] getuid",
				 "1.500000001 cpu2 \"from proc\"[5/7] getuid",
			 }));
	std::string json;
	// The JSON form shares the printer's state, so it knows thread 43's process and command from
	// the text calls above and counts rel_ns from the same t0, while ts stays absolute.
	printer.append_json(json, 2, Frame(PPME_GETUID_X, {le(uint32_t(0))}, t0 + 1500000002, 43).decoded);
	auto j = nlohmann::json::parse(json);
	EXPECT_EQ(j["pid"], 41);
	EXPECT_EQ(j["comm"], "cat");
	EXPECT_EQ(j["rel_ns"], 1500000002);
	EXPECT_EQ(j["ts"], std::to_string(t0 + 1500000002));
}

TEST(ConsumerFormatText, OpenatExitReadsLikeStrace)
{
	// Schema values: O_RDWR 0x3 | O_CREAT 0x4.
	Frame f(307, {le(int64_t(3)), le(int64_t(-100)), cstr("/tmp/f"), le(uint32_t(0x7)), le(uint32_t(0644)),
		      le(uint32_t(0x801)), le(uint64_t(1234))},
		12345678000ull, 42);
	// The timestamp is under 13 seconds, so the nine decimals must keep their trailing zeros. mode
	// prints in octal and dev in hex, where 0x801 is the 2049 that the JSON form would give.
	EXPECT_EQ(format_text(1, f.decoded), "12.345678000 cpu1 ?[?/42] openat < = 3 dirfd=AT_FDCWD(-100) name=/tmp/f "
					     "flags=O_RDWR|O_CREAT(0x7) mode=0644 dev=0x801 ino=1234");
}

TEST(ConsumerFormatText, ValuesOfEveryKind)
{
	auto path = param_of_type(PARAM_PATH);
	auto bytes = param_of_type(PARAM_BYTES);
	auto sig = param_of_type(PARAM_SIGNAL);
	auto tuple = param_of_type(PARAM_SOCKTUPLE);
	auto fds = param_of_type(PARAM_FDLIST);
	struct Case {
		std::pair<uint16_t, uint32_t> where;
		Blob bytes;
		std::string expected;
	};
	// A space is enough to make a string quoted, and an empty string is quoted to tell it from the
	// null of an empty payload. Valid UTF-8 stays readable while a stray byte such as ff is
	// escaped. Signal 0 has no name and stays a bare number, and an fd with no events shows 0x0.
	const Case cases[] = {
		{path, cstr("/a b"), "\"/a b\""},
		{path, cstr(""), "\"\""},
		{path, {}, "(null)"},
		{path, cstr("/tmp/\xc3\xa9\xff"), "\"/tmp/\xc3\xa9\\xff\""},
		{bytes, text("GET /\r\n\x01"), "\"GET /\\r\\n\\x01\""},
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
		// The leading space ties the match to a whole parameter name, so a longer name that ends
		// the same way cannot satisfy it.
		std::string wanted = std::string(" ").append(param_name(c.where.first, c.where.second)).append("=").append(c.expected);
		EXPECT_NE(line.find(wanted), std::string::npos) << line << "\nwanted:" << wanted;
	}
	EXPECT_NE(format_text(0, Frame(PPME_DROP_E, {le(uint32_t(4))}).decoded).find(" drop > ratio=4"), std::string::npos);
	EXPECT_NE(format_text(0, Frame(PPME_DROP_X, {le(uint32_t(4))}).decoded).find(" drop < ratio=4"), std::string::npos);
	// An errno parameter that is not the call's result keeps its name in
	// parentheses.
	Param res = decode_param(g_event_info[PPME_IOCTL_2_X].params[0], le(int64_t(-2)));
	EXPECT_EQ(param_text(res), "-2(ENOENT)");
}

TEST(ConsumerFormatText, FlagAndEnumNames)
{
	struct Case {
		const name_value_pair* table;
		uint64_t value;
		std::string flags;
	};
	// A row of several bits wins over rows that cover part of it: 0x7 is O_RDWR (0x3) and O_CREAT
	// (0x4), and 0xc000 is S_IFSOCK alone. Zero takes the table's zero name if it has one, such as
	// PROT_NONE. Bits left over are added in hex after at least one name, but a value without any
	// named bit gives an empty string, as 0x80000000 does for clone_flags.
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
	// A value without a row gives a null pointer, so callers must check before they use the name
	// as text.
	EXPECT_EQ(enum_name(lseek_whence, 9), nullptr);
}

// Whatever the value, the names of flags_text add back up to it: the named
// rows cover disjoint bits and the hex rest holds the bits without a name.
TEST(ConsumerFormatText, FlagNamesAlwaysAddUpToTheValue)
{
	// The fixed seed makes every run test the same values, so a failure can be repeated.
	std::mt19937_64 rng(7);
	for (u32 t = 0; t < g_vocabulary_count; ++t) {
		const vocabulary_entry& vocabulary = g_vocabularies[t];
		// Maps each name back to its bits. If a name occurred twice, emplace would keep the first
		// row.
		std::map<std::string, uint32_t> by_name;
		for (u32 r = 0; r < vocabulary.nrows; ++r)
			by_name.emplace(vocabulary.rows[r].name, vocabulary.rows[r].value);
		for (int i = 0; i < 200; ++i) {
			// The first rounds use the table's own values, so each of up to 200 rows is tried by
			// itself. Later rounds are random over 64 bits, with each bit set three times in eight
			// (1/2 of 3/4), so bits above the table's 32 must show up in the hex rest.
			uint64_t value = i < int(vocabulary.nrows) ? vocabulary.rows[i].value : (rng() & (rng() | rng()));
			std::string names = flags_text(vocabulary.rows, value);
			// An empty text means no name applied, so there is nothing to add up.
			if (names.empty())
				continue;
			uint64_t sum = 0;
			std::stringstream parts(names);
			for (std::string part; std::getline(parts, part, '|');) {
				// A part is either the hex rest or a name from this table; at() throws on a name
				// the table does not have.
				uint64_t bits = part.rfind("0x", 0) == 0 ? std::stoull(part, nullptr, 16) : by_name.at(part);
				// No bit may be claimed twice, which would happen if a multi-bit name were printed
				// beside one of its parts, such as O_RDWR with O_WRONLY. Names for zero add
				// nothing and pass.
				EXPECT_EQ(sum & bits, 0u) << vocabulary.name << " " << names;
				sum |= bits;
			}
			EXPECT_EQ(sum, value) << vocabulary.name << " " << names;
		}
	}
}

} // namespace
