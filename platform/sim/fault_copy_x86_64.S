/*
 * A memory copy that survives faults: rep movsb keeps its progress in %rcx,
 * so when a byte cannot be read or written the fault handler resumes at the
 * fixup label and the copy returns the bytes not copied, as the kernel's
 * user copies do. Without a fault it costs what rep movsb costs.
 *
 * unsigned long ovrix_sim_fault_copy(void *dst, const void *src, unsigned long n)
 */
#if defined(__x86_64__)
	.text
	.globl ovrix_sim_fault_copy
	.type ovrix_sim_fault_copy, @function
ovrix_sim_fault_copy:
	movq %rdx, %rcx
	.globl ovrix_sim_fault_copy_insn
ovrix_sim_fault_copy_insn:
	rep movsb
	.globl ovrix_sim_fault_copy_fixup
ovrix_sim_fault_copy_fixup:
	movq %rcx, %rax
	ret
	.size ovrix_sim_fault_copy, .-ovrix_sim_fault_copy
#endif
	.section .note.GNU-stack,"",@progbits
