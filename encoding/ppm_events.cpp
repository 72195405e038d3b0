// The parameter writer and the user-memory copies it reads through.
#include "encoding/ppm_events.h"

#include "encoding/param_encoding.h"

#include "encoding/snaplen.h"
#include "schema/event_row.h"

namespace {

// One parameter's length slot in the event's length array.
inline void set_len_slot(filler_context* ctx, u32 index, u16 len)
{
	memcpy(ctx->buffer + 2 * index, &len, sizeof(len));
}

inline u16 get_len_slot(const filler_context* ctx, u32 index)
{
	u16 len;
	memcpy(&len, ctx->buffer + 2 * index, sizeof(len));
	return len;
}

// The line and the dump of the event's first bytes go together, within the
// event path's budget of error lines.
void log_too_many_arguments(const filler_context* ctx)
{
	if (!event_log_ratelimit())
		return;
	pr_err("ovrix: (%u)val_to_ring: too many arguments for event #%u, type=%u, curarg=%u, nargs=%u tid:%u\n",
	       smp_processor_id(), ctx->committed_events, ctx->event_type, ctx->curarg, ctx->nargs,
	       u32(task_pid_nr(get_current())));
	memory_dump(ctx->buffer - EVENT_HEADER_SIZE);
}

int invalid_type(const filler_context* ctx, u32 type)
{
	pr_err_event("ovrix: val_to_ring: invalid argument type %d. Event %u (%s) might have less parameters than what "
		     "has been declared in nparams\n",
		     int(type), ctx->event_type, g_event_info[ctx->event_type].name);
	return FILLER_INTERNAL_ERROR;
}

// Writes a fixed-width value's low `width` bytes; -1 when they do not fit.
inline s64 encode_fixed(u8* dst, u64 value, u32 width, u32 max_len)
{
	if (max_len < width)
		return FILLER_BUFFER_FULL;
	store_fixed(dst, value, width);
	return width;
}

inline s64 encode_string(u8* dst, u64 value, bool from_user, u32 max_len)
{
	if (!value)
		return 0;
	char* d = reinterpret_cast<char*>(dst);
	if (from_user) {
		long r = ppm_strncpy_from_user(d, value, max_len);
		if (r < 0)
			return 0;
		d[max_len - 1] = '\0';
		return r;
	}
	long r = sized_strscpy(d, reinterpret_cast<const char*>(value), max_len);
	if (r == -E2BIG)
		return max_len;
	return r + 1;
}

inline s64 encode_raw(u8* dst, u64 value, u32 len, bool from_user, u32 max_len)
{
	if (!value)
		return 0;
	if (len >= max_len)
		return FILLER_BUFFER_FULL;
	if (from_user) {
		if (ppm_copy_from_user(dst, value, len))
			return 0;
	} else {
		memcpy(dst, reinterpret_cast<const void*>(value), len);
	}
	return len;
}

constexpr u32 PAYLOAD_LOOKAHEAD = 16;

OVRIX_EVENT_PATH s64 encode_payload(filler_context* ctx, u8* dst, u64 value, u32 len, bool from_user, u32 max_len)
{
	if (!value || len == 0)
		return 0;
	if (!from_user) {
		if (ctx->apply_snaplen)
			len = min_t(len, compute_snaplen(ctx, reinterpret_cast<const u8*>(value), len));
		if (len >= max_len)
			return FILLER_BUFFER_FULL;
		memcpy(dst, reinterpret_cast<const void*>(value), len);
		return len;
	}
	u32 look = min_t(len, PAYLOAD_LOOKAHEAD);
	if (max_len <= look)
		return FILLER_BUFFER_FULL;
	// A snap length that does not depend on the bytes: one copy of what is
	// kept (at least the lookahead, as below), not two.
	if (len > PAYLOAD_LOOKAHEAD && !(ctx->apply_snaplen && snaplen_reads_payload(ctx))) {
		u32 target = min_t(len, max_len);
		if (ctx->apply_snaplen)
			target = min_t(target, compute_snaplen(ctx, dst, 0));
		// Nothing kept (a snap length of 0), and no first bytes to
		// look at: nothing to copy.
		if (target == 0)
			return 0;
		if (ppm_copy_from_user(dst, value, max_t(target, look)))
			return 0;
		return target;
	}
	if (ppm_copy_from_user(dst, value, look))
		return 0;
	if (len <= PAYLOAD_LOOKAHEAD)
		return len;
	u32 target = min_t(len, max_len);
	if (ctx->apply_snaplen)
		target = min_t(target, compute_snaplen(ctx, dst, PAYLOAD_LOOKAHEAD));
	if (target <= PAYLOAD_LOOKAHEAD)
		return target;
	if (ppm_copy_from_user(dst + PAYLOAD_LOOKAHEAD, value + PAYLOAD_LOOKAHEAD, target - PAYLOAD_LOOKAHEAD))
		return 0;
	return target;
}

} // namespace

