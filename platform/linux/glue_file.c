// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The port's open files (port/file.def): the current task's descriptors and
 * what the file-system fillers read of a file, over the 6.1 and 6.12 VFS.
 *
 * Every function here runs on the event path, inside a tracepoint with
 * preemption disabled, so none may sleep:
 *   - fget takes its reference under RCU (get_file_rcu, an increment that
 *     fails on a file already being released), with no lock;
 *   - fput never releases the file in place: a final reference is handed to
 *     task work, which runs on the way back to user space, or, for a task
 *     that can run none any more (exiting, a kernel thread), to a workqueue;
 *   - the descriptor table is read under its spin lock (RCU on PREEMPT_RT,
 *     see files_lock below), and everything else is plain loads.
 */
#include <linux/cred.h>
#include <linux/capability.h>
#include <linux/dcache.h>
#include <linux/fdtable.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <linux/mnt_idmapping.h>
#include <linux/mount.h>
#include <linux/path.h>
#include <linux/posix_acl.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/version.h>

#include "glue.h"

OVRIX_EVENT_PATH struct file *ovrix_fget(unsigned int fd)
{
	return fget(fd);
}

OVRIX_EVENT_PATH void ovrix_fput(struct file *file)
{
	fput(file);
}

/* --- the overlay file system's layer ---------------------------------------- */

/*
 * The overlay file system's inode (struct ovl_inode, private to
 * fs/overlayfs/ovl_entry.h): the VFS inode is embedded in it, and the upper
 * layer's dentry follows right after. Mirrored here field by field up to
 * that pointer, as the kernels whose source was read have it: 6.1 (6.1.195)
 * and 6.12 (6.12.121) agree on these fields (only the union's member types
 * differ, both pointers). The offset of vfs_inode follows the struct inode
 * of the headers built against. For any other kernel the layout is
 * unverified and the layer reads OVERLAY_NONE.
 *
 * Every inode of an overlay super block is one of these (the overlay file
 * system allocates its inodes from its own cache). __upperdentry is set
 * once, never cleared while the inode lives: when the inode is set up,
 * before anyone can reach it, or by copy-up (ovl_inode_update), under the
 * overlay inode's own mutex (ovl_inode_lock, taken by ovl_copy_up_start),
 * after a write barrier that publishes the dentry complete. It is read
 * lock-free with READ_ONCE, as the overlay file system's own
 * ovl_upperdentry_dereference does; the dentry lives as long as the inode
 * (dropped by ovl_destroy_inode), and the caller's file pins the inode.
 */
#if (LINUX_VERSION_CODE >= KERNEL_VERSION(6, 1, 0) && LINUX_VERSION_CODE < KERNEL_VERSION(6, 2, 0)) || \
	(LINUX_VERSION_CODE >= KERNEL_VERSION(6, 12, 0) && LINUX_VERSION_CODE < KERNEL_VERSION(6, 13, 0))
#define OVRIX_OVL_INODE_KNOWN 1
struct ovrix_ovl_inode {
	union {
		void *cache;           /* directory: struct ovl_dir_cache * */
		const void *lowerdata; /* regular file: 6.1 struct inode *, 6.12 const char * */
	};
	const char *redirect;
	u64 version;
	unsigned long flags;
	struct inode vfs_inode;
	struct dentry *__upperdentry;
};
#else
#define OVRIX_OVL_INODE_KNOWN 0
#endif

static OVRIX_EVENT_PATH u8 overlay_layer(const struct file *file)
{
#if OVRIX_OVL_INODE_KNOWN
	const struct dentry *dentry = READ_ONCE(file->f_path.dentry);
	const struct super_block *sb;
	struct inode *inode;
	const struct dentry *upper;
	const struct inode *upper_inode;

	if (!dentry)
		return OVERLAY_NONE;
	sb = READ_ONCE(dentry->d_sb);
	if (!sb || READ_ONCE(sb->s_magic) != OVERLAYFS_SUPER_MAGIC)
		return OVERLAY_NONE;
	inode = READ_ONCE(dentry->d_inode);
	if (!inode)
		return OVERLAY_LOWER;
	upper = READ_ONCE(container_of(inode, struct ovrix_ovl_inode, vfs_inode)->__upperdentry);
	if (!upper)
		return OVERLAY_LOWER;
	upper_inode = READ_ONCE(upper->d_inode);
	if (!upper_inode || READ_ONCE(upper_inode->i_ino) == 0)
		return OVERLAY_LOWER;
	return OVERLAY_UPPER;
#else
	return OVERLAY_NONE;
#endif
}

