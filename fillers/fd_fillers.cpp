// Exit fillers of the calls that make, duplicate, close and control
// descriptors: close and fchdir, close_range, fstat and the getdents pair,
// getcwd, pipe and pipe2, the eventfd, inotify, timerfd, signalfd and epoll
// descriptors, userfaultfd, memfd_create, the dup family, fcntl, flock,
// ioctl and lseek.
#include "fillers/fillers.h"

#include "encoding/filler.h"
#include "encoding/file_conversions.h"

namespace {

// Bits of the arguments that pass unchanged (their vocabularies keep the
// kernel's values).
constexpr u32 CLOSE_RANGE_FLAGS_MASK = 0x6; // CLOSE_RANGE_UNSHARE, CLOSE_RANGE_CLOEXEC
constexpr u32 FLOCK_OPERATION_MASK = 0xf;   // LOCK_SH, LOCK_EX, LOCK_NB, LOCK_UN
constexpr u32 MEMFD_FLAGS_MASK = 0x7;       // MFD_CLOEXEC, MFD_ALLOW_SEALING, MFD_HUGETLB

// Parameters that these calls do not carry, written as constants: the
// flags of the older calls without a flags argument, and the signal mask of
// signalfd, which is not read from user memory.
constexpr u32 NO_FLAGS = 0;
constexpr u32 MASK_NOT_READ = 0;

// The calls whose return value is an int: its low 32 bits, sign-extended.
[[nodiscard]] inline s64 int_result(const filler_context* ctx)
{
	return s64(s32(ret_s64(ctx)));
}

// The two descriptors pipe and pipe2 stored at args[0], and the inode of
// the pipe they refer to.
struct pipe_result {
	s64 fd1;
	s64 fd2;
	u64 ino;
};

// The pair as the call left it in user memory (-1, -1 when it cannot be
// read back); the inode only for a call that succeeded, read from fd1's
// open file (0 when it is gone, has no inode or the task has no file table).
OVRIX_EVENT_PATH pipe_result read_pipe_result(const filler_context* ctx)
{
	struct {
		s32 fd[2];
	} user_fds;
	if (read_user(&user_fds, arg_uaddr(ctx, 0)) != FILLER_OK)
		return {-1, -1, 0};
	pipe_result result{user_fds.fd[0], user_fds.fd[1], 0};
	if (ret_s64(ctx) == 0 && result.fd1 >= 0) {
		file_facts facts;
		fd_read_facts(result.fd1, &facts);
		result.ino = facts.ino;
	}
	return result;
}

} // namespace

// close and fchdir: the result and the descriptor.
OVRIX_EVENT_PATH int f_sys_close_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, fd, arg_fd(ctx, 0));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_close_range_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, first, arg_u64(ctx, 0));
	PUSH(ctx, last, arg_u64(ctx, 1));
	PUSH(ctx, flags, arg_u32(ctx, 2) & CLOSE_RANGE_FLAGS_MASK);
	return FILLER_OK;
}

