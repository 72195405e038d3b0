// The routing table of x86-64, indexed by its native system call number.
//
// Written by `ovrix schema --x86_64-table` (tools/syscall_table_x86_64_source.cpp)
// from x86-64's asm/unistd_64.h and the AArch64 table; rebuild it with
//   build/default/ovrix schema --x86_64-table > schema/syscall_table_x86_64.cpp
// instead of editing it. A call AArch64 has routes as AArch64 routes it; a
// call AArch64 lacks routes to the events of its name with the sampling
// flags of the AArch64 call named after it in parentheses, and code 0; any
// other call is reported by the generic event with code 0, and named by its
// native number. Numbers without a call are all zero.
//
// Rows: /* native number */ {flags, enter event, exit event, code}.
#include "schema/syscall_table.h"

constinit const syscall_table_entry g_syscall_table_x86_64[SYSCALL_TABLE_SIZE] = {
	/*   0 */ {UF_USED, 6, 7, 3}, // read
	/*   1 */ {UF_USED, 8, 9, 4}, // write
	/*   2 */ {UF_USED | UF_NO_SAMPLING_DROP, 2, 3, 0}, // open (openat)
	/*   3 */ {UF_USED | UF_NO_SAMPLING_DROP, 4, 5, 6}, // close
	/*   4 */ {UF_USED | UF_SAMPLING_DROP, 66, 67, 0}, // stat (newfstatat)
	/*   5 */ {UF_USED | UF_SAMPLING_DROP, 70, 71, 20}, // fstat
	/*   6 */ {UF_USED | UF_SAMPLING_DROP, 68, 69, 0}, // lstat (newfstatat)
	/*   7 */ {UF_USED | UF_SAMPLING_DROP, 80, 81, 0}, // poll (ppoll)
	/*   8 */ {UF_USED | UF_SAMPLING_DROP, 86, 87, 15}, // lseek
	/*   9 */ {UF_USED, 160, 161, 55}, // mmap
	/*  10 */ {UF_USED, 328, 329, 75}, // mprotect
	/*  11 */ {UF_USED | UF_SAMPLING_DROP, 164, 165, 56}, // munmap
	/*  12 */ {UF_USED | UF_SAMPLING_DROP, 158, 159, 32}, // brk
	/*  13 */ {UF_NONE, 0, 0, 107}, // rt_sigaction
	/*  14 */ {UF_NONE, 0, 0, 108}, // rt_sigprocmask
	/*  15 */ {UF_NONE, 0, 0, 298}, // rt_sigreturn
	/*  16 */ {UF_USED | UF_SAMPLING_DROP, 170, 171, 34}, // ioctl
	/*  17 */ {UF_USED, 112, 113, 294}, // pread64
	/*  18 */ {UF_USED, 114, 115, 295}, // pwrite64
	/*  19 */ {UF_USED, 116, 117, 87}, // readv
	/*  20 */ {UF_USED, 118, 119, 88}, // writev
	/*  21 */ {UF_USED, 264, 265, 0}, // access (faccessat)
	/*  22 */ {UF_USED | UF_NO_SAMPLING_DROP, 60, 61, 0}, // pipe (pipe2)
	/*  23 */ {UF_USED, 82, 83, 0}, // select (pselect6)
	/*  24 */ {UF_NONE, 0, 0, 99}, // sched_yield
	/*  25 */ {UF_NONE, 0, 0, 104}, // mremap
	/*  26 */ {UF_NONE, 0, 0, 86}, // msync
	/*  27 */ {UF_NONE, 0, 0, 138}, // mincore
	/*  28 */ {UF_NONE, 0, 0, 139}, // madvise
	/*  29 */ {UF_NONE, 0, 0, 267}, // shmget
	/*  30 */ {UF_NONE, 0, 0, 297}, // shmat
	/*  31 */ {UF_NONE, 0, 0, 268}, // shmctl
	/*  32 */ {UF_USED | UF_NO_SAMPLING_DROP, 366, 367, 29}, // dup
	/*  33 */ {UF_USED | UF_NO_SAMPLING_DROP, 362, 363, 0}, // dup2 (dup3)
	/*  34 */ {}, // pause
	/*  35 */ {UF_USED | UF_SAMPLING_DROP, 134, 135, 103}, // nanosleep
	/*  36 */ {UF_NONE, 0, 0, 66}, // getitimer
	/*  37 */ {}, // alarm
	/*  38 */ {UF_NONE, 0, 0, 65}, // setitimer
	/*  39 */ {UF_NONE, 0, 0, 16}, // getpid
	/*  40 */ {UF_USED, 188, 189, 116}, // sendfile
	/*  41 */ {UF_USED | UF_NO_SAMPLING_DROP, 18, 19, 241}, // socket
	/*  42 */ {UF_USED, 22, 23, 243}, // connect
	/*  43 */ {UF_USED, 246, 247, 245}, // accept
	/*  44 */ {UF_USED, 30, 31, 249}, // sendto
	/*  45 */ {UF_USED, 34, 35, 250}, // recvfrom
	/*  46 */ {UF_USED, 48, 49, 254}, // sendmsg
	/*  47 */ {UF_USED, 52, 53, 256}, // recvmsg
	/*  48 */ {UF_USED, 36, 37, 251}, // shutdown
	/*  49 */ {UF_USED | UF_NO_SAMPLING_DROP, 20, 21, 242}, // bind
	/*  50 */ {UF_USED, 24, 25, 244}, // listen
	/*  51 */ {UF_USED | UF_SAMPLING_DROP, 38, 39, 246}, // getsockname
	/*  52 */ {UF_USED | UF_SAMPLING_DROP, 40, 41, 247}, // getpeername
	/*  53 */ {UF_USED | UF_NO_SAMPLING_DROP, 42, 43, 248}, // socketpair
	/*  54 */ {UF_USED, 44, 45, 252}, // setsockopt
	/*  55 */ {UF_USED, 46, 47, 253}, // getsockopt
	/*  56 */ {UF_USED | UF_NO_SAMPLING_DROP, 222, 223, 327}, // clone
	/*  57 */ {UF_USED | UF_NO_SAMPLING_DROP, 224, 225, 0}, // fork (clone)
	/*  58 */ {UF_USED | UF_NO_SAMPLING_DROP, 226, 227, 0}, // vfork (clone)
	/*  59 */ {UF_USED | UF_NO_SAMPLING_DROP, 292, 293, 324}, // execve
	/*  60 */ {UF_NONE, 0, 0, 2}, // exit
	/*  61 */ {UF_NONE, 0, 0, 69}, // wait4
	/*  62 */ {UF_USED, 128, 129, 25}, // kill
	/*  63 */ {UF_NONE, 0, 0, 67}, // uname
	/*  64 */ {UF_USED | UF_SAMPLING_DROP, 262, 263, 260}, // semget
	/*  65 */ {UF_USED | UF_SAMPLING_DROP, 250, 251, 259}, // semop
	/*  66 */ {UF_USED | UF_SAMPLING_DROP, 252, 253, 261}, // semctl
	/*  67 */ {UF_NONE, 0, 0, 266}, // shmdt
	/*  68 */ {UF_NONE, 0, 0, 264}, // msgget
	/*  69 */ {UF_NONE, 0, 0, 262}, // msgsnd
	/*  70 */ {UF_NONE, 0, 0, 263}, // msgrcv
	/*  71 */ {UF_NONE, 0, 0, 265}, // msgctl
	/*  72 */ {UF_USED, 150, 151, 35}, // fcntl
	/*  73 */ {UF_USED | UF_SAMPLING_DROP, 242, 243, 85}, // flock
	/*  74 */ {UF_NONE, 0, 0, 72}, // fsync
	/*  75 */ {UF_NONE, 0, 0, 90}, // fdatasync
	/*  76 */ {UF_NONE, 0, 0, 57}, // truncate
	/*  77 */ {UF_NONE, 0, 0, 58}, // ftruncate
	/*  78 */ {UF_USED | UF_SAMPLING_DROP, 236, 237, 0}, // getdents (getdents64)
	/*  79 */ {UF_USED | UF_SAMPLING_DROP, 92, 93, 113}, // getcwd
	/*  80 */ {UF_USED | UF_NO_SAMPLING_DROP, 94, 95, 10}, // chdir
	/*  81 */ {UF_USED | UF_NO_SAMPLING_DROP, 96, 97, 80}, // fchdir
	/*  82 */ {UF_USED, 174, 175, 0}, // rename (renameat)
	/*  83 */ {UF_USED, 276, 277, 0}, // mkdir (mkdirat)
	/*  84 */ {UF_USED, 278, 279, 0}, // rmdir (unlinkat)
	/*  85 */ {UF_USED | UF_NO_SAMPLING_DROP, 58, 59, 0}, // creat (openat)
	/*  86 */ {UF_USED, 308, 309, 0}, // link (linkat)
	/*  87 */ {UF_USED, 300, 301, 0}, // unlink (unlinkat)
	/*  88 */ {UF_USED, 178, 179, 0}, // symlink (symlinkat)
	/*  89 */ {}, // readlink
	/*  90 */ {UF_USED, 314, 315, 0}, // chmod (fchmodat)
	/*  91 */ {UF_USED, 316, 317, 59}, // fchmod
	/*  92 */ {UF_USED, 378, 379, 0}, // chown (fchownat)
	/*  93 */ {UF_USED, 382, 383, 127}, // fchown
	/*  94 */ {UF_USED, 380, 381, 0}, // lchown (fchownat)
	/*  95 */ {UF_NONE, 0, 0, 37}, // umask
	/*  96 */ {UF_NONE, 0, 0, 47}, // gettimeofday
	/*  97 */ {UF_USED, 140, 141, 117}, // getrlimit
	/*  98 */ {UF_NONE, 0, 0, 46}, // getrusage
	/*  99 */ {UF_NONE, 0, 0, 71}, // sysinfo
	/* 100 */ {UF_NONE, 0, 0, 31}, // times
	/* 101 */ {UF_USED, 168, 169, 18}, // ptrace
	/* 102 */ {UF_USED, 202, 203, 119}, // getuid
	/* 103 */ {UF_NONE, 0, 0, 64}, // syslog
	/* 104 */ {UF_USED, 206, 207, 120}, // getgid
	/* 105 */ {UF_USED, 198, 199, 133}, // setuid
	/* 106 */ {UF_USED, 200, 201, 134}, // setgid
	/* 107 */ {UF_USED, 204, 205, 121}, // geteuid
	/* 108 */ {UF_USED, 208, 209, 122}, // getegid
	/* 109 */ {UF_USED | UF_SAMPLING_DROP, 294, 295, 36}, // setpgid
	/* 110 */ {UF_NONE, 0, 0, 41}, // getppid
	/* 111 */ {}, // getpgrp
	/* 112 */ {UF_USED, 274, 275, 43}, // setsid
	/* 113 */ {UF_USED, 426, 427, 123}, // setreuid
	/* 114 */ {UF_USED, 428, 429, 124}, // setregid
	/* 115 */ {UF_NONE, 0, 0, 125}, // getgroups
	/* 116 */ {UF_NONE, 0, 0, 126}, // setgroups
	/* 117 */ {UF_USED, 192, 193, 128}, // setresuid
	/* 118 */ {UF_USED, 210, 211, 129}, // getresuid
	/* 119 */ {UF_USED, 194, 195, 130}, // setresgid
	/* 120 */ {UF_USED, 212, 213, 131}, // getresgid
	/* 121 */ {UF_NONE, 0, 0, 79}, // getpgid
	/* 122 */ {UF_NONE, 0, 0, 135}, // setfsuid
	/* 123 */ {UF_NONE, 0, 0, 136}, // setfsgid
	/* 124 */ {UF_NONE, 0, 0, 89}, // getsid
	/* 125 */ {UF_NONE, 0, 0, 114}, // capget
	/* 126 */ {UF_USED, 352, 353, 115}, // capset
	/* 127 */ {UF_NONE, 0, 0, 109}, // rt_sigpending
	/* 128 */ {UF_NONE, 0, 0, 110}, // rt_sigtimedwait
	/* 129 */ {UF_NONE, 0, 0, 111}, // rt_sigqueueinfo
	/* 130 */ {UF_NONE, 0, 0, 112}, // rt_sigsuspend
	/* 131 */ {UF_NONE, 0, 0, 317}, // sigaltstack
	/* 132 */ {}, // utime
	/* 133 */ {UF_USED, 414, 415, 0}, // mknod (mknodat)
	/* 134 */ {}, // uselib
	/* 135 */ {UF_NONE, 0, 0, 82}, // personality
	/* 136 */ {}, // ustat
	/* 137 */ {UF_NONE, 0, 0, 62}, // statfs
	/* 138 */ {UF_NONE, 0, 0, 63}, // fstatfs
	/* 139 */ {}, // sysfs
	/* 140 */ {UF_NONE, 0, 0, 60}, // getpriority
	/* 141 */ {UF_NONE, 0, 0, 61}, // setpriority
	/* 142 */ {UF_NONE, 0, 0, 95}, // sched_setparam
	/* 143 */ {UF_NONE, 0, 0, 96}, // sched_getparam
	/* 144 */ {UF_NONE, 0, 0, 97}, // sched_setscheduler
	/* 145 */ {UF_NONE, 0, 0, 98}, // sched_getscheduler
	/* 146 */ {UF_NONE, 0, 0, 100}, // sched_get_priority_max
	/* 147 */ {UF_NONE, 0, 0, 101}, // sched_get_priority_min
	/* 148 */ {UF_NONE, 0, 0, 102}, // sched_rr_get_interval
	/* 149 */ {UF_USED, 344, 345, 91}, // mlock
	/* 150 */ {UF_USED, 346, 347, 92}, // munlock
	/* 151 */ {UF_USED, 348, 349, 93}, // mlockall
	/* 152 */ {UF_USED, 350, 351, 94}, // munlockall
	/* 153 */ {UF_NONE, 0, 0, 68}, // vhangup
	/* 154 */ {}, // modify_ldt
	/* 155 */ {UF_NONE, 0, 0, 137}, // pivot_root
	/* 156 */ {}, // _sysctl
	/* 157 */ {UF_USED | UF_NO_SAMPLING_DROP, 400, 401, 106}, // prctl
	/* 158 */ {}, // arch_prctl
	/* 159 */ {UF_NONE, 0, 0, 74}, // adjtimex
	/* 160 */ {UF_USED | UF_NO_SAMPLING_DROP, 142, 143, 45}, // setrlimit
	/* 161 */ {UF_USED | UF_NO_SAMPLING_DROP, 266, 267, 38}, // chroot
	/* 162 */ {UF_NONE, 0, 0, 24}, // sync
	/* 163 */ {UF_NONE, 0, 0, 33}, // acct
	/* 164 */ {UF_NONE, 0, 0, 48}, // settimeofday
	/* 165 */ {UF_USED, 256, 257, 17}, // mount
	/* 166 */ {UF_USED, 390, 391, 323}, // umount2
	/* 167 */ {UF_NONE, 0, 0, 53}, // swapon
	/* 168 */ {UF_NONE, 0, 0, 70}, // swapoff
	/* 169 */ {UF_NONE, 0, 0, 54}, // reboot
	/* 170 */ {UF_NONE, 0, 0, 44}, // sethostname
	/* 171 */ {UF_NONE, 0, 0, 73}, // setdomainname
	/* 172 */ {}, // iopl
	/* 173 */ {}, // ioperm
	/* 174 */ {}, // create_module
	/* 175 */ {UF_USED, 410, 411, 76}, // init_module
	/* 176 */ {UF_USED, 424, 425, 77}, // delete_module
	/* 177 */ {}, // get_kernel_syms
	/* 178 */ {}, // query_module
	/* 179 */ {UF_USED, 190, 191, 78}, // quotactl
	/* 180 */ {UF_NONE, 0, 0, 378}, // nfsservctl
	/* 181 */ {}, // getpmsg
	/* 182 */ {}, // putpmsg
	/* 183 */ {}, // afs_syscall
	/* 184 */ {}, // tuxcall
	/* 185 */ {}, // security
	/* 186 */ {UF_NONE, 0, 0, 140}, // gettid
	/* 187 */ {UF_NONE, 0, 0, 373}, // readahead
	/* 188 */ {UF_NONE, 0, 0, 141}, // setxattr
	/* 189 */ {UF_NONE, 0, 0, 142}, // lsetxattr
	/* 190 */ {UF_NONE, 0, 0, 143}, // fsetxattr
	/* 191 */ {UF_NONE, 0, 0, 144}, // getxattr
	/* 192 */ {UF_NONE, 0, 0, 145}, // lgetxattr
	/* 193 */ {UF_NONE, 0, 0, 146}, // fgetxattr
	/* 194 */ {UF_NONE, 0, 0, 147}, // listxattr
	/* 195 */ {UF_NONE, 0, 0, 148}, // llistxattr
	/* 196 */ {UF_NONE, 0, 0, 149}, // flistxattr
	/* 197 */ {UF_NONE, 0, 0, 150}, // removexattr
	/* 198 */ {UF_NONE, 0, 0, 151}, // lremovexattr
	/* 199 */ {UF_NONE, 0, 0, 152}, // fremovexattr
	/* 200 */ {UF_USED, 130, 131, 153}, // tkill
	/* 201 */ {}, // time
	/* 202 */ {UF_USED | UF_SAMPLING_DROP, 64, 65, 154}, // futex
	/* 203 */ {UF_NONE, 0, 0, 155}, // sched_setaffinity
	/* 204 */ {UF_NONE, 0, 0, 156}, // sched_getaffinity
	/* 205 */ {}, // set_thread_area
	/* 206 */ {UF_NONE, 0, 0, 159}, // io_setup
	/* 207 */ {UF_NONE, 0, 0, 160}, // io_destroy
	/* 208 */ {UF_NONE, 0, 0, 161}, // io_getevents
	/* 209 */ {UF_NONE, 0, 0, 162}, // io_submit
	/* 210 */ {UF_NONE, 0, 0, 163}, // io_cancel
	/* 211 */ {}, // get_thread_area
	/* 212 */ {UF_NONE, 0, 0, 365}, // lookup_dcookie
	/* 213 */ {UF_USED | UF_NO_SAMPLING_DROP, 374, 375, 0}, // epoll_create (epoll_create1)
	/* 214 */ {}, // epoll_ctl_old
	/* 215 */ {}, // epoll_wait_old
	/* 216 */ {UF_NONE, 0, 0, 168}, // remap_file_pages
	/* 217 */ {UF_USED | UF_SAMPLING_DROP, 238, 239, 240}, // getdents64
	/* 218 */ {UF_NONE, 0, 0, 169}, // set_tid_address
	/* 219 */ {UF_NONE, 0, 0, 1}, // restart_syscall
	/* 220 */ {UF_NONE, 0, 0, 371}, // semtimedop
	/* 221 */ {UF_NONE, 0, 0, 319}, // fadvise64
	/* 222 */ {UF_NONE, 0, 0, 170}, // timer_create
	/* 223 */ {UF_NONE, 0, 0, 171}, // timer_settime
	/* 224 */ {UF_NONE, 0, 0, 172}, // timer_gettime
	/* 225 */ {UF_NONE, 0, 0, 173}, // timer_getoverrun
	/* 226 */ {UF_NONE, 0, 0, 174}, // timer_delete
	/* 227 */ {UF_NONE, 0, 0, 175}, // clock_settime
	/* 228 */ {UF_NONE, 0, 0, 176}, // clock_gettime
	/* 229 */ {UF_NONE, 0, 0, 177}, // clock_getres
	/* 230 */ {UF_NONE, 0, 0, 178}, // clock_nanosleep
	/* 231 */ {UF_NONE, 0, 0, 164}, // exit_group
	/* 232 */ {UF_USED, 78, 79, 0}, // epoll_wait (epoll_pwait)
	/* 233 */ {UF_NONE, 0, 0, 166}, // epoll_ctl
	/* 234 */ {UF_USED, 132, 133, 179}, // tgkill
	/* 235 */ {}, // utimes
	/* 236 */ {}, // vserver
	/* 237 */ {UF_NONE, 0, 0, 363}, // mbind
	/* 238 */ {UF_NONE, 0, 0, 368}, // set_mempolicy
	/* 239 */ {UF_NONE, 0, 0, 387}, // get_mempolicy
	/* 240 */ {UF_NONE, 0, 0, 181}, // mq_open
	/* 241 */ {UF_NONE, 0, 0, 182}, // mq_unlink
	/* 242 */ {UF_NONE, 0, 0, 183}, // mq_timedsend
	/* 243 */ {UF_NONE, 0, 0, 184}, // mq_timedreceive
	/* 244 */ {UF_NONE, 0, 0, 185}, // mq_notify
	/* 245 */ {UF_NONE, 0, 0, 186}, // mq_getsetattr
	/* 246 */ {UF_NONE, 0, 0, 187}, // kexec_load
	/* 247 */ {UF_NONE, 0, 0, 188}, // waitid
	/* 248 */ {UF_NONE, 0, 0, 189}, // add_key
	/* 249 */ {UF_NONE, 0, 0, 190}, // request_key
	/* 250 */ {UF_USED, 452, 453, 191}, // keyctl
	/* 251 */ {UF_NONE, 0, 0, 192}, // ioprio_set
	/* 252 */ {UF_NONE, 0, 0, 193}, // ioprio_get
	/* 253 */ {UF_USED | UF_NO_SAMPLING_DROP, 138, 139, 0}, // inotify_init (inotify_init1)
	/* 254 */ {UF_NONE, 0, 0, 195}, // inotify_add_watch
	/* 255 */ {UF_NONE, 0, 0, 196}, // inotify_rm_watch
	/* 256 */ {UF_NONE, 0, 0, 357}, // migrate_pages
	/* 257 */ {UF_USED | UF_NO_SAMPLING_DROP, 306, 307, 197}, // openat
	/* 258 */ {UF_USED, 304, 305, 198}, // mkdirat
	/* 259 */ {UF_USED, 416, 417, 199}, // mknodat
	/* 260 */ {UF_USED, 384, 385, 200}, // fchownat
	/* 261 */ {}, // futimesat
	/* 262 */ {UF_USED | UF_SAMPLING_DROP, 418, 419, 300}, // newfstatat
	/* 263 */ {UF_USED, 302, 303, 202}, // unlinkat
	/* 264 */ {UF_USED, 176, 177, 203}, // renameat
	/* 265 */ {UF_USED, 310, 311, 204}, // linkat
	/* 266 */ {UF_USED, 180, 181, 205}, // symlinkat
	/* 267 */ {UF_NONE, 0, 0, 206}, // readlinkat
	/* 268 */ {UF_USED, 312, 313, 207}, // fchmodat
	/* 269 */ {UF_NONE, 0, 0, 208}, // faccessat
	/* 270 */ {UF_NONE, 0, 0, 209}, // pselect6
	/* 271 */ {UF_USED | UF_SAMPLING_DROP, 254, 255, 210}, // ppoll
	/* 272 */ {UF_USED | UF_SAMPLING_DROP, 284, 285, 211}, // unshare
	/* 273 */ {UF_NONE, 0, 0, 212}, // set_robust_list
	/* 274 */ {UF_NONE, 0, 0, 213}, // get_robust_list
	/* 275 */ {UF_USED, 166, 167, 214}, // splice
	/* 276 */ {UF_NONE, 0, 0, 215}, // tee
	/* 277 */ {UF_NONE, 0, 0, 388}, // sync_file_range
	/* 278 */ {UF_NONE, 0, 0, 216}, // vmsplice
	/* 279 */ {UF_NONE, 0, 0, 358}, // move_pages
	/* 280 */ {UF_NONE, 0, 0, 219}, // utimensat
	/* 281 */ {UF_NONE, 0, 0, 218}, // epoll_pwait
	/* 282 */ {UF_USED | UF_NO_SAMPLING_DROP, 126, 127, 0}, // signalfd (signalfd4)
	/* 283 */ {UF_USED | UF_NO_SAMPLING_DROP, 136, 137, 221}, // timerfd_create
	/* 284 */ {UF_USED | UF_NO_SAMPLING_DROP, 62, 63, 0}, // eventfd (eventfd2)
	/* 285 */ {UF_NONE, 0, 0, 299}, // fallocate
	/* 286 */ {UF_NONE, 0, 0, 223}, // timerfd_settime
	/* 287 */ {UF_NONE, 0, 0, 224}, // timerfd_gettime
	/* 288 */ {UF_USED, 388, 389, 258}, // accept4
	/* 289 */ {UF_USED | UF_NO_SAMPLING_DROP, 398, 399, 225}, // signalfd4
	/* 290 */ {UF_USED | UF_NO_SAMPLING_DROP, 396, 397, 226}, // eventfd2
	/* 291 */ {UF_USED | UF_NO_SAMPLING_DROP, 376, 377, 227}, // epoll_create1
	/* 292 */ {UF_USED | UF_NO_SAMPLING_DROP, 364, 365, 228}, // dup3
	/* 293 */ {UF_USED | UF_NO_SAMPLING_DROP, 392, 393, 229}, // pipe2
	/* 294 */ {UF_USED | UF_NO_SAMPLING_DROP, 394, 395, 230}, // inotify_init1
	/* 295 */ {UF_USED, 120, 121, 231}, // preadv
	/* 296 */ {UF_USED, 122, 123, 232}, // pwritev
	/* 297 */ {UF_NONE, 0, 0, 233}, // rt_tgsigqueueinfo
	/* 298 */ {UF_NONE, 0, 0, 234}, // perf_event_open
	/* 299 */ {UF_USED, 54, 55, 257}, // recvmmsg
	/* 300 */ {UF_NONE, 0, 0, 235}, // fanotify_init
	/* 301 */ {UF_NONE, 0, 0, 393}, // fanotify_mark
	/* 302 */ {UF_USED | UF_NO_SAMPLING_DROP, 144, 145, 236}, // prlimit64
	/* 303 */ {UF_NONE, 0, 0, 376}, // name_to_handle_at
	/* 304 */ {UF_USED, 336, 337, 329}, // open_by_handle_at
	/* 305 */ {UF_NONE, 0, 0, 237}, // clock_adjtime
	/* 306 */ {UF_NONE, 0, 0, 238}, // syncfs
	/* 307 */ {UF_USED, 50, 51, 255}, // sendmmsg
	/* 308 */ {UF_USED, 240, 241, 239}, // setns
	/* 309 */ {UF_NONE, 0, 0, 217}, // getcpu
	/* 310 */ {UF_USED, 420, 421, 301}, // process_vm_readv
	/* 311 */ {UF_USED, 422, 423, 302}, // process_vm_writev
	/* 312 */ {UF_NONE, 0, 0, 361}, // kcmp
	/* 313 */ {UF_USED, 412, 413, 314}, // finit_module
	/* 314 */ {UF_NONE, 0, 0, 362}, // sched_setattr
	/* 315 */ {UF_NONE, 0, 0, 383}, // sched_getattr
	/* 316 */ {UF_USED, 318, 319, 320}, // renameat2
	/* 317 */ {UF_USED, 298, 299, 316}, // seccomp
	/* 318 */ {UF_NONE, 0, 0, 318}, // getrandom
	/* 319 */ {UF_USED, 404, 405, 342}, // memfd_create
	/* 320 */ {UF_NONE, 0, 0, 345}, // kexec_file_load
	/* 321 */ {UF_USED, 368, 369, 315}, // bpf
	/* 322 */ {UF_USED | UF_NO_SAMPLING_DROP, 330, 331, 325}, // execveat
	/* 323 */ {UF_USED | UF_NO_SAMPLING_DROP, 320, 321, 321}, // userfaultfd
	/* 324 */ {UF_NONE, 0, 0, 390}, // membarrier
	/* 325 */ {UF_USED, 370, 371, 333}, // mlock2
	/* 326 */ {UF_USED, 332, 333, 326}, // copy_file_range
	/* 327 */ {UF_NONE, 0, 0, 359}, // preadv2
	/* 328 */ {UF_NONE, 0, 0, 360}, // pwritev2
	/* 329 */ {UF_NONE, 0, 0, 350}, // pkey_mprotect
	/* 330 */ {UF_NONE, 0, 0, 349}, // pkey_alloc
	/* 331 */ {UF_NONE, 0, 0, 351}, // pkey_free
	/* 332 */ {UF_NONE, 0, 0, 367}, // statx
	/* 333 */ {UF_NONE, 0, 0, 369}, // io_pgetevents
	/* 334 */ {UF_NONE, 0, 0, 380}, // rseq
	/* 335 */ {},
	/* 336 */ {},
	/* 337 */ {},
	/* 338 */ {},
	/* 339 */ {},
	/* 340 */ {},
	/* 341 */ {},
	/* 342 */ {},
	/* 343 */ {},
	/* 344 */ {},
	/* 345 */ {},
	/* 346 */ {},
	/* 347 */ {},
	/* 348 */ {},
	/* 349 */ {},
	/* 350 */ {},
	/* 351 */ {},
	/* 352 */ {},
	/* 353 */ {},
	/* 354 */ {},
	/* 355 */ {},
	/* 356 */ {},
	/* 357 */ {},
	/* 358 */ {},
	/* 359 */ {},
	/* 360 */ {},
	/* 361 */ {},
	/* 362 */ {},
	/* 363 */ {},
	/* 364 */ {},
	/* 365 */ {},
	/* 366 */ {},
	/* 367 */ {},
	/* 368 */ {},
	/* 369 */ {},
	/* 370 */ {},
	/* 371 */ {},
	/* 372 */ {},
	/* 373 */ {},
	/* 374 */ {},
	/* 375 */ {},
	/* 376 */ {},
	/* 377 */ {},
	/* 378 */ {},
	/* 379 */ {},
	/* 380 */ {},
	/* 381 */ {},
	/* 382 */ {},
	/* 383 */ {},
	/* 384 */ {},
	/* 385 */ {},
	/* 386 */ {},
	/* 387 */ {},
	/* 388 */ {},
	/* 389 */ {},
	/* 390 */ {},
	/* 391 */ {},
	/* 392 */ {},
	/* 393 */ {},
	/* 394 */ {},
	/* 395 */ {},
	/* 396 */ {},
	/* 397 */ {},
	/* 398 */ {},
	/* 399 */ {},
	/* 400 */ {},
	/* 401 */ {},
	/* 402 */ {},
	/* 403 */ {},
	/* 404 */ {},
	/* 405 */ {},
	/* 406 */ {},
	/* 407 */ {},
	/* 408 */ {},
	/* 409 */ {},
	/* 410 */ {},
	/* 411 */ {},
	/* 412 */ {},
	/* 413 */ {},
	/* 414 */ {},
	/* 415 */ {},
	/* 416 */ {},
	/* 417 */ {},
	/* 418 */ {},
	/* 419 */ {},
	/* 420 */ {},
	/* 421 */ {},
	/* 422 */ {},
	/* 423 */ {},
	/* 424 */ {UF_NONE, 0, 0, 348}, // pidfd_send_signal
	/* 425 */ {UF_USED, 338, 339, 330}, // io_uring_setup
	/* 426 */ {UF_USED, 340, 341, 331}, // io_uring_enter
	/* 427 */ {UF_USED, 342, 343, 332}, // io_uring_register
	/* 428 */ {UF_NONE, 0, 0, 339}, // open_tree
	/* 429 */ {UF_NONE, 0, 0, 340}, // move_mount
	/* 430 */ {UF_NONE, 0, 0, 338}, // fsopen
	/* 431 */ {UF_USED, 372, 373, 335}, // fsconfig
	/* 432 */ {UF_NONE, 0, 0, 337}, // fsmount
	/* 433 */ {UF_NONE, 0, 0, 336}, // fspick
	/* 434 */ {UF_USED, 408, 409, 347}, // pidfd_open
	/* 435 */ {UF_USED | UF_NO_SAMPLING_DROP, 334, 335, 328}, // clone3
	/* 436 */ {UF_USED | UF_NO_SAMPLING_DROP, 450, 451, 392}, // close_range
	/* 437 */ {UF_USED, 326, 327, 322}, // openat2
	/* 438 */ {UF_USED, 406, 407, 346}, // pidfd_getfd
	/* 439 */ {UF_NONE, 0, 0, 384}, // faccessat2
	/* 440 */ {UF_NONE, 0, 0, 389}, // process_madvise
	/* 441 */ {UF_NONE, 0, 0, 356}, // epoll_pwait2
	/* 442 */ {UF_NONE, 0, 0, 341}, // mount_setattr
	/* 443 */ {UF_NONE, 0, 0, 353}, // quotactl_fd
	/* 444 */ {UF_NONE, 0, 0, 352}, // landlock_create_ruleset
	/* 445 */ {UF_NONE, 0, 0, 355}, // landlock_add_rule
	/* 446 */ {UF_NONE, 0, 0, 354}, // landlock_restrict_self
	/* 447 */ {UF_NONE, 0, 0, 343}, // memfd_secret
	/* 448 */ {UF_NONE, 0, 0, 377}, // process_mrelease
	/* 449 */ {UF_NONE, 0, 0, 374}, // futex_waitv
	/* 450 */ {UF_NONE, 0, 0, 370}, // set_mempolicy_home_node
	/* 451 */ {},
	/* 452 */ {},
	/* 453 */ {},
	/* 454 */ {},
	/* 455 */ {},
	/* 456 */ {},
	/* 457 */ {},
	/* 458 */ {},
	/* 459 */ {},
	/* 460 */ {},
	/* 461 */ {},
	/* 462 */ {},
	/* 463 */ {},
	/* 464 */ {},
	/* 465 */ {},
	/* 466 */ {},
	/* 467 */ {},
	/* 468 */ {},
	/* 469 */ {},
	/* 470 */ {},
	/* 471 */ {},
	/* 472 */ {},
	/* 473 */ {},
	/* 474 */ {},
	/* 475 */ {},
	/* 476 */ {},
	/* 477 */ {},
	/* 478 */ {},
	/* 479 */ {},
	/* 480 */ {},
	/* 481 */ {},
	/* 482 */ {},
	/* 483 */ {},
	/* 484 */ {},
	/* 485 */ {},
	/* 486 */ {},
	/* 487 */ {},
	/* 488 */ {},
	/* 489 */ {},
	/* 490 */ {},
	/* 491 */ {},
	/* 492 */ {},
	/* 493 */ {},
	/* 494 */ {},
	/* 495 */ {},
	/* 496 */ {},
	/* 497 */ {},
	/* 498 */ {},
	/* 499 */ {},
	/* 500 */ {},
	/* 501 */ {},
	/* 502 */ {},
	/* 503 */ {},
	/* 504 */ {},
	/* 505 */ {},
	/* 506 */ {},
	/* 507 */ {},
	/* 508 */ {},
	/* 509 */ {},
	/* 510 */ {},
	/* 511 */ {},
};