OVRIX_EVENT_PATH u8 ovrix_ppm_get_overlay_layer(const struct file *file)
{
	return overlay_layer(file);
}

/* --- the facts of a file ---------------------------------------------------- */

/* memfd_create's files have a pseudo dentry, its own parent, named
 * "memfd:<name>" (hugetlbfs and shmem alike). A name is at least 6 readable
 * bytes or NUL-terminated before, inline or not. */
static OVRIX_EVENT_PATH bool dentry_is_memfd(const struct dentry *dentry)
{
	const unsigned char *name;

	if (!dentry || READ_ONCE(dentry->d_parent) != dentry)
		return false;
	name = READ_ONCE(dentry->d_name.name);
	return name && strncmp((const char *)name, "memfd:", 6) == 0;
}

/* The inode's times as it stores them: fields up to 6.6, accessors from 6.7
 * (6.12's i_mtime_sec and the rest). */
static OVRIX_EVENT_PATH void read_inode_times(const struct inode *inode, struct file_facts *facts)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 7, 0)
	facts->mtime_sec = inode_get_mtime_sec(inode);
	facts->mtime_nsec = (u32)inode_get_mtime_nsec(inode);
	facts->ctime_sec = inode_get_ctime_sec(inode);
	facts->ctime_nsec = (u32)inode_get_ctime_nsec(inode);
#else
	facts->mtime_sec = READ_ONCE(inode->i_mtime.tv_sec);
	facts->mtime_nsec = (u32)READ_ONCE(inode->i_mtime.tv_nsec);
	facts->ctime_sec = READ_ONCE(inode->i_ctime.tv_sec);
	facts->ctime_nsec = (u32)READ_ONCE(inode->i_ctime.tv_nsec);
#endif
}

static OVRIX_EVENT_PATH void read_facts(const struct file *file, struct file_facts *facts)
{
	const struct inode *inode = READ_ONCE(file->f_inode);
	const struct super_block *sb;

	*facts = (struct file_facts){ 0 };
	facts->found = true;
	facts->created = (READ_ONCE(file->f_mode) & FMODE_CREATED) != 0;
	facts->from_memfd = dentry_is_memfd(READ_ONCE(file->f_path.dentry));
	facts->overlay_layer = overlay_layer(file);
	if (!inode)
		return;
	facts->has_inode = true;
	facts->ino = READ_ONCE(inode->i_ino);
	sb = READ_ONCE(inode->i_sb);
	facts->dev = sb ? (devnum_t)READ_ONCE(sb->s_dev) : 0;
	read_inode_times(inode, facts);
}

OVRIX_EVENT_PATH void ovrix_file_read_facts(const struct file *file, struct file_facts *facts)
{
	read_facts(file, facts);
}

/*
 * The descriptor table's lock. On PREEMPT_RT a spinlock_t is a sleeping
 * lock, which a probe may not take with preemption disabled: there the
 * table is read under RCU instead, which keeps the file's memory (and the
 * dentry, inode and super block it leads to, all freed after a grace
 * period) valid while it is read, though another thread's close may be
 * releasing it meanwhile; the facts are then those of a file just closed,
 * as they would be had the close come a moment later.
 */
#ifdef CONFIG_PREEMPT_RT
#define files_lock(files) rcu_read_lock()
#define files_unlock(files) rcu_read_unlock()
#define files_lookup(files, fd) files_lookup_fd_raw(files, fd)
#else
#define files_lock(files) spin_lock(&(files)->file_lock)
#define files_unlock(files) spin_unlock(&(files)->file_lock)
#define files_lookup(files, fd) files_lookup_fd_locked(files, fd)
#endif

/* The lookup checks fd against the table's max_fds (and bounds the index
 * against speculation). A task late in its exit has no file table. */
OVRIX_EVENT_PATH void ovrix_fd_read_facts(s64 fd, struct file_facts *facts)
{
	struct files_struct *files = READ_ONCE(current->files);
	struct file *file;

	*facts = (struct file_facts){ 0 };
	if (!files || fd < 0 || fd > INT_MAX)
		return;
	files_lock(files);
	file = files_lookup(files, (unsigned int)fd);
	if (file)
		read_facts(file, facts);
	files_unlock(files);
}

