// Calls on paths: links, renames, directories, nodes, modes and owners,
// access and status checks, mounts and fsconfig. Every one writes its
// result first, then its arguments, the masks and conversions applied.
#include "fillers/fillers.h"

#include "encoding/filler.h"
#include "encoding/file_conversions.h"

namespace {

constexpr s64 AT_FDCWD = -100;

// The bits of each flags argument that the parameter carries (the schema's
// values are the kernel's).
constexpr u32 UNLINKAT_FLAGS = 0x200;    // AT_REMOVEDIR
constexpr u32 LINKAT_FLAGS = 0x1400;     // AT_SYMLINK_FOLLOW, AT_EMPTY_PATH
constexpr u32 NEWFSTATAT_FLAGS = 0x1900; // AT_SYMLINK_NOFOLLOW, AT_NO_AUTOMOUNT, AT_EMPTY_PATH
constexpr u32 UMOUNT2_FLAGS = 0xf;       // MNT_FORCE, MNT_DETACH, MNT_EXPIRE, UMOUNT_NOFOLLOW
constexpr u32 ACCESS_MODE = 0x7;         // X_OK, W_OK, R_OK
constexpr u32 CHMOD_MODE = 0xfff;        // permission, set-id and sticky bits

// fsconfig commands whose value is what the parameters name after them.
constexpr u32 FSCONFIG_SET_STRING = 1;
constexpr u32 FSCONFIG_SET_BINARY = 2;
constexpr u32 FSCONFIG_SET_PATH = 3;
constexpr u32 FSCONFIG_SET_PATH_EMPTY = 4;

// linkat's directories are written with all 64 bits of the argument, except
// that AT_FDCWD in the low 32 is written as itself.
inline s64 linkat_dir(u64 arg)
{
	return s64(s32(arg)) == AT_FDCWD ? AT_FDCWD : s64(arg);
}

inline u32 masked(u64 arg, u32 mask) { return u32(arg) & mask; }

} // namespace

OVRIX_EVENT_PATH int f_sys_unlinkat_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, dirfd, arg_fd(ctx, 0));
	PUSH(ctx, name, user_string(arg_uaddr(ctx, 1)));
	PUSH(ctx, flags, masked(arg_u64(ctx, 2), UNLINKAT_FLAGS));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_linkat_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, olddir, linkat_dir(arg_u64(ctx, 0)));
	PUSH(ctx, oldpath, user_string(arg_uaddr(ctx, 1)));
	PUSH(ctx, newdir, linkat_dir(arg_u64(ctx, 2)));
	PUSH(ctx, newpath, user_string(arg_uaddr(ctx, 3)));
	PUSH(ctx, flags, masked(arg_u64(ctx, 4), LINKAT_FLAGS));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_renameat_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, olddirfd, arg_fd(ctx, 0));
	PUSH(ctx, oldpath, user_string(arg_uaddr(ctx, 1)));
	PUSH(ctx, newdirfd, arg_fd(ctx, 2));
	PUSH(ctx, newpath, user_string(arg_uaddr(ctx, 3)));
	return FILLER_OK;
}

// The renameat2_flags values are the kernel's.
OVRIX_EVENT_PATH int f_sys_renameat2_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, olddirfd, arg_fd(ctx, 0));
	PUSH(ctx, oldpath, user_string(arg_uaddr(ctx, 1)));
	PUSH(ctx, newdirfd, arg_fd(ctx, 2));
	PUSH(ctx, newpath, user_string(arg_uaddr(ctx, 3)));
	PUSH(ctx, flags, arg_u64(ctx, 4));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_symlinkat_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, target, user_string(arg_uaddr(ctx, 0)));
	PUSH(ctx, linkdirfd, arg_fd(ctx, 1));
	PUSH(ctx, linkpath, user_string(arg_uaddr(ctx, 2)));
	return FILLER_OK;
}

