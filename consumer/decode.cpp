/*
 * Turns an event's recorded bytes into typed values and answers questions about the decoded event,
 * such as its name, return value and errno. Both decode_event forms go through decode_header,
 * which picks the row of g_event_info and bounds the parameter count. Each parameter then passes
 * to decode_param, which resolves a dynamic selector and calls decode_value. A fault in one
 * parameter becomes an Invalid value and one of the whole event goes to its error text, so the
 * rest still decodes. Params keep pointers to the schema rows and a span of the event's bytes,
 * which must outlive any use of raw.
 */
#include "consumer/decode.h"

#include <cstring>

#include "consumer/syscall_names.h"

namespace ovrix {

namespace {

template <typename T>
T load(const uint8_t* p)
{
	// Copied rather than cast, since values sit at unaligned offsets such as &b[5]. The caller has
	// checked that sizeof(T) bytes are there.
	T v;
	std::memcpy(&v, p, sizeof(v));
	return v;
}

Invalid invalid(std::string reason) { return Invalid{std::move(reason)}; }

std::string length_text(size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

Value decode_fixed(uint32_t type, unsigned width, std::span<const uint8_t> b)
{
	// The exact length is required, so the loads below cannot run past the span.
	if (b.size() != width)
		return invalid(length_text(b.size()) + " for a " + std::to_string(width) + "-byte value");
	uint64_t u = 0;
	switch (width) {
	case 1:
		u = b[0];
		break;
	case 2:
		u = load<uint16_t>(b.data());
		break;
	case 4:
		u = load<uint32_t>(b.data());
		break;
	default:
		u = load<uint64_t>(b.data());
		break;
	}
	// The alternative stored tells later code the signedness: uint64_t here, int64_t below.
	if (!is_signed_type(type))
		return u;
	// Sign-extend from the value's width.
	unsigned shift = 64 - 8 * width;
	// The left shift puts the value's sign bit at bit 63 and the arithmetic right shift copies it
	// down. One byte 0xfe has shift 56 and gives -2; at width 8 the shift is 0 and nothing
	// changes.
	return int64_t(u << shift) >> shift;
}

// The characters of a NUL-terminated string that fills `b` exactly.
bool take_string(std::span<const uint8_t> b, std::string* out)
{
	// Only the last byte is tested, so NULs before it stay in the text. A lone NUL gives an empty
	// string, and `out` is untouched on failure.
	if (b.empty() || b.back() != 0)
		return false;
	out->assign(reinterpret_cast<const char*>(b.data()), b.size() - 1);
	return true;
}

Value decode_text(std::span<const uint8_t> b)
{
	Text t;
	if (!take_string(b, &t.bytes))
		return invalid("string without its terminating NUL");
	return t;
}

Value decode_sockaddr(std::span<const uint8_t> b)
{
	SockAddr a;
	// The family byte exists because decode_value returns before this call when the span is empty.
	a.family = b[0];
	switch (a.family) {
	case kFamilyInet:
		// 1 byte of family, 4 of address and 2 of port; the IPv6 form has 16 of address, hence 19.
		if (b.size() != 7)
			return invalid(length_text(b.size()) + " for an IPv4 address (7)");
		std::memcpy(a.addr.data(), &b[1], 4);
		a.port = load<uint16_t>(&b[5]);
		return a;
	case kFamilyInet6:
		if (b.size() != 19)
			return invalid(length_text(b.size()) + " for an IPv6 address (19)");
		std::memcpy(a.addr.data(), &b[1], 16);
		a.port = load<uint16_t>(&b[17]);
		return a;
	case kFamilyUnix:
		if (!take_string(b.subspan(1), &a.path))
			return invalid("unix address without its terminating NUL");
		return a;
	}
	return invalid("socket address of unknown family " + std::to_string(a.family));
}

Value decode_socktuple(std::span<const uint8_t> b)
{
	SockTuple t;
	t.family = b[0];
	switch (t.family) {
	case kFamilyInet:
		// 1 byte of family, then 4 of address and 2 of port for each end; with 16-byte addresses
		// the same sum is 37.
		if (b.size() != 13)
			return invalid(length_text(b.size()) + " for an IPv4 tuple (13)");
		std::memcpy(t.src_addr.data(), &b[1], 4);
		t.src_port = load<uint16_t>(&b[5]);
		std::memcpy(t.dst_addr.data(), &b[7], 4);
		t.dst_port = load<uint16_t>(&b[11]);
		return t;
	case kFamilyInet6:
		if (b.size() != 37)
			return invalid(length_text(b.size()) + " for an IPv6 tuple (37)");
		std::memcpy(t.src_addr.data(), &b[1], 16);
		t.src_port = load<uint16_t>(&b[17]);
		std::memcpy(t.dst_addr.data(), &b[19], 16);
		t.dst_port = load<uint16_t>(&b[35]);
		return t;
	case kFamilyUnix:
		// 1 byte of family, two 8-byte socket values and at least the NUL of the path, which
		// starts at byte 17.
		if (b.size() < 18)
			return invalid(length_text(b.size()) + " for a unix tuple (at least 18)");
		t.src_sock = load<uint64_t>(&b[1]);
		t.dst_sock = load<uint64_t>(&b[9]);
		if (!take_string(b.subspan(17), &t.path))
			return invalid("unix tuple path without its terminating NUL");
		return t;
	}
	return invalid("socket tuple of unknown family " + std::to_string(t.family));
}

Value decode_fdlist(std::span<const uint8_t> b)
{
	if (b.size() < 2)
		return invalid(length_text(b.size()) + " for a descriptor list (at least 2)");
	uint16_t count = load<uint16_t>(b.data());
	// Checked before the list is allocated, so a count the bytes do not back is refused. Two
	// entries need 22 bytes: descriptors at 2 and 12, their events at 10 and 20.
	if (b.size() != 2 + 10 * size_t(count))
		return invalid(length_text(b.size()) + " for a descriptor list of " + std::to_string(count) + " entries");
	FdList list(count);
	for (size_t i = 0; i < count; ++i) {
		list[i].fd = load<int64_t>(&b[2 + 10 * i]);
		list[i].events = load<uint16_t>(&b[10 + 10 * i]);
	}
	return list;
}

} // namespace

unsigned fixed_width(uint32_t type)
{
	switch (type) {
	case PARAM_INT8:
	case PARAM_UINT8:
	case PARAM_SIGNAL:
	case PARAM_FLAGS8:
	case PARAM_ENUM8:
		return 1;
	case PARAM_INT16:
	case PARAM_UINT16:
	case PARAM_SYSCALL_ID:
	case PARAM_FLAGS16:
	case PARAM_ENUM16:
		return 2;
	case PARAM_INT32:
	case PARAM_UINT32:
	case PARAM_FLAGS32:
	case PARAM_UID:
	case PARAM_GID:
	case PARAM_SIGSET:
	case PARAM_MODE:
	case PARAM_ENUM32:
		return 4;
	case PARAM_INT64:
	case PARAM_UINT64:
	case PARAM_ERRNO:
	case PARAM_FD:
	case PARAM_PID:
	case PARAM_RELTIME:
	case PARAM_ABSTIME:
		return 8;
	}
	// Zero sends decode_value on to its switch of variable-length types.
	return 0;
}

bool is_signed_type(uint32_t type)
{
	switch (type) {
	case PARAM_INT8:
	case PARAM_INT16:
	case PARAM_INT32:
	case PARAM_INT64:
	case PARAM_ERRNO:
	case PARAM_FD:
	case PARAM_PID:
		return true;
	}
	return false;
}

Value decode_value(uint32_t type, std::span<const uint8_t> bytes)
{
	// Comes before any type is looked at, so an empty parameter of whatever type is valid and the
	// decoders below may read their first byte.
	if (bytes.empty())
		return std::monostate{};
	if (unsigned width = fixed_width(type))
		return decode_fixed(type, width, bytes);
	switch (type) {
	case PARAM_STRING:
	case PARAM_PATH:
	case PARAM_RELPATH:
		return decode_text(bytes);
	case PARAM_BYTES:
		return Bytes{{bytes.begin(), bytes.end()}};
	case PARAM_SOCKADDR:
		return decode_sockaddr(bytes);
	case PARAM_SOCKTUPLE:
		return decode_socktuple(bytes);
	case PARAM_FDLIST:
		return decode_fdlist(bytes);
	}
	return invalid("type " + std::to_string(type) + " has no encoding");
}

Param decode_param(const ppm_param_info& info, std::span<const uint8_t> bytes)
{
	Param p;
	p.info = &info;
	p.raw = bytes;
	if (info.type != PARAM_DYNAMIC) {
		p.value_info = &info;
		p.value = decode_value(info.type, bytes);
		return p;
	}
	if (bytes.empty())
		return p; // empty, like any parameter of length 0
	// The first byte selects the variant and the value follows it. A selector with nothing after
	// it decodes to the empty value, while raw still holds the selector byte.
	p.variant = bytes[0];
	if (!info.info.variants || p.variant >= info.ninfo) {
		p.value = invalid("selector " + std::to_string(p.variant) + " beyond the " + std::to_string(info.ninfo) +
				  " variants");
		return p;
	}
	p.value_info = &info.info.variants[p.variant];
	// decode_value has no case for a dynamic type, and only one selector byte is taken.
	if (p.value_info->type == PARAM_DYNAMIC) {
		p.value = invalid("a variant cannot be dynamic");
		return p;
	}
	p.value = decode_value(p.value_info->type, bytes.subspan(1));
	return p;
}

std::string Param::name() const
{
	// strnlen bounds the read to the array, for a name that fills it without a NUL.
	return info ? std::string(info->name, strnlen(info->name, sizeof(info->name))) : std::string();
}

std::string DecodedEvent::name() const
{
	return row ? std::string(row->name, strnlen(row->name, sizeof(row->name))) : std::string();
}

bool DecodedEvent::valid() const
{
	if (!error.empty())
		return false;
	for (const Param& p : params)
		if (!p.valid())
			return false;
	return true;
}

const Param* DecodedEvent::find(std::string_view wanted) const
{
	for (const Param& p : params)
		if (p.info && wanted == std::string_view(p.info->name, strnlen(p.info->name, sizeof(p.info->name))))
			return &p;
	return nullptr;
}

namespace {

// The event's header fields and its row; how many parameters to decode.
uint32_t decode_header(DecodedEvent* out, uint64_t ts, int64_t tid, uint16_t type, uint32_t nparams)
{
	out->ts = ts;
	out->tid = tid;
	out->type = type;
	// Tested before the table is indexed. Returning 0 keeps both callers from touching the row,
	// which stays null.
	if (type >= PPM_EVENT_MAX) {
		out->error = "unknown event type " + std::to_string(type);
		return 0;
	}
	out->row = &g_event_info[type];
	uint32_t n = nparams;
	// The smaller count wins: 5 recorded against 3 in the schema decodes 3, and 2 against 3
	// decodes 2. The error stays set either way, so valid() is false.
	if (n != out->row->nparams) {
		out->error = "event has " + std::to_string(n) + " parameters, its type " + std::to_string(out->row->nparams);
		if (n > out->row->nparams)
			n = out->row->nparams;
	}
	out->params.reserve(n);
	return n;
}

} // namespace

DecodedEvent decode_event(const EventView& ev, machine m)
{
	DecodedEvent out;
	out.events_machine = m;
	uint32_t n = decode_header(&out, ev.ts(), ev.tid(), ev.type(), ev.nparams());
	for (uint32_t i = 0; i < n; ++i)
		out.params.push_back(decode_param(out.row->params[i], ev.param(i)));
	return out;
}

DecodedEvent decode_event(const EventRef& ev, machine m)
{
	DecodedEvent out;
	out.events_machine = m;
	uint32_t n = decode_header(&out, ev.ts, ev.tid, ev.type, ev.nparams);
	ParamCursor cursor = ev.params();
	ParamRef p;
	for (uint32_t i = 0; i < n && cursor.next(&p); ++i)
		out.params.push_back(decode_param(out.row->params[i], {p.data, p.len}));
	// The cursor stopped early, and the parameters decoded so far are kept. A count mismatch found
	// earlier keeps its own message.
	if (out.params.size() < n && out.error.empty())
		out.error = "parameter " + std::to_string(out.params.size()) + " reaches past the event's end";
	return out;
}

// --- what an event means to a reader ---

bool is_generic_syscall(const DecodedEvent& ev)
{
	return ev.row && ev.row->nparams > 0 && ev.row->params[0].type == PARAM_SYSCALL_ID;
}

std::string_view event_name(const DecodedEvent& ev)
{
	if (!ev.row)
		return {};
	if (is_generic_syscall(ev)) {
		// A number that is absent, empty, Invalid or without a name falls through to the schema's
		// name.
		const Param* nr = ev.find("nativeID");
		if (const uint64_t* n = nr ? std::get_if<uint64_t>(&nr->value) : nullptr) {
			std::string_view name = syscall_name(ev.events_machine, unsigned(*n));
			if (!name.empty())
				return name;
		}
	}
	return {ev.row->name, strnlen(ev.row->name, sizeof(ev.row->name))};
}

const Param* result_param(const DecodedEvent& ev)
{
	// A generic event's first parameter is the schema's ID, which would otherwise be taken for a
	// return value.
	if (!ev.row || !ev.is_exit() || !(ev.row->category & CAT_SYSCALL) || ev.params.empty() ||
	    is_generic_syscall(ev))
		return nullptr;
	return &ev.params[0];
}

std::optional<int64_t> result_value(const DecodedEvent& ev)
{
	const Param* p = result_param(ev);
	if (!p)
		return std::nullopt;
	if (const int64_t* s = std::get_if<int64_t>(&p->value))
		return *s;
	if (const uint64_t* u = std::get_if<uint64_t>(&p->value)) {
		// Only a 64-bit value can hold a negated errno; any other value
		// above the signed range does not fit the result.
		const bool wide = p->value_info && fixed_width(p->value_info->type) == 8;
		// A 64-bit 0xfffffffffffffff4 becomes -12. The same pattern in 32 bits, 0xfffffff4, stays
		// 4294967284, as a uid or similar may hold it.
		if (wide && int64_t(*u) < 0 && int64_t(*u) >= -4095)
			return int64_t(*u);
		if (int64_t(*u) < 0)
			return std::nullopt;
		return int64_t(*u);
	}
	return std::nullopt;
}

int result_errno(const DecodedEvent& ev)
{
	const Param* p = result_param(ev);
	if (!p || !p->value_info)
		return 0;
	// Follows result_value's rule that a narrower unsigned value is no errno, whatever its bits.
	int64_t v = 0;
	if (const int64_t* s = std::get_if<int64_t>(&p->value))
		v = *s;
	else if (const uint64_t* u = std::get_if<uint64_t>(&p->value); u && fixed_width(p->value_info->type) == 8)
		v = int64_t(*u);
	else
		return 0;
	// A result of -2 gives 2 and -5000 gives 0. The lower bound also keeps the negated value
	// within int.
	return v < 0 && v >= -4095 ? int(-v) : 0;
}

bool is_string_list(const ppm_param_info& info)
{
	if (info.type != PARAM_BYTES)
		return false;
	std::string_view name(info.name, strnlen(info.name, sizeof(info.name)));
	// The schema type is plain bytes for these, so the parameter's name is what tells a list from
	// other payloads.
	return name == "args" || name == "env" || name == "cgroups";
}

std::vector<std::string_view> string_list_items(std::span<const uint8_t> bytes)
{
	std::vector<std::string_view> items;
	std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
	while (!rest.empty()) {
		size_t nul = rest.find('\0');
		// Without a NUL, substr takes the whole rest. "a\0\0" gives "a" and an empty item; "a\0b"
		// gives "a" and "b". The items are views into `bytes`, which must outlive them.
		items.push_back(rest.substr(0, nul));
		if (nul == std::string_view::npos)
			break;
		rest.remove_prefix(nul + 1);
	}
	return items;
}

} // namespace ovrix
