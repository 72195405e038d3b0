// Exit fillers of the calls that change the memory map (brk, mmap, mmap2,
// munmap, mprotect), lock memory (mlock, munlock, mlock2, mlockall,
// munlockall), read or set resource limits (getrlimit, setrlimit, prlimit),
// sleep or wait (futex, nanosleep, epoll_wait) and use System V semaphores
// (semop, semget, semctl). A user record that cannot be read never fails
// the event: its values are given as the fallbacks below.
#include "fillers/fillers.h"

#include "encoding/filler.h"
#include "fillers/proc_helpers.h"
#include "encoding/mem_conversions.h"
#include "encoding/process_conversions.h"

namespace {

// An int argument (pids, ids, counts): its low 32 bits, sign-extended.
[[nodiscard]] inline s64 arg_int(const filler_context* ctx, int i)
{
	return s64(s32(ctx->args[i]));
}

// A struct rlimit as the task passes it: current and maximum.
struct user_rlimit {
	u64 cur;
	u64 max;
};
static_assert(sizeof(user_rlimit) == 16);

// The limits a failed call reports without reading user memory.
constexpr user_rlimit RLIMIT_CALL_FAILED = {~0ULL, ~0ULL};

// Limits the call read from the task (setrlimit's, prlimit's new ones): the
// copy's result is not looked at, bytes it could not read stay 0.
OVRIX_EVENT_PATH user_rlimit read_rlimit_given(u64 uaddr)
{
	user_rlimit lim = {0, 0};
	(void)ppm_copy_from_user(&lim, uaddr, sizeof(lim));
	return lim;
}

// Limits the call wrote back (getrlimit's, prlimit's old ones): both -1
// for a failed call, which leaves the buffer as it was, without reading
// it; 0 and 0 when it cannot be read.
OVRIX_EVENT_PATH user_rlimit read_rlimit_returned(s64 res, u64 uaddr)
{
	if (res != 0)
		return RLIMIT_CALL_FAILED;
	user_rlimit lim = {0, 0};
	if (ppm_copy_from_user(&lim, uaddr, sizeof(lim)) != 0)
		lim = {0, 0};
	return lim;
}

// The current task's memory in KiB: vm_size, vm_rss and vm_swap, all 0 for
// a task without a memory descriptor (task_mm_counters reads 0 then).
OVRIX_EVENT_PATH mm_kib current_mm_kib()
{
	mm_counters mm;
	task_mm_counters(get_current(), &mm);
	return mm_counters_to_kib(mm);
}

// mmap and mmap2: the parameters before the last, which is the offset in
// bytes (mmap) or in pages (mmap2) as the call took it.
OVRIX_EVENT_PATH int fill_mmap_head(filler_context* ctx)
{
	const mm_kib kib = current_mm_kib();
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, vm_size, kib.vm_size);
	PUSH(ctx, vm_rss, kib.vm_rss);
	PUSH(ctx, vm_swap, kib.vm_swap);
	PUSH(ctx, addr, arg_u64(ctx, 0));
	PUSH(ctx, length, arg_u64(ctx, 1));
	PUSH(ctx, prot, prot_to_schema(arg_u64(ctx, 2)));
	PUSH(ctx, flags, mmap_flags_to_schema(arg_u64(ctx, 3)));
	PUSH(ctx, fd, arg_fd(ctx, 4));
	return FILLER_OK;
}

// mlock and munlock.
OVRIX_EVENT_PATH int fill_mlock(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, addr, arg_u64(ctx, 0));
	PUSH(ctx, len, arg_u64(ctx, 1));
	return FILLER_OK;
}

// One struct sembuf: number, operation, flags.
struct user_sembuf {
	u16 sem_num;
	s16 sem_op;
	s16 sem_flg;
};
static_assert(sizeof(user_sembuf) == 6);

// The operations semop reports, at most two.
constexpr u32 SEMOP_REPORTED = 2;

} // namespace

OVRIX_EVENT_PATH int f_sys_futex_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, addr, arg_u64(ctx, 0));
	PUSH(ctx, op, futex_op_to_schema(arg_u64(ctx, 1)));
	PUSH(ctx, val, arg_u64(ctx, 2));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_nanosleep_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	return timespec_parse(ctx, arg_uaddr(ctx, 0)); // interval
}

