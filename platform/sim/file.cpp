// Open files of the kernel model: the descriptors of a task and the facts
// the file-system fillers read of them.
//
// A task's open file is a `file` record with the facts of its inode, super
// block, dentry and path (sim_file_node). The descriptor table holds one
// reference; fget takes another and fput drops it. A record whose last
// reference is gone stays valid memory (a later fput of it ends the
// program, as a use after free would in the kernel).
#include "port/kernel.h"
#include "platform/sim/sim.h"
#include "platform/sim/state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

namespace {

constexpr u64 OVERLAYFS_SUPER_MAGIC = 0x794c7630;

const file_operations g_no_file_ops{};

std::mutex g_files_mutex;
std::deque<std::unique_ptr<file>> g_open_files; // every record ever made

file* task_file(const task_struct* task, s64 fd)
{
	if (!task->has_files || fd < 0)
		return nullptr;
	auto it = task->files.find(int(fd));
	if (it == task->files.end() || s64(it->first) != fd)
		return nullptr;
	return it->second.file;
}

} // namespace

void sim::detail::drop_file_reference(file* f, const char* who)
{
	long before = f->f_count.fetch_sub(1, std::memory_order_acq_rel);
	if (before <= 0) {
		std::fprintf(stderr, "ovrix sim: %s of a file with no reference left\n", who);
		std::abort();
	}
}

namespace sim {

file* install_open_file(task_struct* task, int fd, const sim_file_node& node)
{
	auto record = std::make_unique<file>();
	record->f_op = &g_no_file_ops;
	record->node = node;
	file* f = record.get();
	{
		std::lock_guard<std::mutex> lock(g_files_mutex);
		g_open_files.push_back(std::move(record));
	}
	close_fd(task, fd);
	task->files[fd] = sim_file{nullptr, f};
	return f;
}

void close_fd(task_struct* task, int fd)
{
	auto it = task->files.find(fd);
	if (it == task->files.end())
		return;
	if (it->second.file)
		detail::drop_file_reference(it->second.file, "close_fd");
	task->files.erase(it);
}

long file_references(const file* f) { return f->f_count.load(); }

held_references references_held()
{
	const detail::HeldReferenceCounts& held = detail::g_held_references;
	return {held.files.load(), held.sockets.load(), held.tasks.load()};
}

} // namespace sim

extern "C" {

file* fget(unsigned int fd)
{
	file* f = task_file(get_current(), fd);
	if (f) {
		f->f_count.fetch_add(1, std::memory_order_relaxed);
		sim::detail::g_held_references.files += 1;
	}
	return f;
}

void fput(file* f)
{
	sim::detail::drop_file_reference(f, "fput");
	sim::detail::g_held_references.files -= 1;
}

void file_read_facts(const file* f, file_facts* facts)
{
	const sim_file_node& n = f->node;
	*facts = {};
	facts->found = true;
	facts->created = n.created;
	facts->overlay_layer = ppm_get_overlay_layer(f);
	facts->from_memfd = n.dentry_is_root && n.dentry_name.compare(0, 6, "memfd:") == 0;
	if (!n.has_inode)
		return;
	facts->has_inode = true;
	facts->ino = n.ino;
	facts->dev = n.has_sb ? n.s_dev : 0;
	facts->mtime_sec = n.mtime_sec;
	facts->mtime_nsec = n.mtime_nsec;
	facts->ctime_sec = n.ctime_sec;
	facts->ctime_nsec = n.ctime_nsec;
}

void fd_read_facts(s64 fd, file_facts* facts)
{
	*facts = {};
	const file* f = task_file(get_current(), fd);
	if (f)
		file_read_facts(f, facts);
}

u8 ppm_get_overlay_layer(const file* f)
{
	const sim_file_node& n = f->node;
	if (!n.has_sb || n.s_magic != OVERLAYFS_SUPER_MAGIC)
		return OVERLAY_NONE;
	if (!n.has_inode || !n.has_upper_dentry || !n.upper_has_inode || n.upper_ino == 0)
		return OVERLAY_LOWER;
	return OVERLAY_UPPER;
}

// As d_path: the path is rendered at the end of the buffer.
s32 file_d_path(const file* f, char* buf, u32 size)
{
	const sim_file_node& n = f->node;
	if (size > 0)
		buf[0] = '\0';
	if (n.path_error)
		return n.path_error;
	if (n.path.size() + 1 > size)
		return -ENAMETOOLONG;
	u32 at = size - u32(n.path.size()) - 1;
	std::memcpy(buf + at, n.path.c_str(), n.path.size() + 1);
	return s32(at);
}

bool file_writable_by_current(const file* f) { return f->node.writable_by_current; }

} // extern "C"