namespace {

// Every parameter but a fixed-layout one, which val_to_ring writes itself.
OVRIX_EVENT_PATH __attribute__((noinline)) int val_to_ring_general(filler_context* ctx, u64 value, u32 len,
								     bool from_user, u8 dyn_idx);

} // namespace

// The checks and the fixed-layout parameters, the most common kind, in a
// function small enough to need no saved registers; the rest out of line.
OVRIX_EVENT_PATH int val_to_ring(filler_context* ctx, u64 value, u32 len, bool from_user, u8 dyn_idx)
{
	if (unlikely(ctx->curarg >= ctx->nargs)) {
		log_too_many_arguments(ctx);
		return FILLER_INTERNAL_ERROR;
	}
	if (unlikely(ctx->data_room == 0))
		return FILLER_BUFFER_FULL;

	// A fixed-layout parameter straight to its bytes: the value's low
	// bytes and their count in the length slot.
	const encoding_class direct = class_of(g_event_info[ctx->event_type].params[ctx->curarg].type);
	if (likely(direct >= ENC_1 && direct <= ENC_8)) {
		const u32 width = 1u << (direct - ENC_1);
		const u32 max_len = min_t(ctx->data_room, u32(PPM_MAX_ARG_SIZE));
		u8* dst = ctx->buffer + ctx->data_offset;
		if (unlikely(max_len < width)) {
			set_len_slot(ctx, ctx->curarg, 0);
			return FILLER_BUFFER_FULL;
		}
		store_fixed(dst, value, width);
		set_len_slot(ctx, ctx->curarg, u16(width));
		ctx->data_offset += width;
		ctx->data_room -= width;
		ctx->curarg += 1;
		return FILLER_OK;
	}
	return val_to_ring_general(ctx, value, len, from_user, dyn_idx);
}

namespace {

OVRIX_EVENT_PATH int val_to_ring_general(filler_context* ctx, u64 value, u32 len, bool from_user, u8 dyn_idx)
{
	u32 max_len = min_t(ctx->data_room, u32(PPM_MAX_ARG_SIZE));
	const ppm_param_info& param = g_event_info[ctx->event_type].params[ctx->curarg];
	u32 type = param.type;

	if (type == PARAM_DYNAMIC) {
		if (!param.info.variants) {
			set_len_slot(ctx, ctx->curarg, 0);
			return invalid_type(ctx, type);
		}
		if (dyn_idx >= param.ninfo)
			return FILLER_INTERNAL_ERROR;
		ctx->buffer[ctx->data_offset] = dyn_idx;
		ctx->data_offset += 1;
		ctx->data_room -= 1;
		set_len_slot(ctx, ctx->curarg, 1);
		max_len -= 1;
		type = param.info.variants[dyn_idx].type;
		// A variant is never itself dynamic.
		if (type == PARAM_DYNAMIC)
			return invalid_type(ctx, type);
	} else {
		set_len_slot(ctx, ctx->curarg, 0);
	}

	u8* dst = ctx->buffer + ctx->data_offset;
	s64 n;
	switch (class_of(type)) {
	case ENC_1:
		n = encode_fixed(dst, value, 1, max_len);
		break;
	case ENC_2:
		n = encode_fixed(dst, value, 2, max_len);
		break;
	case ENC_4:
		n = encode_fixed(dst, value, 4, max_len);
		break;
	case ENC_8:
		n = encode_fixed(dst, value, 8, max_len);
		break;
	case ENC_STRING:
		// Only a selector byte can leave no room at all; a string needs at
		// least its terminating NUL.
		n = max_len == 0 ? s64(FILLER_BUFFER_FULL) : encode_string(dst, value, from_user, max_len);
		break;
	case ENC_PAYLOAD:
		n = encode_payload(ctx, dst, value, len, from_user, max_len);
		break;
	case ENC_RAW:
		n = encode_raw(dst, value, len, from_user, max_len);
		break;
	default:
		return invalid_type(ctx, type);
	}
	if (n < 0)
		return int(n);

	set_len_slot(ctx, ctx->curarg, u16(get_len_slot(ctx, ctx->curarg) + n));
	ctx->data_offset += u32(n);
	ctx->data_room -= u32(n);
	ctx->curarg += 1;
	return FILLER_OK;
}

} // namespace

