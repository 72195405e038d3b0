// Conversions from the kernel's numbering into the schema's vocabularies,
// for the file-system parameters. Each takes the raw system call argument
// (or kernel value; the kernel's numbers are those of the target's user ABI,
// Linux on AArch64 or x86-64, encoding/user_abi.h) and returns the value the
// parameter carries, in the parameter's width. Pure functions, tested by tables of cases.
#pragma once

#include "port/kernel.h"

// flags of the open family (file_flags), from the kernel's open flags: the
// access mode, then one schema flag per kernel flag that is set. O_TMPFILE
// only for __O_TMPFILE (a directory open is no temporary file), O_SYNC only
// for __O_SYNC (O_DSYNC alone is no full sync). O_NOCTTY, O_NOFOLLOW,
// O_NOATIME, O_PATH and FASYNC are not carried.
u32 open_flags_to_schema(u64 flags);

// mode of the open family: the mode argument's permission, set-id and
// sticky bits (0xfff) when the flags create a file (O_CREAT or
// __O_TMPFILE), else 0, as the kernel ignores the mode then.
u32 open_mode_to_schema(u64 flags, u64 mode);

// The flags the open-family exits add from the descriptor just opened:
// O_F_CREATED when the open created the file (`created`), FD_UPPER_LAYER or
// FD_LOWER_LAYER by the overlay layer (enum overlay_layer_value).
u32 open_fd_flags_to_schema(bool created, u8 overlay_layer);

// creat_flags of creat's exit: FD_UPPER_LAYER_CREAT or FD_LOWER_LAYER_CREAT
// by the overlay layer, else 0.
u32 creat_layer_to_schema(u8 overlay_layer);

// resolve of openat2 (openat2_flags), from the open_how's resolve bits.
u32 openat2_resolve_to_schema(u64 resolve);

// flags of pipe2, eventfd2, inotify_init1, signalfd4 and userfaultfd
// (file_flags): 0 when bit 31 is set; else O_NONBLOCK and O_CLOEXEC, and
// O_DIRECT when `with_direct` (pipe2 only).
u32 fd_creation_flags_to_schema(u64 flags, bool with_direct);

// flags of timerfd_create (one byte): O_NONBLOCK's schema value 0x40 when
// bit 31 is clear and TFD_NONBLOCK is set, else 0.
u8 timerfd_flags_to_schema(u64 flags);

// flags of dup3 (file_flags): O_CLOEXEC when the argument has O_CLOEXEC.
u32 dup3_flags_to_schema(u64 flags);

// flags of epoll_create1 (epoll_create1_flags): EPOLL_CLOEXEC when the
// argument has it.
u32 epoll_create1_flags_to_schema(u64 flags);

// cmd of fcntl (fcntl_commands), compared as a full 64-bit value; every
// command not named gives UNKNOWN (0).
u8 fcntl_cmd_to_schema(u64 cmd);

// mode of mknod and mknodat (mknod_mode): the low 12 bits and the file type
// (type 0 reads as S_IFREG; a directory, a link or a type that is none adds
// no type bits).
u32 mknod_mode_to_schema(u64 mode);

// A device number with bits 8-19 and 20-31 exchanged, bits 0-7 kept: the
// kernel's internal form (12-bit major above a 20-bit minor) into the user
// encoding (dev of the open family), and the same exchange on mknod's dev.
u32 dev_to_schema(u32 dev);

// whence of lseek (lseek_whence): SEEK_SET, SEEK_CUR and SEEK_END unchanged,
// anything else 0.
u8 lseek_whence_to_schema(u64 whence);

// flags of mount (mount_flags): the low 16 bits when the upper 16 hold the
// magic 0xC0ED, else the argument unchanged.
u32 mount_flags_to_schema(u64 flags);

// flags of fchownat (fchownat_flags): the kernel's AT_SYMLINK_NOFOLLOW
// (0x100) as the vocabulary's AT_SYMLINK_NOFOLLOW (0x400), AT_EMPTY_PATH
// (0x1000) unchanged, nothing else.
u32 fchownat_flags_to_schema(u64 flags);
