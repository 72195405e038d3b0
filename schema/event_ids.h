// The capture path's old names of event ids, kept as names of
// include/ovrix/event_ids.h until nothing uses them.
#pragma once

#include "ovrix/event_ids.h"
#include "port/kernel.h"
#include "schema/syscall_table.h" // is_mmsg_event

constexpr u32 EV_GENERIC_X = PPME_SYSCALL_X;
constexpr u32 EV_CLOSE_X = PPME_CLOSE_X;
constexpr u32 EV_BIND_X = PPME_BIND_X;
constexpr u32 EV_SENDTO_X = PPME_SENDTO_X;
constexpr u32 EV_RECVFROM_X = PPME_RECVFROM_X;
constexpr u32 EV_SENDMSG_X = PPME_SENDMSG_X;
constexpr u32 EV_SENDMMSG_X = PPME_SENDMMSG_X;
constexpr u32 EV_RECVMSG_X = PPME_RECVMSG_X;
constexpr u32 EV_RECVMMSG_X = PPME_RECVMMSG_X;
constexpr u32 EV_DROP_E = PPME_DROP_E; // drop marker written where a dropped stretch starts
constexpr u32 EV_DROP_X = PPME_DROP_X; // and where it ends
constexpr u32 EV_FCNTL_X = PPME_FCNTL_X;
constexpr u32 EV_SWITCH = PPME_SWITCH_2_E;
constexpr u32 EV_PROCEXIT = PPME_PROCEXIT_2_E;
constexpr u32 EV_CLONE_X = PPME_CLONE_4_X;
constexpr u32 EV_FORK_X = PPME_FORK_3_X;
constexpr u32 EV_VFORK_X = PPME_VFORK_3_X;
constexpr u32 EV_SIGNALDELIVER = PPME_SIGNALDELIVER_E;
constexpr u32 EV_CPU_HOTPLUG = PPME_CPU_HOTPLUG_E;
constexpr u32 EV_EXECVE_X = PPME_EXECVE_8_X;
constexpr u32 EV_EXECVEAT_X = PPME_EXECVEAT_X;
constexpr u32 EV_CLONE3_X = PPME_CLONE3_X;