OVRIX_EVENT_PATH int push_empty_param(filler_context* ctx)
{
	if (unlikely(ctx->curarg >= ctx->nargs)) {
		log_too_many_arguments(ctx);
		return FILLER_INTERNAL_ERROR;
	}
	set_len_slot(ctx, ctx->curarg, 0);
	ctx->curarg += 1;
	return FILLER_OK;
}

OVRIX_EVENT_PATH unsigned long ppm_copy_from_user(void* dst, u64 user_src, unsigned long n)
{
	unsigned long res = n;
	pagefault_disable();
	if (likely(access_ok(user_src, n))) {
		__check_object_size(dst, n, false);
		res = __arch_copy_from_user(dst, user_src, n);
	}
	pagefault_enable();
	return res;
}

OVRIX_EVENT_PATH long ppm_strncpy_from_user(char* dst, u64 user_src, unsigned long n)
{
	long res = 0;
	pagefault_disable();
	unsigned long copied = 0;
	while (copied < n) {
		unsigned long chunk = min_t(4ul, n - copied);
		u64 src = user_src + copied;
		if (!access_ok(src, chunk)) {
			res = -1;
			goto out;
		}
		__check_object_size(dst + copied, chunk, false);
		if (__arch_copy_from_user(dst + copied, src, chunk)) {
			res = -1;
			goto out;
		}
		for (unsigned long i = 0; i < chunk; ++i) {
			if (dst[copied + i] == '\0') {
				res = long(copied + i + 1);
				goto out;
			}
		}
		copied += chunk;
	}
	res = long(n);
out:
	pagefault_enable();
	return res;
}

void memory_dump(const void* p)
{
	const u8* bytes = static_cast<const u8*>(p);
	for (u32 off = 0; off < 32; off += 8)
		pr_info("ovrix: %*ph\n", 8, bytes + off);
}