/* --- path and writability --------------------------------------------------- */

/* d_path renders at the end of buf; its first pass is lock-free, a retry
 * takes the rename and mount seqlocks' spin locks, which do not sleep. */
OVRIX_EVENT_PATH s32 ovrix_file_d_path(const struct file *file, char *buf, u32 size)
{
	char *p;

	if (size == 0)
		return -ENAMETOOLONG;
	p = d_path(&file->f_path, buf, size > INT_MAX ? INT_MAX : (int)size);
	if (IS_ERR(p)) {
		buf[0] = '\0';
		return (s32)PTR_ERR(p);
	}
	return (s32)(p - buf);
}

/* The mount's id mapping, through which the inode's owner and group are
 * compared with the caller's: a user namespace up to 6.2, struct mnt_idmap
 * from 6.3. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
#define file_idmap(file) mnt_idmap((file)->f_path.mnt)
#else
#define file_idmap(file) mnt_user_ns((file)->f_path.mnt)
#endif

/*
 * Whether the current task may write the file, decided from the inode and
 * the task's credentials alone:
 *   1. the task's fsuid is the inode's owner (through the mount's id
 *      mapping): writable;
 *   2. the task has CAP_FOWNER and the owner has a mapping: writable;
 *   3. a read-only super block (for regular files, directories and links)
 *      or an immutable inode: not writable;
 *   4. the permission bits: the group's when the task is in the inode's
 *      group (fsgid or supplementary groups, through the id mapping) and
 *      the group's and others' write bits differ, else the others';
 *      write set: writable;
 *   5. the task has CAP_DAC_OVERRIDE and the owner and group have
 *      mappings: writable; else not.
 * When the inode has POSIX ACLs and group bits, step 4 first asks for the
 * access ACL as the VFS has cached it (get_cached_acl_rcu; a file system
 * that caches none is asked in its RCU mode, which does not block): cached
 * as absent, the bits decide; an ACL, or none read yet, and step 4 says no
 * (an ACL is evaluated nowhere here, and reading one from the file system
 * may sleep), so that only step 5 can still grant. (A kernel without
 * POSIX ACLs has none to ask.)
 *
 * Unlike inode_permission and inode_owner_or_capable, nothing is asked of
 * the file system (its own permission method), of security modules or of
 * the device cgroup, and the capabilities are those the task has in the
 * initial user namespace, asked with has_capability_noaudit: no audit
 * record and no PF_SUPERPRIV mark, which the capable() family leaves. A
 * task whose capability holds only in a user namespace of its own thus
 * counts as unprivileged here.
 */
OVRIX_EVENT_PATH bool ovrix_file_writable_by_current(const struct file *file)
{
	struct inode *inode = READ_ONCE(file->f_inode);
	const struct super_block *sb;
	vfsuid_t vfsuid;
	vfsgid_t vfsgid;
	umode_t mode;
	bool by_bits = true;

	if (!inode)
		return false;
	vfsuid = i_uid_into_vfsuid(file_idmap(file), inode);
	vfsgid = i_gid_into_vfsgid(file_idmap(file), inode);
	if (vfsuid_eq_kuid(vfsuid, current_fsuid()))
		return true;
	if (vfsuid_valid(vfsuid) && has_capability_noaudit(current, CAP_FOWNER))
		return true;

	mode = READ_ONCE(inode->i_mode);
	sb = inode->i_sb;
	if (sb && sb_rdonly(sb) && (S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode)))
		return false;
	if (IS_IMMUTABLE(inode))
		return false;

#ifdef CONFIG_FS_POSIX_ACL
	if (IS_POSIXACL(inode) && (mode & S_IRWXG)) {
		rcu_read_lock();
		by_bits = get_cached_acl_rcu(inode, ACL_TYPE_ACCESS) == NULL;
		rcu_read_unlock();
	}
#endif
	if (by_bits) {
		if ((S_IWOTH & (mode ^ (mode >> 3))) && vfsgid_in_group_p(vfsgid))
			mode >>= 3;
		if (mode & S_IWOTH)
			return true;
	}
	return vfsuid_valid(vfsuid) && vfsgid_valid(vfsgid) && has_capability_noaudit(current, CAP_DAC_OVERRIDE);
}
