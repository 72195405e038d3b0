// The event types the capture path names itself (rows of g_event_info).
#pragma once

#include "port/kernel.h"

constexpr u32 EV_GENERIC_X = 1;
constexpr u32 EV_CLOSE_X = 5;
constexpr u32 EV_BIND_X = 21;
constexpr u32 EV_SENDTO_X = 31;
constexpr u32 EV_RECVFROM_X = 35;
constexpr u32 EV_SENDMSG_X = 49;
constexpr u32 EV_SENDMMSG_X = 51;
constexpr u32 EV_RECVMSG_X = 53;
constexpr u32 EV_RECVMMSG_X = 55;
constexpr u32 EV_DROP_E = 148; // drop marker written where a dropped stretch starts
constexpr u32 EV_DROP_X = 149; // and where it ends
constexpr u32 EV_FCNTL_X = 151;
constexpr u32 EV_SWITCH = 152;
constexpr u32 EV_PROCEXIT = 186;
constexpr u32 EV_CLONE_X = 223;
constexpr u32 EV_FORK_X = 225;
constexpr u32 EV_VFORK_X = 227;
constexpr u32 EV_SIGNALDELIVER = 232;
constexpr u32 EV_CPU_HOTPLUG = 244;
constexpr u32 EV_EXECVE_X = 293;
constexpr u32 EV_EXECVEAT_X = 331;
constexpr u32 EV_CLONE3_X = 335;

// sendmmsg and recvmmsg exits: one event per message.
constexpr bool is_mmsg_event(u32 event_type) { return event_type == EV_SENDMMSG_X || event_type == EV_RECVMMSG_X; }
