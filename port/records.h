/*
 * The types the port's tables name: the kernel objects, opaque on both sides
 * of the port, and the plain records that a port call fills in.
 *
 * Read by the core (C++, after port/types.h) and by the Linux glue (C, after
 * <linux/types.h>), so everything here is valid in both languages and made
 * of the types both have: u8..u64, s8..s64, bool, size_t. In C the objects
 * are the kernel's own structures; in C++ they stay incomplete (the model
 * defines its own).
 */
#ifndef OVRIX_PORT_RECORDS_H
#define OVRIX_PORT_RECORDS_H

struct task_struct;
struct pt_regs;
struct linux_binprm;
struct file;
struct inode;
struct cdev;
struct class_; /* the kernel's struct class, under a name C++ can spell */
struct device;
struct vm_area_struct;
struct page;
struct tracepoint;
struct mutex;
struct kernel_param;
struct socket;

/* A device number: major << MINORBITS | minor (the kernel's dev_t). */
typedef u32 devnum_t;

/* What sockfd_ports reads of the socket behind a descriptor. */
struct socket_ports {
	bool found;      /* the descriptor is a socket with kernel state (sk) */
	s32 family;      /* AF_*; 0 when not found */
	u16 local_port;  /* bound source port, host order; 0 for none and */
	u16 remote_port; /* connected remote port; both 0 unless AF_INET(6) */
};

/* What socket_read_facts reads of a held socket. Everything is 0 (false)
 * when the socket has no kernel state (sk), and the inet fields are 0 for
 * any family but AF_INET and AF_INET6. Ports and addresses are as the kernel
 * holds them: network byte order; an IPv4 address fills the first 4 bytes
 * of its field. */
struct socket_facts {
	bool has_sk;          /* sock->sk is set */
	bool has_ipv6_state;  /* AF_INET6: the socket's IPv6 state (inet6_sk) is
			       * there; saddr was read from it */
	u8 reserved[2];
	s32 family;           /* sk_family */
	u64 sk;               /* the kernel address of sock->sk */
	u64 unix_peer;        /* AF_UNIX: the kernel address of the peer's sock, 0
			       * for none (identifies it; never dereferenced) */
	u16 bound_port;       /* inet_sport: the port the socket is bound to */
	u16 peer_port;        /* inet_dport: the port it is connected to */
	u8 reserved2[4];
	u8 rcv_saddr[16];     /* the bound (receive) address: inet_rcv_saddr,
			       * sk_v6_rcv_saddr */
	u8 saddr[16];         /* the source address: inet_saddr, and for IPv6
			       * the IPv6 state's saddr (0 without that state) */
	u8 daddr[16];         /* the connected address: inet_daddr, sk_v6_daddr */
	u32 ack_backlog;      /* sk_ack_backlog: connections in the accept queue */
	u32 max_ack_backlog;  /* sk_max_ack_backlog: the queue's limit */
};

/* The overlay file system's layer of an open file (ppm_get_overlay_layer). */
enum overlay_layer_value {
	OVERLAY_NONE = 0,  /* not on an overlay file system */
	OVERLAY_UPPER = 1,
	OVERLAY_LOWER = 2,
};

/* What the module reads of an open file (file_read_facts, fd_read_facts). Every
 * field is 0 (false) when its object is absent: no file, no inode, no super
 * block. */
struct file_facts {
	bool found;        /* a file was open there */
	bool has_inode;    /* f_inode */
	bool created;      /* f_mode has FMODE_CREATED: this open made the file */
	bool from_memfd;   /* memfd_create's: its dentry is its own parent and
			    * its name starts with "memfd:" */
	u8 overlay_layer;  /* enum overlay_layer_value */
	u8 reserved[3];
	devnum_t dev;      /* the inode's super block's s_dev, kernel form */
	u64 ino;           /* i_ino */
	s64 mtime_sec;     /* the inode's modification time */
	s64 ctime_sec;     /* and its status-change time, as the inode keeps */
	u32 mtime_nsec;    /* them (nanoseconds as stored) */
	u32 ctime_nsec;
};

/* The memory descriptor's size and counters in pages, as task_mm_counters
 * reads them; all 0 for a task without one (a kernel thread). A counter may
 * read negative for a while (split RSS counting). */
struct mm_counters {
	s64 total_vm;
	s64 file_pages;   /* MM_FILEPAGES */
	s64 anon_pages;   /* MM_ANONPAGES */
	s64 swap_entries; /* MM_SWAPENTS */
	s64 shmem_pages;  /* MM_SHMEMPAGES */
};

/* A task's credentials as task_read_creds reads them: ids mapped into the
 * initial user namespace (from_kuid/from_kgid; an id with no mapping there
 * reads as (u32)-1, the overflow-free invalid id), the capability sets as
 * 64-bit masks of capability bit numbers. */
struct task_creds {
	u32 uid;          /* real */
	u32 gid;
	u32 euid;         /* effective */
	u32 egid;
	u32 loginuid;     /* audit login uid; (u32)-1 when unset or without audit */
	u32 reserved;
	u64 cap_inheritable;
	u64 cap_permitted;
	u64 cap_effective;
};

/* A task's ids as its pid namespaces number them (task_read_pid_facts). The
 * virtual ids are taken in the task's own active namespace, given
 * explicitly (so a fork's child reads its own, not the current task's);
 * all are 0 when the task has no pid any more. */
struct task_pid_facts {
	s32 vtid;                  /* PIDTYPE_PID in the task's active namespace */
	s32 vpid;                  /* PIDTYPE_TGID there */
	s32 vpgid;                 /* PIDTYPE_PGID there */
	s32 pgid;                  /* PIDTYPE_PGID in the initial namespace */
	bool has_pid_ns;           /* the task has an active pid namespace */
	bool in_init_pid_ns;       /* and it is the initial one */
	bool children_in_other_ns; /* nsproxy->pid_ns_for_children is not the
				    * active namespace (false without nsproxy) */
	u8 reserved[5];
};

/* The memory descriptor's argument and environment ranges (user
 * addresses, [start, end)); all 0 without a memory descriptor. */
struct mm_ranges {
	u64 arg_start;
	u64 arg_end;
	u64 env_start;
	u64 env_end;
};

/* One thread of for_each_thread_times: its thread id and its user and
 * system CPU time in ns, adjusted as /proc reports them. */
struct thread_times {
	s32 pid;
	u64 utime_ns;
	u64 stime_ns;
};

/* Both languages lay the records out alike: each side checks the same
 * sizes. */
#ifdef __cplusplus
#define OVRIX_RECORD_SIZE(record, size) static_assert(sizeof(struct record) == (size), #record)
#else
#define OVRIX_RECORD_SIZE(record, size) _Static_assert(sizeof(struct record) == (size), #record)
#endif
OVRIX_RECORD_SIZE(socket_ports, 12);
OVRIX_RECORD_SIZE(socket_facts, 88);
OVRIX_RECORD_SIZE(mm_counters, 40);
OVRIX_RECORD_SIZE(thread_times, 24);
OVRIX_RECORD_SIZE(file_facts, 48);
OVRIX_RECORD_SIZE(task_creds, 48);
OVRIX_RECORD_SIZE(task_pid_facts, 24);
OVRIX_RECORD_SIZE(mm_ranges, 32);
#undef OVRIX_RECORD_SIZE

#endif /* OVRIX_PORT_RECORDS_H */
