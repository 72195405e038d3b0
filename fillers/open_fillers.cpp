// The open family: open, openat, openat2, creat and open_by_handle_at. The
// enter events carry the arguments as the call got them; the exit events add
// what the kernel made of them, read from the descriptor just opened.
#include "fillers/fillers.h"

#include "encoding/filler.h"
#include "encoding/file_conversions.h"

namespace {

// openat2's struct open_how as the caller passes it (24 bytes, the kernel's
// layout; later versions of the record only grow at the end).
struct open_how_user {
	u64 flags;
	u64 mode;
	u64 resolve;
};
static_assert(sizeof(open_how_user) == 24);

// Descriptors are unsigned ints in the kernel; no larger result names one.
constexpr s64 FD_MAX = 0x7fffffff;

// What an open-family exit reports of the descriptor it returned: all 0 for
// a failed call, a task without a file table, or a descriptor closed (by
// another thread) before the filler looks.
struct opened_fd {
	u32 dev;      // user-space encoding of the super block's device
	u64 ino;
	bool created; // this open created the file
	u8 layer;     // enum overlay_layer_value
};

OVRIX_EVENT_PATH opened_fd read_opened_fd(s64 res)
{
	file_facts facts{};
	if (res >= 0)
		fd_read_facts(res, &facts);
	return opened_fd{dev_to_schema(facts.dev), facts.ino, facts.created, facts.overlay_layer};
}

// flags of an open-family exit: the call's flags and those the descriptor
// adds.
inline u32 exit_open_flags(u64 flags, const opened_fd& o)
{
	return open_flags_to_schema(flags) | open_fd_flags_to_schema(o.created, o.layer);
}

// creat's mode is its argument's permission, set-id and sticky bits, flags
// or not.
inline u32 creat_mode(u64 mode) { return u32(mode) & 0xfff; }

// The path of the file open at `res`, rendered into the scratch page, or
// null when there is no file or d_path cannot render it. The reference is
// dropped before the caller writes anything.
OVRIX_EVENT_PATH const char* opened_fd_path(filler_context* ctx, s64 res)
{
	if (res < 0 || res > FD_MAX)
		return nullptr;
	struct file* f = fget(static_cast<unsigned int>(res));
	if (!f)
		return nullptr;
	const s32 at = file_d_path(f, ctx->str_storage, STR_STORAGE_SIZE);
	fput(f);
	return at >= 0 ? ctx->str_storage + at : nullptr;
}

} // namespace

// --- Enter events: the arguments, before the kernel acts on them -------------