// fstat, getdents and getdents64.
OVRIX_EVENT_PATH int f_sys_fstat_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, fd, arg_fd(ctx, 0));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_getcwd_x(filler_context* ctx)
{
	const s64 res = ret_s64(ctx);
	PUSH(ctx, res, res);
	// The buffer holds a path only once the call has filled it.
	PUSH(ctx, path, res >= 0 ? user_string(arg_uaddr(ctx, 0)) : empty_value());
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_pipe_x(filler_context* ctx)
{
	const pipe_result pipe = read_pipe_result(ctx);
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, fd1, pipe.fd1);
	PUSH(ctx, fd2, pipe.fd2);
	PUSH(ctx, ino, pipe.ino);
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_pipe2_x(filler_context* ctx)
{
	const pipe_result pipe = read_pipe_result(ctx);
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, fd1, pipe.fd1);
	PUSH(ctx, fd2, pipe.fd2);
	PUSH(ctx, ino, pipe.ino);
	PUSH(ctx, flags, fd_creation_flags_to_schema(arg_u64(ctx, 1), true));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_eventfd_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, initval, arg_u64(ctx, 0));
	PUSH(ctx, flags, NO_FLAGS);
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_eventfd2_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, flags, fd_creation_flags_to_schema(arg_u64(ctx, 1), false));
	PUSH(ctx, initval, arg_u64(ctx, 0));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_inotify_init_x(filler_context* ctx)
{
	PUSH(ctx, res, int_result(ctx));
	PUSH(ctx, flags, NO_FLAGS);
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_inotify_init1_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, flags, fd_creation_flags_to_schema(arg_u64(ctx, 0), false));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_timerfd_create_x(filler_context* ctx)
{
	PUSH(ctx, res, int_result(ctx));
	PUSH(ctx, clockid, u8(arg_u64(ctx, 0)));
	PUSH(ctx, flags, timerfd_flags_to_schema(arg_u64(ctx, 1)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_signalfd_x(filler_context* ctx)
{
	PUSH(ctx, res, int_result(ctx));
	PUSH(ctx, fd, arg_fd(ctx, 0));
	PUSH(ctx, mask, MASK_NOT_READ);
	PUSH(ctx, flags, NO_FLAGS);
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_signalfd4_x(filler_context* ctx)
{
	PUSH(ctx, res, int_result(ctx));
	PUSH(ctx, flags, fd_creation_flags_to_schema(arg_u64(ctx, 3), false));
	PUSH(ctx, fd, arg_fd(ctx, 0));
	PUSH(ctx, mask, MASK_NOT_READ);
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_epoll_create_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, size, arg_u64(ctx, 0));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_epoll_create1_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, flags, epoll_create1_flags_to_schema(arg_u64(ctx, 0)));
	return FILLER_OK;
}

// userfaultfd's flags are O_NONBLOCK and O_CLOEXEC (UFFD_NONBLOCK,
// UFFD_CLOEXEC), converted as every descriptor-creating call's;
// UFFD_USER_MODE_ONLY has no file flag and is left out.
OVRIX_EVENT_PATH int f_sys_userfaultfd_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, flags, fd_creation_flags_to_schema(arg_u64(ctx, 0), false));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_memfd_create_x(filler_context* ctx)
{
	PUSH(ctx, fd, ret_s64(ctx));
	PUSH(ctx, name, user_string(arg_uaddr(ctx, 0)));
	PUSH(ctx, flags, arg_u32(ctx, 1) & MEMFD_FLAGS_MASK);
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_dup_x(filler_context* ctx)
{
	PUSH(ctx, res, int_result(ctx));
	PUSH(ctx, oldfd, arg_fd(ctx, 0));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_dup2_x(filler_context* ctx)
{
	PUSH(ctx, res, int_result(ctx));
	PUSH(ctx, oldfd, arg_fd(ctx, 0));
	PUSH(ctx, newfd, arg_fd(ctx, 1));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_dup3_x(filler_context* ctx)
{
	PUSH(ctx, res, int_result(ctx));
	PUSH(ctx, oldfd, arg_fd(ctx, 0));
	PUSH(ctx, newfd, arg_fd(ctx, 1));
	PUSH(ctx, flags, dup3_flags_to_schema(arg_u64(ctx, 2)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_fcntl_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, fd, arg_fd(ctx, 0));
	PUSH(ctx, cmd, fcntl_cmd_to_schema(arg_u64(ctx, 1)));
	PUSH(ctx, arg, arg_u64(ctx, 2));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_flock_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, fd, arg_fd(ctx, 0));
	PUSH(ctx, operation, arg_u32(ctx, 1) & FLOCK_OPERATION_MASK);
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_ioctl_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, fd, arg_fd(ctx, 0));
	PUSH(ctx, request, arg_u64(ctx, 1));
	PUSH(ctx, argument, arg_u64(ctx, 2));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_lseek_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, fd, arg_fd(ctx, 0));
	PUSH(ctx, offset, arg_u64(ctx, 1));
	PUSH(ctx, whence, lseek_whence_to_schema(arg_u64(ctx, 2)));
	return FILLER_OK;
}
