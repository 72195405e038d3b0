// The routing table of AArch64, indexed by its native system call number.
// Each row names the call's enter and exit events and the flags that steer
// its capture, or, for a call without events of its own, only the code
// that the generic event reports. Numbers nobody knows are all zero and are
// reported by the generic event with code 0.
//
// Rows: /* native number */ {flags, enter event, exit event, code}.
#include "schema/syscall_table.h"

// A row's place in the list is its only link to a call number: the number in front is a comment
// the compiler ignores, so adding or removing a row shifts every later call onto wrong events. The
// empty rows must therefore stay. In each UF_USED row the enter event is even and the exit event
// is the next number; the last field is a separate numbering, not the native one. For example,
// native call 57 (close) gives enter 4, exit 5 and code 6, while call 58 has no events, only code
// 68. constinit makes the compiler reject any row needing run-time initialisation.
constinit const syscall_table_entry g_syscall_table_aarch64[SYSCALL_TABLE_SIZE] = {
	/*   0 */ {UF_NONE, 0, 0, 159},
	/*   1 */ {UF_NONE, 0, 0, 160},
	/*   2 */ {UF_NONE, 0, 0, 162},
	/*   3 */ {UF_NONE, 0, 0, 163},
	/*   4 */ {UF_NONE, 0, 0, 161},
	/*   5 */ {UF_NONE, 0, 0, 141},
	/*   6 */ {UF_NONE, 0, 0, 142},
	/*   7 */ {UF_NONE, 0, 0, 143},
	/*   8 */ {UF_NONE, 0, 0, 144},
	/*   9 */ {UF_NONE, 0, 0, 145},
	/*  10 */ {UF_NONE, 0, 0, 146},
	/*  11 */ {UF_NONE, 0, 0, 147},
	/*  12 */ {UF_NONE, 0, 0, 148},
	/*  13 */ {UF_NONE, 0, 0, 149},
	/*  14 */ {UF_NONE, 0, 0, 150},
	/*  15 */ {UF_NONE, 0, 0, 151},
	/*  16 */ {UF_NONE, 0, 0, 152},
	/*  17 */ {UF_USED | UF_SAMPLING_DROP, 92, 93, 113}, // getcwd
	/*  18 */ {UF_NONE, 0, 0, 365},
	/*  19 */ {UF_USED | UF_NO_SAMPLING_DROP, 396, 397, 226}, // eventfd2
	/*  20 */ {UF_USED | UF_NO_SAMPLING_DROP, 376, 377, 227}, // epoll_create1
	/*  21 */ {UF_NONE, 0, 0, 166},
	/*  22 */ {UF_NONE, 0, 0, 218},
	/*  23 */ {UF_USED | UF_NO_SAMPLING_DROP, 366, 367, 29}, // dup
	/*  24 */ {UF_USED | UF_NO_SAMPLING_DROP, 364, 365, 228}, // dup3
	/*  25 */ {UF_USED, 150, 151, 35}, // fcntl
	/*  26 */ {UF_USED | UF_NO_SAMPLING_DROP, 394, 395, 230}, // inotify_init1
	/*  27 */ {UF_NONE, 0, 0, 195},
	/*  28 */ {UF_NONE, 0, 0, 196},
	/*  29 */ {UF_USED | UF_SAMPLING_DROP, 170, 171, 34}, // ioctl
	/*  30 */ {UF_NONE, 0, 0, 192},
	/*  31 */ {UF_NONE, 0, 0, 193},
	/*  32 */ {UF_USED | UF_SAMPLING_DROP, 242, 243, 85}, // flock
	/*  33 */ {UF_USED, 416, 417, 199}, // mknodat
	/*  34 */ {UF_USED, 304, 305, 198}, // mkdirat
	/*  35 */ {UF_USED, 302, 303, 202}, // unlinkat
	/*  36 */ {UF_USED, 180, 181, 205}, // symlinkat
	/*  37 */ {UF_USED, 310, 311, 204}, // linkat
	/*  38 */ {UF_USED, 176, 177, 203}, // renameat
	/*  39 */ {UF_USED, 390, 391, 323}, // umount2
	/*  40 */ {UF_USED, 256, 257, 17}, // mount
	/*  41 */ {UF_NONE, 0, 0, 137},
	/*  42 */ {UF_NONE, 0, 0, 378},
	/*  43 */ {UF_NONE, 0, 0, 62},
	/*  44 */ {UF_NONE, 0, 0, 63},
	/*  45 */ {UF_NONE, 0, 0, 57},
	/*  46 */ {UF_NONE, 0, 0, 58},
	/*  47 */ {UF_NONE, 0, 0, 299},
	/*  48 */ {UF_NONE, 0, 0, 208},
	/*  49 */ {UF_USED | UF_NO_SAMPLING_DROP, 94, 95, 10}, // chdir
	/*  50 */ {UF_USED | UF_NO_SAMPLING_DROP, 96, 97, 80}, // fchdir
	/*  51 */ {UF_USED | UF_NO_SAMPLING_DROP, 266, 267, 38}, // chroot
	/*  52 */ {UF_USED, 316, 317, 59}, // fchmod
	/*  53 */ {UF_USED, 312, 313, 207}, // fchmodat
	/*  54 */ {UF_USED, 384, 385, 200}, // fchownat
	/*  55 */ {UF_USED, 382, 383, 127}, // fchown
	/*  56 */ {UF_USED | UF_NO_SAMPLING_DROP, 306, 307, 197}, // openat
	/*  57 */ {UF_USED | UF_NO_SAMPLING_DROP, 4, 5, 6}, // close
	/*  58 */ {UF_NONE, 0, 0, 68},
	/*  59 */ {UF_USED | UF_NO_SAMPLING_DROP, 392, 393, 229}, // pipe2
	/*  60 */ {UF_USED, 190, 191, 78}, // quotactl
	/*  61 */ {UF_USED | UF_SAMPLING_DROP, 238, 239, 240}, // getdents64
	/*  62 */ {UF_USED | UF_SAMPLING_DROP, 86, 87, 15}, // lseek
	/*  63 */ {UF_USED, 6, 7, 3}, // read
	/*  64 */ {UF_USED, 8, 9, 4}, // write
	/*  65 */ {UF_USED, 116, 117, 87}, // readv
	/*  66 */ {UF_USED, 118, 119, 88}, // writev
	/*  67 */ {UF_USED, 112, 113, 294}, // pread
	/*  68 */ {UF_USED, 114, 115, 295}, // pwrite
	/*  69 */ {UF_USED, 120, 121, 231}, // preadv
	/*  70 */ {UF_USED, 122, 123, 232}, // pwritev
	/*  71 */ {UF_USED, 188, 189, 116}, // sendfile
	/*  72 */ {UF_NONE, 0, 0, 209},
	/*  73 */ {UF_USED | UF_SAMPLING_DROP, 254, 255, 210}, // ppoll
	/*  74 */ {UF_USED | UF_NO_SAMPLING_DROP, 398, 399, 225}, // signalfd4
	/*  75 */ {UF_NONE, 0, 0, 216},
	/*  76 */ {UF_USED, 166, 167, 214}, // splice
	/*  77 */ {UF_NONE, 0, 0, 215},
	/*  78 */ {UF_NONE, 0, 0, 206},
	/*  79 */ {UF_USED | UF_SAMPLING_DROP, 418, 419, 300}, // newfstatat
	/*  80 */ {UF_USED | UF_SAMPLING_DROP, 70, 71, 20}, // fstat
	/*  81 */ {UF_NONE, 0, 0, 24},
	/*  82 */ {UF_NONE, 0, 0, 72},
	/*  83 */ {UF_NONE, 0, 0, 90},
	/*  84 */ {UF_NONE, 0, 0, 388},
	/*  85 */ {UF_USED | UF_NO_SAMPLING_DROP, 136, 137, 221}, // timerfd_create
	/*  86 */ {UF_NONE, 0, 0, 223},
	/*  87 */ {UF_NONE, 0, 0, 224},
	/*  88 */ {UF_NONE, 0, 0, 219},
	/*  89 */ {UF_NONE, 0, 0, 33},
	/*  90 */ {UF_NONE, 0, 0, 114},
	/*  91 */ {UF_USED, 352, 353, 115}, // capset
	/*  92 */ {UF_NONE, 0, 0, 82},
	/*  93 */ {UF_NONE, 0, 0, 2},
	/*  94 */ {UF_NONE, 0, 0, 164},
	/*  95 */ {UF_NONE, 0, 0, 188},
	/*  96 */ {UF_NONE, 0, 0, 169},
	/*  97 */ {UF_USED | UF_SAMPLING_DROP, 284, 285, 211}, // unshare
	/*  98 */ {UF_USED | UF_SAMPLING_DROP, 64, 65, 154}, // futex
	/*  99 */ {UF_NONE, 0, 0, 212},
	/* 100 */ {UF_NONE, 0, 0, 213},
	/* 101 */ {UF_USED | UF_SAMPLING_DROP, 134, 135, 103}, // nanosleep
	/* 102 */ {UF_NONE, 0, 0, 66},
	/* 103 */ {UF_NONE, 0, 0, 65},
	/* 104 */ {UF_NONE, 0, 0, 187},
	/* 105 */ {UF_USED, 410, 411, 76}, // init_module
	/* 106 */ {UF_USED, 424, 425, 77}, // delete_module
	/* 107 */ {UF_NONE, 0, 0, 170},
	/* 108 */ {UF_NONE, 0, 0, 172},
	/* 109 */ {UF_NONE, 0, 0, 173},
	/* 110 */ {UF_NONE, 0, 0, 171},
	/* 111 */ {UF_NONE, 0, 0, 174},
	/* 112 */ {UF_NONE, 0, 0, 175},
	/* 113 */ {UF_NONE, 0, 0, 176},
	/* 114 */ {UF_NONE, 0, 0, 177},
	/* 115 */ {UF_NONE, 0, 0, 178},
	/* 116 */ {UF_NONE, 0, 0, 64},
	/* 117 */ {UF_USED, 168, 169, 18}, // ptrace
	/* 118 */ {UF_NONE, 0, 0, 95},
	/* 119 */ {UF_NONE, 0, 0, 97},
	/* 120 */ {UF_NONE, 0, 0, 98},
	/* 121 */ {UF_NONE, 0, 0, 96},
	/* 122 */ {UF_NONE, 0, 0, 155},
	/* 123 */ {UF_NONE, 0, 0, 156},
	/* 124 */ {UF_NONE, 0, 0, 99},
	/* 125 */ {UF_NONE, 0, 0, 100},
	/* 126 */ {UF_NONE, 0, 0, 101},
	/* 127 */ {UF_NONE, 0, 0, 102},
	/* 128 */ {UF_NONE, 0, 0, 1},
	/* 129 */ {UF_USED, 128, 129, 25}, // kill
	/* 130 */ {UF_USED, 130, 131, 153}, // tkill
	/* 131 */ {UF_USED, 132, 133, 179}, // tgkill
	/* 132 */ {UF_NONE, 0, 0, 317},
	/* 133 */ {UF_NONE, 0, 0, 112},
	/* 134 */ {UF_NONE, 0, 0, 107},
	/* 135 */ {UF_NONE, 0, 0, 108},
	/* 136 */ {UF_NONE, 0, 0, 109},
	/* 137 */ {UF_NONE, 0, 0, 110},
	/* 138 */ {UF_NONE, 0, 0, 111},
	/* 139 */ {UF_NONE, 0, 0, 298},
	/* 140 */ {UF_NONE, 0, 0, 61},
	/* 141 */ {UF_NONE, 0, 0, 60},
	/* 142 */ {UF_NONE, 0, 0, 54},
	/* 143 */ {UF_USED, 428, 429, 124}, // setregid
	/* 144 */ {UF_USED, 200, 201, 134}, // setgid
	/* 145 */ {UF_USED, 426, 427, 123}, // setreuid
	/* 146 */ {UF_USED, 198, 199, 133}, // setuid
	/* 147 */ {UF_USED, 192, 193, 128}, // setresuid
	/* 148 */ {UF_USED, 210, 211, 129}, // getresuid
	/* 149 */ {UF_USED, 194, 195, 130}, // setresgid
	/* 150 */ {UF_USED, 212, 213, 131}, // getresgid
	/* 151 */ {UF_NONE, 0, 0, 135},
	/* 152 */ {UF_NONE, 0, 0, 136},
	/* 153 */ {UF_NONE, 0, 0, 31},
	/* 154 */ {UF_USED | UF_SAMPLING_DROP, 294, 295, 36}, // setpgid
	/* 155 */ {UF_NONE, 0, 0, 79},
	/* 156 */ {UF_NONE, 0, 0, 89},
	/* 157 */ {UF_USED, 274, 275, 43}, // setsid
	/* 158 */ {UF_NONE, 0, 0, 125},
	/* 159 */ {UF_NONE, 0, 0, 126},
	/* 160 */ {UF_NONE, 0, 0, 67},
	/* 161 */ {UF_NONE, 0, 0, 44},
	/* 162 */ {UF_NONE, 0, 0, 73},
	/* 163 */ {UF_USED, 140, 141, 117}, // getrlimit
	/* 164 */ {UF_USED | UF_NO_SAMPLING_DROP, 142, 143, 45}, // setrlimit
	/* 165 */ {UF_NONE, 0, 0, 46},
	/* 166 */ {UF_NONE, 0, 0, 37},
	/* 167 */ {UF_USED | UF_NO_SAMPLING_DROP, 400, 401, 106}, // prctl
	/* 168 */ {UF_NONE, 0, 0, 217},
	/* 169 */ {UF_NONE, 0, 0, 47},
	/* 170 */ {UF_NONE, 0, 0, 48},
	/* 171 */ {UF_NONE, 0, 0, 74},
	/* 172 */ {UF_NONE, 0, 0, 16},
	/* 173 */ {UF_NONE, 0, 0, 41},
	/* 174 */ {UF_USED, 202, 203, 119}, // getuid
	/* 175 */ {UF_USED, 204, 205, 121}, // geteuid
	/* 176 */ {UF_USED, 206, 207, 120}, // getgid
	/* 177 */ {UF_USED, 208, 209, 122}, // getegid
	/* 178 */ {UF_NONE, 0, 0, 140},
	/* 179 */ {UF_NONE, 0, 0, 71},
	/* 180 */ {UF_NONE, 0, 0, 181},
	/* 181 */ {UF_NONE, 0, 0, 182},
	/* 182 */ {UF_NONE, 0, 0, 183},
	/* 183 */ {UF_NONE, 0, 0, 184},
	/* 184 */ {UF_NONE, 0, 0, 185},
	/* 185 */ {UF_NONE, 0, 0, 186},
	/* 186 */ {UF_NONE, 0, 0, 264},
	/* 187 */ {UF_NONE, 0, 0, 265},
	/* 188 */ {UF_NONE, 0, 0, 263},
	/* 189 */ {UF_NONE, 0, 0, 262},
	/* 190 */ {UF_USED | UF_SAMPLING_DROP, 262, 263, 260}, // semget
	/* 191 */ {UF_USED | UF_SAMPLING_DROP, 252, 253, 261}, // semctl
	/* 192 */ {UF_NONE, 0, 0, 371},
	/* 193 */ {UF_USED | UF_SAMPLING_DROP, 250, 251, 259}, // semop
	/* 194 */ {UF_NONE, 0, 0, 267},
	/* 195 */ {UF_NONE, 0, 0, 268},
	/* 196 */ {UF_NONE, 0, 0, 297},
	/* 197 */ {UF_NONE, 0, 0, 266},
	/* 198 */ {UF_USED | UF_NO_SAMPLING_DROP, 18, 19, 241}, // socket
	/* 199 */ {UF_USED | UF_NO_SAMPLING_DROP, 42, 43, 248}, // socketpair
	/* 200 */ {UF_USED | UF_NO_SAMPLING_DROP, 20, 21, 242}, // bind
	/* 201 */ {UF_USED, 24, 25, 244}, // listen
	/* 202 */ {UF_USED, 246, 247, 245}, // accept
	/* 203 */ {UF_USED, 22, 23, 243}, // connect
	/* 204 */ {UF_USED | UF_SAMPLING_DROP, 38, 39, 246}, // getsockname
	/* 205 */ {UF_USED | UF_SAMPLING_DROP, 40, 41, 247}, // getpeername
	/* 206 */ {UF_USED, 30, 31, 249}, // sendto
	/* 207 */ {UF_USED, 34, 35, 250}, // recvfrom
	/* 208 */ {UF_USED, 44, 45, 252}, // setsockopt
	/* 209 */ {UF_USED, 46, 47, 253}, // getsockopt
	/* 210 */ {UF_USED, 36, 37, 251}, // shutdown
	/* 211 */ {UF_USED, 48, 49, 254}, // sendmsg
	/* 212 */ {UF_USED, 52, 53, 256}, // recvmsg
	/* 213 */ {UF_NONE, 0, 0, 373},
	/* 214 */ {UF_USED | UF_SAMPLING_DROP, 158, 159, 32}, // brk
	/* 215 */ {UF_USED | UF_SAMPLING_DROP, 164, 165, 56}, // munmap
	/* 216 */ {UF_NONE, 0, 0, 104},
	/* 217 */ {UF_NONE, 0, 0, 189},
	/* 218 */ {UF_NONE, 0, 0, 190},
	/* 219 */ {UF_USED, 452, 453, 191}, // keyctl
	/* 220 */ {UF_USED | UF_NO_SAMPLING_DROP, 222, 223, 327}, // clone
	/* 221 */ {UF_USED | UF_NO_SAMPLING_DROP, 292, 293, 324}, // execve
	/* 222 */ {UF_USED, 160, 161, 55}, // mmap
	/* 223 */ {UF_NONE, 0, 0, 319},
	/* 224 */ {UF_NONE, 0, 0, 53},
	/* 225 */ {UF_NONE, 0, 0, 70},
	/* 226 */ {UF_USED, 328, 329, 75}, // mprotect
	/* 227 */ {UF_NONE, 0, 0, 86},
	/* 228 */ {UF_USED, 344, 345, 91}, // mlock
	/* 229 */ {UF_USED, 346, 347, 92}, // munlock
	/* 230 */ {UF_USED, 348, 349, 93}, // mlockall
	/* 231 */ {UF_USED, 350, 351, 94}, // munlockall
	/* 232 */ {UF_NONE, 0, 0, 138},
	/* 233 */ {UF_NONE, 0, 0, 139},
	/* 234 */ {UF_NONE, 0, 0, 168},
	/* 235 */ {UF_NONE, 0, 0, 363},
	/* 236 */ {UF_NONE, 0, 0, 387},
	/* 237 */ {UF_NONE, 0, 0, 368},
	/* 238 */ {UF_NONE, 0, 0, 357},
	/* 239 */ {UF_NONE, 0, 0, 358},
	/* 240 */ {UF_NONE, 0, 0, 233},
	/* 241 */ {UF_NONE, 0, 0, 234},
	/* 242 */ {UF_USED, 388, 389, 258}, // accept4
	/* 243 */ {UF_USED, 54, 55, 257}, // recvmmsg
	// 244-259: reserved for calls of one machine type; none are known.
	/* 244 */ {},
	/* 245 */ {},
	/* 246 */ {},
	/* 247 */ {},
	/* 248 */ {},
	/* 249 */ {},
	/* 250 */ {},
	/* 251 */ {},
	/* 252 */ {},
	/* 253 */ {},
	/* 254 */ {},
	/* 255 */ {},
	/* 256 */ {},
	/* 257 */ {},
	/* 258 */ {},
	/* 259 */ {},
	/* 260 */ {UF_NONE, 0, 0, 69},
	/* 261 */ {UF_USED | UF_NO_SAMPLING_DROP, 144, 145, 236}, // prlimit
	/* 262 */ {UF_NONE, 0, 0, 235},
	/* 263 */ {UF_NONE, 0, 0, 393},
	/* 264 */ {UF_NONE, 0, 0, 376},
	/* 265 */ {UF_USED, 336, 337, 329}, // open_by_handle_at
	/* 266 */ {UF_NONE, 0, 0, 237},
	/* 267 */ {UF_NONE, 0, 0, 238},
	/* 268 */ {UF_USED, 240, 241, 239}, // setns
	/* 269 */ {UF_USED, 50, 51, 255}, // sendmmsg
	/* 270 */ {UF_USED, 420, 421, 301}, // process_vm_readv
	/* 271 */ {UF_USED, 422, 423, 302}, // process_vm_writev
	/* 272 */ {UF_NONE, 0, 0, 361},
	/* 273 */ {UF_USED, 412, 413, 314}, // finit_module
	/* 274 */ {UF_NONE, 0, 0, 362},
	/* 275 */ {UF_NONE, 0, 0, 383},
	/* 276 */ {UF_USED, 318, 319, 320}, // renameat2
	/* 277 */ {UF_USED, 298, 299, 316}, // seccomp
	/* 278 */ {UF_NONE, 0, 0, 318},
	/* 279 */ {UF_USED, 404, 405, 342}, // memfd_create
	/* 280 */ {UF_USED, 368, 369, 315}, // bpf
	/* 281 */ {UF_USED | UF_NO_SAMPLING_DROP, 330, 331, 325}, // execveat
	/* 282 */ {UF_USED | UF_NO_SAMPLING_DROP, 320, 321, 321}, // userfaultfd
	/* 283 */ {UF_NONE, 0, 0, 390},
	/* 284 */ {UF_USED, 370, 371, 333}, // mlock2
	/* 285 */ {UF_USED, 332, 333, 326}, // copy_file_range
	/* 286 */ {UF_NONE, 0, 0, 359},
	/* 287 */ {UF_NONE, 0, 0, 360},
	/* 288 */ {UF_NONE, 0, 0, 350},
	/* 289 */ {UF_NONE, 0, 0, 349},
	/* 290 */ {UF_NONE, 0, 0, 351},
	/* 291 */ {UF_NONE, 0, 0, 367},
	/* 292 */ {UF_NONE, 0, 0, 369},
	/* 293 */ {UF_NONE, 0, 0, 380},
	/* 294 */ {UF_NONE, 0, 0, 345},
	// 295-423: not allocated on this machine.
	/* 295 */ {},
	/* 296 */ {},
	/* 297 */ {},
	/* 298 */ {},
	/* 299 */ {},
	/* 300 */ {},
	/* 301 */ {},
	/* 302 */ {},
	/* 303 */ {},
	/* 304 */ {},
	/* 305 */ {},
	/* 306 */ {},
	/* 307 */ {},
	/* 308 */ {},
	/* 309 */ {},
	/* 310 */ {},
	/* 311 */ {},
	/* 312 */ {},
	/* 313 */ {},
	/* 314 */ {},
	/* 315 */ {},
	/* 316 */ {},
	/* 317 */ {},
	/* 318 */ {},
	/* 319 */ {},
	/* 320 */ {},
	/* 321 */ {},
	/* 322 */ {},
	/* 323 */ {},
	/* 324 */ {},
	/* 325 */ {},
	/* 326 */ {},
	/* 327 */ {},
	/* 328 */ {},
	/* 329 */ {},
	/* 330 */ {},
	/* 331 */ {},
	/* 332 */ {},
	/* 333 */ {},
	/* 334 */ {},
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
	/* 424 */ {UF_NONE, 0, 0, 348},
	/* 425 */ {UF_USED, 338, 339, 330}, // io_uring_setup
	/* 426 */ {UF_USED, 340, 341, 331}, // io_uring_enter
	/* 427 */ {UF_USED, 342, 343, 332}, // io_uring_register
	/* 428 */ {UF_NONE, 0, 0, 339},
	/* 429 */ {UF_NONE, 0, 0, 340},
	/* 430 */ {UF_NONE, 0, 0, 338},
	/* 431 */ {UF_USED, 372, 373, 335}, // fsconfig
	/* 432 */ {UF_NONE, 0, 0, 337},
	/* 433 */ {UF_NONE, 0, 0, 336},
	/* 434 */ {UF_USED, 408, 409, 347}, // pidfd_open
	/* 435 */ {UF_USED | UF_NO_SAMPLING_DROP, 334, 335, 328}, // clone3
	/* 436 */ {UF_USED | UF_NO_SAMPLING_DROP, 450, 451, 392}, // close_range
	/* 437 */ {UF_USED, 326, 327, 322}, // openat2
	/* 438 */ {UF_USED, 406, 407, 346}, // pidfd_getfd
	/* 439 */ {UF_NONE, 0, 0, 384},
	/* 440 */ {UF_NONE, 0, 0, 389},
	/* 441 */ {UF_NONE, 0, 0, 356},
	/* 442 */ {UF_NONE, 0, 0, 341},
	/* 443 */ {UF_NONE, 0, 0, 353},
	/* 444 */ {UF_NONE, 0, 0, 352},
	/* 445 */ {UF_NONE, 0, 0, 355},
	/* 446 */ {UF_NONE, 0, 0, 354},
	/* 447 */ {UF_NONE, 0, 0, 343},
	/* 448 */ {UF_NONE, 0, 0, 377},
	/* 449 */ {UF_NONE, 0, 0, 374},
	/* 450 */ {UF_NONE, 0, 0, 370},
	/* 451 */ {UF_NONE, 0, 0, 412},
	/* 452 */ {UF_NONE, 0, 0, 413},
	/* 453 */ {UF_NONE, 0, 0, 414},
	/* 454 */ {UF_NONE, 0, 0, 417},
	/* 455 */ {UF_NONE, 0, 0, 419},
	/* 456 */ {UF_NONE, 0, 0, 418},
	/* 457 */ {UF_NONE, 0, 0, 438},
	/* 458 */ {UF_NONE, 0, 0, 437},
	/* 459 */ {UF_NONE, 0, 0, 439},
	/* 460 */ {UF_NONE, 0, 0, 440},
	/* 461 */ {UF_NONE, 0, 0, 441},
	/* 462 */ {UF_NONE, 0, 0, 442},
	/* 463 */ {UF_NONE, 0, 0, 447},
	/* 464 */ {UF_NONE, 0, 0, 446},
	/* 465 */ {UF_NONE, 0, 0, 445},
	/* 466 */ {UF_NONE, 0, 0, 444},
	/* 467 */ {UF_NONE, 0, 0, 448},
	/* 468 */ {UF_NONE, 0, 0, 449},
	/* 469 */ {UF_NONE, 0, 0, 450},
	// 470-511: beyond the highest known call.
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
