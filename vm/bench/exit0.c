/*
 * The smallest program an exec can start, for the benchmark's vfork +
 * execve + wait: no C library, its entry point calls exit_group(0) at once,
 * so that what an iteration costs is the kernel's exec and the tracers'
 * events, not a library's start-up.
 */
void _start(void)
{
#if defined(__x86_64__)
	register long nr __asm__("rax") = 231; /* exit_group */
	register long status __asm__("rdi") = 0;

	__asm__ volatile("syscall" : "+r"(nr) : "r"(status) : "rcx", "r11", "memory");
#else
	register long nr __asm__("x8") = 94; /* exit_group */
	register long status __asm__("x0") = 0;

	__asm__ volatile("svc #0" : : "r"(nr), "r"(status) : "memory");
#endif
	for (;;)
		;
}