// mkdir and mkdirat write the mode as the call got it.
OVRIX_EVENT_PATH int f_sys_mkdir_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, path, user_string(arg_uaddr(ctx, 0)));
	PUSH(ctx, mode, arg_u64(ctx, 1));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_mkdirat_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, dirfd, arg_fd(ctx, 0));
	PUSH(ctx, path, user_string(arg_uaddr(ctx, 1)));
	PUSH(ctx, mode, arg_u64(ctx, 2));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_mknod_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, path, user_string(arg_uaddr(ctx, 0)));
	PUSH(ctx, mode, mknod_mode_to_schema(arg_u64(ctx, 1)));
	PUSH(ctx, dev, dev_to_schema(arg_u32(ctx, 2)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_mknodat_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, dirfd, arg_fd(ctx, 0));
	PUSH(ctx, path, user_string(arg_uaddr(ctx, 1)));
	PUSH(ctx, mode, mknod_mode_to_schema(arg_u64(ctx, 2)));
	PUSH(ctx, dev, dev_to_schema(arg_u32(ctx, 3)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_chmod_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, filename, user_string(arg_uaddr(ctx, 0)));
	PUSH(ctx, mode, masked(arg_u64(ctx, 1), CHMOD_MODE));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_fchmod_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, fd, arg_fd(ctx, 0));
	PUSH(ctx, mode, masked(arg_u64(ctx, 1), CHMOD_MODE));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_fchmodat_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, dirfd, arg_fd(ctx, 0));
	PUSH(ctx, filename, user_string(arg_uaddr(ctx, 1)));
	PUSH(ctx, mode, masked(arg_u64(ctx, 2), CHMOD_MODE));
	return FILLER_OK;
}

// chown and lchown: the same arguments, the same parameters.
OVRIX_EVENT_PATH int f_sys_chown_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, path, user_string(arg_uaddr(ctx, 0)));
	PUSH(ctx, uid, arg_u64(ctx, 1));
	PUSH(ctx, gid, arg_u64(ctx, 2));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_fchown_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, fd, arg_fd(ctx, 0));
	PUSH(ctx, uid, arg_u64(ctx, 1));
	PUSH(ctx, gid, arg_u64(ctx, 2));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_fchownat_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, dirfd, arg_fd(ctx, 0));
	PUSH(ctx, pathname, user_string(arg_uaddr(ctx, 1)));
	PUSH(ctx, uid, arg_u64(ctx, 2));
	PUSH(ctx, gid, arg_u64(ctx, 3));
	PUSH(ctx, flags, fchownat_flags_to_schema(arg_u64(ctx, 4)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_access_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, name, user_string(arg_uaddr(ctx, 0)));
	PUSH(ctx, mode, masked(arg_u64(ctx, 1), ACCESS_MODE));
	return FILLER_OK;
}

// newfstatat's third argument is the stat buffer; the flags are the fourth.
OVRIX_EVENT_PATH int f_sys_newfstatat_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, dirfd, arg_fd(ctx, 0));
	PUSH(ctx, path, user_string(arg_uaddr(ctx, 1)));
	PUSH(ctx, flags, masked(arg_u64(ctx, 3), NEWFSTATAT_FLAGS));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_mount_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, dev, user_string(arg_uaddr(ctx, 0)));
	PUSH(ctx, dir, user_string(arg_uaddr(ctx, 1)));
	PUSH(ctx, type, user_string(arg_uaddr(ctx, 2)));
	PUSH(ctx, flags, mount_flags_to_schema(arg_u64(ctx, 3)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_umount_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, name, user_string(arg_uaddr(ctx, 0)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_umount2_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, name, user_string(arg_uaddr(ctx, 0)));
	PUSH(ctx, flags, masked(arg_u64(ctx, 1), UMOUNT2_FLAGS));
	return FILLER_OK;
}

// fsconfig(fd, cmd, key, value, aux): the value is a byte buffer of aux
// bytes, a string, or nothing, by the command; a failed call keeps none.
OVRIX_EVENT_PATH int f_sys_fsconfig_x(filler_context* ctx)
{
	const s64 res = ret_s64(ctx);
	const u32 cmd = arg_u32(ctx, 1);
	const u64 value = arg_uaddr(ctx, 3);
	const u64 aux = arg_u64(ctx, 4);
	const bool binary = res >= 0 && cmd == FSCONFIG_SET_BINARY;
	const bool string = res >= 0 && (cmd == FSCONFIG_SET_STRING || cmd == FSCONFIG_SET_PATH ||
					 cmd == FSCONFIG_SET_PATH_EMPTY);
	PUSH(ctx, res, res);
	PUSH(ctx, fd, arg_fd(ctx, 0));
	PUSH(ctx, cmd, cmd);
	PUSH(ctx, key, user_string(arg_uaddr(ctx, 2)));
	PUSH(ctx, value_bytebuf, binary ? user_buffer(value, u32(aux)) : empty_value());
	PUSH(ctx, value_charbuf, string ? user_string(value) : empty_value());
	PUSH(ctx, aux, aux);
	return FILLER_OK;
}
