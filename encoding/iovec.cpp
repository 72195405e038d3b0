// I/O vector payloads and poll descriptor lists.
#include "encoding/iovec.h"

#include "encoding/filler.h"
#include "encoding/conversions.h"

namespace {

// A kernel poll record, as the caller's array holds it.
struct user_pollfd {
	s32 fd;
	s16 events;
	s16 revents;
};
static_assert(sizeof(user_pollfd) == 8);

// One entry of the written list: the descriptor, then the returned events.
constexpr u32 FDLIST_COUNT_SIZE = 2;
constexpr u32 FDLIST_ENTRY_SIZE = 10;

} // namespace

OVRIX_EVENT_PATH u64 iovec_total(const user_iovec* iov, u32 count)
{
	u64 total = 0;
	for (u32 i = 0; i < count; ++i) {
		const u64 len = iov[i].len;
		if (len > ~u64(0) - total)
			return ~u64(0);
		total += len;
	}
	return total;
}

OVRIX_EVENT_PATH int parse_readv_writev_bufs(filler_context* ctx, u64 vec, u64 count, s64 limit, u32 flags)
{
	// The count itself is compared, before any product of it is formed.
	if (count > IOV_MAX_ENTRIES)
		return FILLER_BUFFER_FULL;
	const u32 n = u32(count);
	const u32 vec_bytes = n * u32(sizeof(user_iovec));
	// str_storage is a page of its own: the entries are aligned.
	const user_iovec* iov = reinterpret_cast<const user_iovec*>(ctx->str_storage);
	if (vec_bytes && ppm_copy_from_user(ctx->str_storage, vec, vec_bytes))
		return FILLER_USER_FAULT;

	const bool is_write = flags & IOV_IS_WRITE;
	if (flags & IOV_PUSH_SIZE) {
		u64 size = iovec_total(iov, n);
		if (!is_write)
			size = min_t(size, u64(limit));
		PUSH(ctx, size, u32(size));
	}
	if (!(flags & IOV_PUSH_DATA))
		return FILLER_OK;
	if (limit <= 0 || n == 0) {
		PUSH(ctx, data, empty_value());
		return FILLER_OK;
	}

	// The process_vm calls name a pid in args[0], no descriptor of the caller's.
	ctx->fd = (flags & IOV_NO_FD) ? -1 : s32(u32(ctx->args[0]));
	u8* const dst = reinterpret_cast<u8*>(ctx->str_storage) + vec_bytes;
	const u64 room = IOV_GATHER_END - vec_bytes;
	const u64 read_limit = u64(limit);
	u64 copied = 0;
	for (u32 i = 0; i < n; ++i) {
		const u64 len = iov[i].len;
		u64 chunk = min_t(room - copied, len);
		if (!is_write) {
			// A read never copies more than the call returned.
			if (copied >= read_limit)
				break;
			chunk = min_t(chunk, read_limit - copied);
		}
		if (chunk && ppm_copy_from_user(dst + copied, iov[i].base, chunk))
			return FILLER_USER_FAULT;
		copied += chunk;
		// A buffer taken in part ends the data.
		if (chunk < len)
			break;
	}
	// The writer cuts the gathered bytes to the snap length, and fails when
	// what is left does not fit the event.
	ctx->apply_snaplen = true;
	PUSH(ctx, data, kernel_buffer(dst, u32(copied)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int poll_parse_fds(filler_context* ctx)
{
	const u64 count = ctx->args[1];
	// Compared before 8 x count or 18 x count is formed: neither can wrap.
	if (count > POLL_MAX_ENTRIES)
		return FILLER_BUFFER_FULL;
	const u32 n = u32(count);
	const u32 records_bytes = n * u32(sizeof(user_pollfd));
	u8* const page = reinterpret_cast<u8*>(ctx->str_storage);
	if (records_bytes && ppm_copy_from_user(page, ctx->args[0], records_bytes)) {
		const u16 none = 0;
		memcpy(page, &none, sizeof(none));
		PUSH(ctx, fds, kernel_buffer(page, FDLIST_COUNT_SIZE));
		return FILLER_OK;
	}

	u8* const out = page + records_bytes;
	for (u32 i = 0; i < n; ++i) {
		user_pollfd rec;
		memcpy(&rec, page + i * sizeof(user_pollfd), sizeof(rec));
		const s64 fd = rec.fd;
		const u16 events = poll_events_to_schema(u16(rec.revents));
		u8* const entry = out + FDLIST_COUNT_SIZE + i * FDLIST_ENTRY_SIZE;
		memcpy(entry, &fd, sizeof(fd));
		memcpy(entry + sizeof(fd), &events, sizeof(events));
	}
	const u16 count16 = u16(n);
	memcpy(out, &count16, sizeof(count16));
	PUSH(ctx, fds, kernel_buffer(out, FDLIST_COUNT_SIZE + n * FDLIST_ENTRY_SIZE));
	return FILLER_OK;
}