OVRIX_EVENT_PATH int f_sys_open_e(filler_context* ctx)
{
	const u64 flags = arg_u64(ctx, 1);
	PUSH(ctx, name, user_string(arg_uaddr(ctx, 0)));
	PUSH(ctx, flags, open_flags_to_schema(flags));
	PUSH(ctx, mode, open_mode_to_schema(flags, arg_u64(ctx, 2)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_openat_e(filler_context* ctx)
{
	const u64 flags = arg_u64(ctx, 2);
	PUSH(ctx, dirfd, arg_fd(ctx, 0));
	PUSH(ctx, name, user_string(arg_uaddr(ctx, 1)));
	PUSH(ctx, flags, open_flags_to_schema(flags));
	PUSH(ctx, mode, open_mode_to_schema(flags, arg_u64(ctx, 3)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_openat2_e(filler_context* ctx)
{
	PUSH(ctx, dirfd, arg_fd(ctx, 0));
	PUSH(ctx, name, user_string(arg_uaddr(ctx, 1)));
	// Without its open_how the event says nothing of the open: dropped.
	open_how_user how;
	if (const int r = read_user(&how, arg_uaddr(ctx, 2)); r != FILLER_OK)
		return r;
	PUSH(ctx, flags, open_flags_to_schema(how.flags));
	PUSH(ctx, mode, open_mode_to_schema(how.flags, how.mode));
	PUSH(ctx, resolve, openat2_resolve_to_schema(how.resolve));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_creat_e(filler_context* ctx)
{
	PUSH(ctx, name, user_string(arg_uaddr(ctx, 0)));
	PUSH(ctx, mode, creat_mode(arg_u64(ctx, 1)));
	return FILLER_OK;
}

// --- Exit events: the result and the descriptor it names ---------------------

OVRIX_EVENT_PATH int f_sys_open_x(filler_context* ctx)
{
	const s64 res = ret_s64(ctx);
	const u64 flags = arg_u64(ctx, 1);
	const opened_fd o = read_opened_fd(res);
	PUSH(ctx, fd, res);
	PUSH(ctx, name, user_string(arg_uaddr(ctx, 0)));
	PUSH(ctx, flags, exit_open_flags(flags, o));
	PUSH(ctx, mode, open_mode_to_schema(flags, arg_u64(ctx, 2)));
	PUSH(ctx, dev, o.dev);
	PUSH(ctx, ino, o.ino);
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_openat_x(filler_context* ctx)
{
	const s64 res = ret_s64(ctx);
	const u64 flags = arg_u64(ctx, 2);
	const opened_fd o = read_opened_fd(res);
	PUSH(ctx, fd, res);
	PUSH(ctx, dirfd, arg_fd(ctx, 0));
	PUSH(ctx, name, user_string(arg_uaddr(ctx, 1)));
	PUSH(ctx, flags, exit_open_flags(flags, o));
	PUSH(ctx, mode, open_mode_to_schema(flags, arg_u64(ctx, 3)));
	PUSH(ctx, dev, o.dev);
	PUSH(ctx, ino, o.ino);
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_openat2_x(filler_context* ctx)
{
	const s64 res = ret_s64(ctx);
	const opened_fd o = read_opened_fd(res);
	PUSH(ctx, fd, res);
	PUSH(ctx, dirfd, arg_fd(ctx, 0));
	PUSH(ctx, name, user_string(arg_uaddr(ctx, 1)));
	open_how_user how;
	if (const int r = read_user(&how, arg_uaddr(ctx, 2)); r != FILLER_OK)
		return r;
	PUSH(ctx, flags, exit_open_flags(how.flags, o));
	PUSH(ctx, mode, open_mode_to_schema(how.flags, how.mode));
	PUSH(ctx, resolve, openat2_resolve_to_schema(how.resolve));
	PUSH(ctx, dev, o.dev);
	PUSH(ctx, ino, o.ino);
	return FILLER_OK;
}

// creat tells the layer in its own parameter and has no O_F_CREATED.
OVRIX_EVENT_PATH int f_sys_creat_x(filler_context* ctx)
{
	const s64 res = ret_s64(ctx);
	const opened_fd o = read_opened_fd(res);
	PUSH(ctx, fd, res);
	PUSH(ctx, name, user_string(arg_uaddr(ctx, 0)));
	PUSH(ctx, mode, creat_mode(arg_u64(ctx, 1)));
	PUSH(ctx, dev, o.dev);
	PUSH(ctx, ino, o.ino);
	PUSH(ctx, creat_flags, creat_layer_to_schema(o.layer));
	return FILLER_OK;
}

// The file was named by a handle, so its path is what the kernel renders of
// the descriptor (0 is a descriptor like any other).
OVRIX_EVENT_PATH int f_sys_open_by_handle_at_x(filler_context* ctx)
{
	const s64 res = ret_s64(ctx);
	const opened_fd o = read_opened_fd(res);
	const char* path = opened_fd_path(ctx, res);
	PUSH(ctx, fd, res);
	PUSH(ctx, mountfd, arg_fd(ctx, 0));
	PUSH(ctx, flags, exit_open_flags(arg_u64(ctx, 2), o));
	PUSH(ctx, path, kernel_string(path));
	PUSH(ctx, dev, o.dev);
	PUSH(ctx, ino, o.ino);
	return FILLER_OK;
}
