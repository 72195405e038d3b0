// Compile-time check that the C glue and the core agree on the port: every
// port function of port/*.h has exactly the type of its C prototype
// in glue.h (which the C glue's definitions are compiled against), and the
// constants the glue translates have the values the glue assumes. (The
// core's entry points, parameters and probes need no check here: the glue
// and the core both compile against the one declaration in control/host.h.)
//
// This file emits no code. scripts/kernel/build-module.sh checks that every
// port declaration is listed below and defined by the glue.
#include "port/kernel.h"

#include "platform/linux/glue.h"

namespace {

template <typename A, typename B>
struct same_type {
	static constexpr bool value = false;
};
template <typename A>
struct same_type<A, A> {
	static constexpr bool value = true;
};

} // namespace

#define OVRIX_CHECK(name) \
	static_assert(same_type<decltype(name), decltype(ovrix_##name)>::value, \
		      "glue.h: ovrix_" #name " differs from the port's " #name)

// cpu.h
OVRIX_CHECK(nr_cpu_ids);
OVRIX_CHECK(cpu_possible);
OVRIX_CHECK(cpu_online);
OVRIX_CHECK(num_possible_cpus);
OVRIX_CHECK(smp_processor_id);
OVRIX_CHECK(preempt_disable);
OVRIX_CHECK(preempt_enable);

// memory.h
OVRIX_CHECK(vmalloc);
OVRIX_CHECK(vfree);
OVRIX_CHECK(vmalloc_to_pfn);
OVRIX_CHECK(__get_free_pages);
OVRIX_CHECK(free_pages);
OVRIX_CHECK(kmalloc);
OVRIX_CHECK(kfree);
OVRIX_CHECK(alloc_percpu_bytes);
OVRIX_CHECK(free_percpu);
OVRIX_CHECK(per_cpu_ptr_bytes);
OVRIX_CHECK(vma_start);
OVRIX_CHECK(vma_end);
OVRIX_CHECK(vma_pgoff);
OVRIX_CHECK(vma_is_writable);
OVRIX_CHECK(vma_flags);
OVRIX_CHECK(vma_forbid_write);
OVRIX_CHECK(remap_pfn_range);

// string.h
OVRIX_CHECK(sized_strscpy);

// uaccess.h
OVRIX_CHECK(pagefault_disable);
OVRIX_CHECK(pagefault_enable);
OVRIX_CHECK(access_ok);
OVRIX_CHECK(__check_object_size);
OVRIX_CHECK(__arch_copy_from_user);
OVRIX_CHECK(copy_to_user);
OVRIX_CHECK(copy_from_user);
OVRIX_CHECK(put_user_u64);

// time.h
OVRIX_CHECK(ktime_get_with_offset);

// task.h
OVRIX_CHECK(get_current);
OVRIX_CHECK(task_pid_nr);
OVRIX_CHECK(is_compat_task);
OVRIX_CHECK(syscall_get_arguments);
OVRIX_CHECK(regs_return_value);
OVRIX_CHECK(syscall_get_nr);
OVRIX_CHECK(task_tgid_nr);
OVRIX_CHECK(task_is_kthread);
OVRIX_CHECK(task_is_exiting);
OVRIX_CHECK(task_exit_code);
OVRIX_CHECK(task_maj_flt);
OVRIX_CHECK(task_min_flt);
OVRIX_CHECK(task_real_parent);
OVRIX_CHECK(task_has_children);
OVRIX_CHECK(task_next_thread);
OVRIX_CHECK(task_signal_has_child_subreaper);
OVRIX_CHECK(task_signal_is_child_subreaper);
OVRIX_CHECK(init_task_ptr);
OVRIX_CHECK(task_cputime_adjusted);
OVRIX_CHECK(for_each_process_thread);
OVRIX_CHECK(task_mm);
OVRIX_CHECK(mm_total_vm);
OVRIX_CHECK(get_mm_counter);
OVRIX_CHECK(task_active_pid_ns);
OVRIX_CHECK(pid_ns_child_reaper);
OVRIX_CHECK(task_pid_level);
OVRIX_CHECK(init_pid_ns_ptr);
OVRIX_CHECK(find_pid_ns);
OVRIX_CHECK(pid_task);
OVRIX_CHECK(pid_deepest_ns);
OVRIX_CHECK(__task_pid_nr_ns);
OVRIX_CHECK(siginfo_pid);
OVRIX_CHECK(siginfo_code);

// log.h
OVRIX_CHECK(_printk);

// net.h
OVRIX_CHECK(sockfd_lookup);
OVRIX_CHECK(sockfd_put);
OVRIX_CHECK(sock_has_sk);
OVRIX_CHECK(sock_family);
OVRIX_CHECK(sock_local_port);
OVRIX_CHECK(sock_remote_port);

// sync.h
OVRIX_CHECK(rcu_read_lock);
OVRIX_CHECK(rcu_read_unlock);
OVRIX_CHECK(synchronize_rcu);
OVRIX_CHECK(synchronize_rcu_tasks_trace);
OVRIX_CHECK(mutex_lock);
OVRIX_CHECK(mutex_unlock);

// device.h
OVRIX_CHECK(alloc_chrdev_region);
OVRIX_CHECK(unregister_chrdev_region);
OVRIX_CHECK(class_create);
OVRIX_CHECK(class_destroy);
OVRIX_CHECK(class_set_devnode);
OVRIX_CHECK(cdev_alloc_init);
OVRIX_CHECK(cdev_add);
OVRIX_CHECK(cdev_del);
OVRIX_CHECK(device_create_named);
OVRIX_CHECK(device_destroy);
OVRIX_CHECK(file_private_data);
OVRIX_CHECK(file_set_private_data);
OVRIX_CHECK(file_minor);
OVRIX_CHECK(inode_minor);

// tracepoint.h
OVRIX_CHECK(tracepoint_name);
OVRIX_CHECK(for_each_kernel_tracepoint);
OVRIX_CHECK(tracepoint_probe_register);
OVRIX_CHECK(tracepoint_probe_unregister);

// param.h
OVRIX_CHECK(kstrtoull);
OVRIX_CHECK(param_set_ulong);

// Constants that the glue maps onto the kernel's (glue.h; the C side checks
// the kernel's values against the same numbers).
static_assert(PAGE_SIZE == OVRIX_ABI_PAGE_SIZE && PAGE_SHIFT == OVRIX_ABI_PAGE_SHIFT);
static_assert(MINORBITS == OVRIX_ABI_MINORBITS);
static_assert(NR_CPUS == OVRIX_ABI_NR_CPUS);
static_assert(GFP_KERNEL == OVRIX_ABI_GFP_KERNEL && GFP_USER == OVRIX_ABI_GFP_USER);
static_assert(TK_OFFS_REAL == OVRIX_ABI_TK_OFFS_REAL && TK_OFFS_BOOT == OVRIX_ABI_TK_OFFS_BOOT &&
	      TK_OFFS_TAI == OVRIX_ABI_TK_OFFS_TAI);
static_assert(PIDTYPE_PID == OVRIX_ABI_PIDTYPE_PID && PIDTYPE_TGID == OVRIX_ABI_PIDTYPE_TGID);
static_assert(MM_FILEPAGES == OVRIX_ABI_MM_FILEPAGES && MM_ANONPAGES == OVRIX_ABI_MM_ANONPAGES &&
	      MM_SWAPENTS == OVRIX_ABI_MM_SWAPENTS && MM_SHMEMPAGES == OVRIX_ABI_MM_SHMEMPAGES);
static_assert(AF_UNIX_ == OVRIX_ABI_AF_UNIX && AF_INET_ == OVRIX_ABI_AF_INET && AF_INET6_ == OVRIX_ABI_AF_INET6);
static_assert(sizeof(devnum_t) == 4 && sizeof(gfp_t) == 4, "dev_t and the port's gfp codes are 32-bit");