OVRIX_EVENT_PATH int f_sys_epoll_wait_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, maxevents, arg_int(ctx, 2));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_getrlimit_x(filler_context* ctx)
{
	const s64 res = ret_s64(ctx);
	const user_rlimit lim = read_rlimit_returned(res, arg_uaddr(ctx, 1));
	PUSH(ctx, res, res);
	PUSH(ctx, cur, lim.cur);
	PUSH(ctx, max, lim.max);
	PUSH(ctx, resource, rlimit_resource_to_schema(arg_u64(ctx, 0)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_setrlimit_x(filler_context* ctx)
{
	const user_rlimit lim = read_rlimit_given(arg_uaddr(ctx, 1));
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, cur, lim.cur);
	PUSH(ctx, max, lim.max);
	PUSH(ctx, resource, rlimit_resource_to_schema(arg_u64(ctx, 0)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_prlimit_x(filler_context* ctx)
{
	const s64 res = ret_s64(ctx);
	const user_rlimit given = read_rlimit_given(arg_uaddr(ctx, 2));
	const user_rlimit old = read_rlimit_returned(res, arg_uaddr(ctx, 3));
	PUSH(ctx, res, res);
	PUSH(ctx, newcur, given.cur);
	PUSH(ctx, newmax, given.max);
	PUSH(ctx, oldcur, old.cur);
	PUSH(ctx, oldmax, old.max);
	PUSH(ctx, pid, arg_int(ctx, 0));
	PUSH(ctx, resource, rlimit_resource_to_schema(arg_u64(ctx, 1)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_munmap_x(filler_context* ctx)
{
	const mm_kib kib = current_mm_kib();
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, vm_size, kib.vm_size);
	PUSH(ctx, vm_rss, kib.vm_rss);
	PUSH(ctx, vm_swap, kib.vm_swap);
	PUSH(ctx, addr, arg_u64(ctx, 0));
	PUSH(ctx, length, arg_u64(ctx, 1));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_mmap_x(filler_context* ctx)
{
	const int head = fill_mmap_head(ctx);
	if (head != FILLER_OK)
		return head;
	PUSH(ctx, offset, arg_u64(ctx, 5));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_mmap2_x(filler_context* ctx)
{
	const int head = fill_mmap_head(ctx);
	if (head != FILLER_OK)
		return head;
	PUSH(ctx, pgoffset, arg_u64(ctx, 5));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_brk_x(filler_context* ctx)
{
	const mm_kib kib = current_mm_kib();
	// The new program break, an address.
	PUSH(ctx, res, u64(ret_s64(ctx)));
	PUSH(ctx, vm_size, kib.vm_size);
	PUSH(ctx, vm_rss, kib.vm_rss);
	PUSH(ctx, vm_swap, kib.vm_swap);
	PUSH(ctx, addr, arg_u64(ctx, 0));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_mprotect_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, addr, arg_u64(ctx, 0));
	PUSH(ctx, length, arg_u64(ctx, 1));
	PUSH(ctx, prot, prot_to_schema(arg_u64(ctx, 2)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_mlock_x(filler_context* ctx)
{
	return fill_mlock(ctx);
}

OVRIX_EVENT_PATH int f_sys_munlock_x(filler_context* ctx)
{
	return fill_mlock(ctx);
}

OVRIX_EVENT_PATH int f_sys_mlock2_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, addr, arg_u64(ctx, 0));
	PUSH(ctx, len, arg_u64(ctx, 1));
	PUSH(ctx, flags, mlock2_flags_to_schema(arg_u64(ctx, 2)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_mlockall_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, flags, mlockall_flags_to_schema(arg_u64(ctx, 0)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_munlockall_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_semop_x(filler_context* ctx)
{
	const s64 res = ret_s64(ctx);
	const u32 nsops = arg_u32(ctx, 2);
	const u64 sops = arg_uaddr(ctx, 1);
	// The operations only of a call that ran them; one read, of one
	// operation or of two, zeros again when it fails.
	user_sembuf ops[SEMOP_REPORTED] = {};
	if (res == 0 && sops != 0 && nsops != 0) {
		const unsigned long n = nsops == 1 ? sizeof(ops[0]) : sizeof(ops);
		if (ppm_copy_from_user(ops, sops, n) != 0)
			ops[0] = ops[1] = user_sembuf{};
	}
	PUSH(ctx, res, res);
	PUSH(ctx, nsops, nsops);
	PUSH(ctx, sem_num_0, ops[0].sem_num);
	PUSH(ctx, sem_op_0, ops[0].sem_op);
	PUSH(ctx, sem_flg_0, semop_flags_to_schema(u16(ops[0].sem_flg)));
	PUSH(ctx, sem_num_1, ops[1].sem_num);
	PUSH(ctx, sem_op_1, ops[1].sem_op);
	PUSH(ctx, sem_flg_1, semop_flags_to_schema(u16(ops[1].sem_flg)));
	PUSH(ctx, semid, arg_int(ctx, 0));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_semget_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, key, arg_int(ctx, 0));
	PUSH(ctx, nsems, arg_int(ctx, 1));
	PUSH(ctx, semflg, semget_flags_to_schema(arg_u64(ctx, 2)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_semctl_x(filler_context* ctx)
{
	const u64 cmd = arg_u64(ctx, 2);
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, semid, arg_int(ctx, 0));
	PUSH(ctx, semnum, arg_int(ctx, 1));
	PUSH(ctx, cmd, semctl_cmd_to_schema(cmd));
	// The value only for SETVAL, compared in all 64 bits.
	PUSH(ctx, val, cmd == KERNEL_SEMCTL_SETVAL ? arg_int(ctx, 3) : 0);
	return FILLER_OK;
}