#if OVRIX_CHECK_PUSHES
namespace {

bool is_fixed_width(encoding_class cls)
{
	return cls == ENC_1 || cls == ENC_2 || cls == ENC_4 || cls == ENC_8;
}

bool kind_suits(param_kind kind, u32 type)
{
	const encoding_class cls = class_of(type);
	switch (kind) {
	case param_kind::integer:
		return is_fixed_width(cls);
	case param_kind::syscall_arg:
		return is_fixed_width(cls) || cls == ENC_STRING;
	case param_kind::user_string:
	case param_kind::kernel_string:
		return cls == ENC_STRING;
	case param_kind::user_buffer:
	case param_kind::kernel_buffer:
		return cls == ENC_PAYLOAD || cls == ENC_RAW;
	case param_kind::empty:
		// Length 0 means "absent" for data; a number has a fixed width.
		return !is_fixed_width(cls);
	}
	return false;
}

const char* kind_text(param_kind kind)
{
	switch (kind) {
	case param_kind::integer:
		return "a number";
	case param_kind::syscall_arg:
		return "a system call argument";
	case param_kind::user_string:
		return "a user string";
	case param_kind::kernel_string:
		return "a kernel string";
	case param_kind::user_buffer:
		return "a user buffer";
	case param_kind::kernel_buffer:
		return "a kernel buffer";
	case param_kind::empty:
		return "an empty value";
	}
	return "an unknown kind of value";
}

// What a parameter type takes, in the words of kind_text.
const char* type_takes(u32 type)
{
	if (type == PARAM_DYNAMIC)
		return "a variant";
	switch (class_of(type)) {
	case ENC_1:
	case ENC_2:
	case ENC_4:
	case ENC_8:
		return "a number";
	case ENC_STRING:
		return "a string";
	case ENC_PAYLOAD:
	case ENC_RAW:
		return "a buffer";
	default:
		return "only an empty value";
	}
}

// The type a pushed value is written as: a variant's own type, or the
// parameter's. False, with the reason in `why`, when it has none.
bool value_type(const ppm_param_info& param, const param_value& v, u32* type, const char** why)
{
	if (!v.is_variant) {
		*type = param.type;
		if (param.type == PARAM_DYNAMIC && v.kind != param_kind::empty) {
			*why = "a dynamic parameter takes a variant";
			return false;
		}
		return true;
	}
	if (param.type != PARAM_DYNAMIC) {
		*why = "a variant is for a dynamic parameter";
		return false;
	}
	if (!param.info.variants || v.dyn_idx >= param.ninfo) {
		*why = "the parameter has no such variant";
		return false;
	}
	if (v.kind == param_kind::empty) {
		*why = "an empty value is no variant";
		return false;
	}
	*type = param.info.variants[v.dyn_idx].type;
	return true;
}

// Appends to `message` of `size` bytes, keeping it terminated; `used`
// counts what it holds.
template <typename... Args>
void append(char* message, size_t size, size_t& used, const char* fmt, Args... args)
{
	if (used >= size - 1)
		return;
	const int n = snprintf(message + used, size - used, fmt, args...);
	if (n > 0)
		used = min_t(size - 1, used + size_t(n));
}

[[noreturn]] void bad_push(const filler_context* ctx, u32 index, const char* name, const param_value& v,
			   const char* why)
{
	const ppm_event_row& row = g_event_info[ctx->event_type];
	char message[512];
	size_t used = 0;
	append(message, sizeof(message), used, "ovrix: bad push in the filler of event %u (%s), parameter %u: ",
	       ctx->event_type, row.name, index);
	if (index < row.nparams && index < PPM_MAX_EVENT_PARAMS) {
		const ppm_param_info& param = row.params[index];
		append(message, sizeof(message), used, "the row has '%s' of type 0x%02x (takes %s)", param.name,
		       param.type, type_takes(param.type));
		if (v.is_variant && param.type == PARAM_DYNAMIC && param.info.variants && v.dyn_idx < param.ninfo) {
			const u32 variant_type = param.info.variants[v.dyn_idx].type;
			append(message, sizeof(message), used, ", variant %u of type 0x%02x (takes %s)", u32(v.dyn_idx),
			       variant_type, type_takes(variant_type));
		}
	} else {
		append(message, sizeof(message), used, "the row has %u parameters", row.nparams);
	}
	append(message, sizeof(message), used, ", the filler pushed '%s' as %s", name ? name : "(by index)",
	       kind_text(v.kind));
	if (v.is_variant)
		append(message, sizeof(message), used, " in variant %u", u32(v.dyn_idx));
	append(message, sizeof(message), used, ": %s", why);
	model_bad_push(message);
}

// The pushes found right, by event type and parameter: the name's address,
// the kind and the variant of the last push of each that passed every
// check, so that the same push again (a filler's PUSH line runs with the
// same literal name each time) costs one comparison. The checks depend on
// nothing else: the rows are constant.
u64 g_checked_pushes[PPM_EVENT_MAX][PPM_MAX_EVENT_PARAMS];

inline u64 push_key(const char* name, const param_value& v)
{
	return u64(reinterpret_cast<uintptr_t>(name)) << 16 | u64(v.kind) << 10 | u64(v.is_variant) << 9 |
	       u64(v.dyn_idx) << 1 | 1;
}

} // namespace

void check_push(const filler_context* ctx, u32 index, const char* name, const param_value& value)
{
	if (ctx->curarg >= ctx->nargs)
		return;
	if (index != ctx->curarg)
		bad_push(ctx, index, name, value, "it is not the next parameter");
	const bool memo = ctx->event_type < PPM_EVENT_MAX && index < PPM_MAX_EVENT_PARAMS;
	const u64 key = push_key(name, value);
	if (memo && __atomic_load_n(&g_checked_pushes[ctx->event_type][index], __ATOMIC_RELAXED) == key)
		return;
	const ppm_event_row& row = g_event_info[ctx->event_type];
	if (index >= row.nparams || index >= PPM_MAX_EVENT_PARAMS)
		bad_push(ctx, index, name, value, "there is no such parameter");
	const ppm_param_info& param = row.params[index];
	if (name && strcmp(name, param.name) != 0)
		bad_push(ctx, index, name, value, "the names differ");
	u32 type = 0;
	const char* why = "";
	if (!value_type(param, value, &type, &why))
		bad_push(ctx, index, name, value, why);
	if (!kind_suits(value.kind, type))
		bad_push(ctx, index, name, value, "the type does not take it");
	if (memo)
		__atomic_store_n(&g_checked_pushes[ctx->event_type][index], key, __ATOMIC_RELAXED);
}
#endif
