// Vocabularies of the event schema: the name/value tables attached to flag,
// enum and mode parameters, and the variant tables of dynamic parameters.
//
// The values are the schema's own numbering, which differs from the kernel's
// in several tables; fillers convert (see encoding/conversions.h). Each
// name/value table ends with the row {nullptr, 0}. The module itself never
// reads these tables; they are constant data for consumers and the schema
// export.
#pragma once

#include "schema/event_row.h"

// Name/value tables.
extern const name_value_pair anon_inode_fd_types[];
extern const name_value_pair finit_module_flags[];
extern const name_value_pair close_range_flags[];
extern const name_value_pair delete_module_flags[];
extern const name_value_pair bpf_commands[];
extern const name_value_pair mknod_mode[];
extern const name_value_pair pidfd_open_flags[];
extern const name_value_pair memfd_create_flags[];
extern const name_value_pair keyctl_operations[];
extern const name_value_pair prctl_options[];
extern const name_value_pair epoll_create1_flags[];
extern const name_value_pair fsconfig_cmds[];
extern const name_value_pair mlock2_flags[];
extern const name_value_pair mlockall_flags[];
extern const name_value_pair io_uring_register_opcodes[];
extern const name_value_pair io_uring_enter_flags[];
extern const name_value_pair io_uring_setup_feats[];
extern const name_value_pair io_uring_setup_flags[];
extern const name_value_pair execveat_flags[];
extern const name_value_pair execve_flags[];
extern const name_value_pair openat2_flags[];
extern const name_value_pair renameat2_flags[];
extern const name_value_pair fchownat_flags[];
extern const name_value_pair chmod_mode[];
extern const name_value_pair newfstatat_flags[];
extern const name_value_pair linkat_flags[];
extern const name_value_pair unlinkat_flags[];
extern const name_value_pair pf_flags[];
extern const name_value_pair access_flags[];
extern const name_value_pair semctl_commands[];
extern const name_value_pair semget_flags[];
extern const name_value_pair semop_flags[];
extern const name_value_pair quotactl_quota_fmts[];
extern const name_value_pair quotactl_types[];
extern const name_value_pair quotactl_cmds[];
extern const name_value_pair quotactl_dqi_flags[];
extern const name_value_pair splice_flags[];
extern const name_value_pair mmap_flags[];
extern const name_value_pair prot_flags[];
extern const name_value_pair ptrace_requests[];
extern const name_value_pair sockopt_options[];
extern const name_value_pair sockopt_levels[];
extern const name_value_pair fcntl_commands[];
extern const name_value_pair rlimit_resources[];
extern const name_value_pair shutdown_how[];
extern const name_value_pair lseek_whence[];
extern const name_value_pair umount_flags[];
extern const name_value_pair mount_flags[];
extern const name_value_pair poll_flags[];
extern const name_value_pair futex_operations[];
extern const name_value_pair clone_flags[];
extern const name_value_pair flock_flags[];
extern const name_value_pair creat_flags[];
extern const name_value_pair file_flags[];
extern const name_value_pair socket_families[];

// Variant tables of dynamic parameters.
extern const ppm_param_info sockopt_dynamic_param[];
extern const ppm_param_info ptrace_dynamic_param[];
extern const ppm_param_info bpf_dynamic_param[];
extern const ppm_param_info keyctl_dynamic_param[];

// Constant index of every name/value table; `nrows` excludes the terminator.
struct vocabulary_entry {
	const char* name;
	const name_value_pair* rows;
	u32 nrows;
};

extern const vocabulary_entry g_vocabularies[];
extern const u32 g_vocabulary_count;

// Constant index of every variant table; `ninfo` is the number of variants.
struct dynamic_table_entry {
	const char* name;
	const ppm_param_info* variants;
	u8 ninfo;
};

extern const dynamic_table_entry g_dynamic_tables[];
extern const u32 g_dynamic_table_count;
