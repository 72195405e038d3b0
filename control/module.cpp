// Load and unload: the tracepoints the probes need, one character device per
// possible CPU, the snap length lookahead and the tracepoint bookkeeping.
#include "control/module.h"

#include "control/devices.h"
#include "control/host.h"
#include "control/module_info.h"
#include "control/tracepoints.h"
#include "encoding/snaplen.h"
#include "fillers/proc_helpers.h"

constinit unsigned int g_ppm_major = 0;
constinit unsigned int g_ppm_numdevs = 0;
constinit class_* g_ppm_class = nullptr;
constinit ppm_device* g_ppm_devs = nullptr;

namespace {

struct required_tracepoint {
	u32 id;
	const char* missing; // the message when the kernel lacks it
};

// Checked in this order; the first one missing fails the load.
constexpr required_tracepoint REQUIRED_TRACEPOINTS[] = {
	{SYS_ENTER, "ovrix: failed to find sys_enter tracepoint\n"},
	{SYS_EXIT, "ovrix: failed to find sys_exit tracepoint\n"},
	{SCHED_PROC_EXIT, "ovrix: failed to find sched_process_exit tracepoint\n"},
	{SCHED_SWITCH, "ovrix: failed to find sched_switch tracepoint\n"},
	{SIGNAL_DELIVER, "ovrix: failed to find signal_deliver tracepoint\n"},
	{SCHED_PROC_EXEC, "ovrix: failed to find 'sched_process_exec' tracepoint\n"},
	{SCHED_PROC_FORK, "ovrix: failed to find 'sched_process_fork' tracepoint\n"},
};

#define PROBED_TRACEPOINT(id, name, tracepoint, probed) +probed
static_assert(sizeof(REQUIRED_TRACEPOINTS) / sizeof(REQUIRED_TRACEPOINTS[0]) == 0 OVRIX_TRACEPOINTS(PROBED_TRACEPOINT),
	      "the load requires every tracepoint the module has a probe for");
#undef PROBED_TRACEPOINT

int find_tracepoints()
{
	for (tracepoint*& handle : g_tracepoint_handles)
		handle = nullptr;
	for_each_kernel_tracepoint(visit_tracepoint, nullptr);
	for (const required_tracepoint& r : REQUIRED_TRACEPOINTS) {
		if (!g_tracepoint_handles[r.id]) {
			pr_err("%s", r.missing);
			return -ENOENT;
		}
	}
	return 0;
}

// Device j: character device (major, j) and the node "ovrix<j>".
int create_device(unsigned int j)
{
	ppm_device& d = g_ppm_devs[j];
	d.dev = MKDEV(g_ppm_major, j);
	d.char_dev = cdev_alloc_init();
	if (!d.char_dev || cdev_add(d.char_dev, d.dev, 1) != 0) {
		pr_err("ovrix: could not allocate chrdev for %s\n", OVRIX_DEVICE_NAME);
		if (d.char_dev)
			cdev_del(d.char_dev);
		d.char_dev = nullptr;
		return -EFAULT;
	}
	char name[32];
	snprintf(name, sizeof(name), OVRIX_DEVICE_PATTERN, int(j));
	if (!device_create_named(g_ppm_class, d.dev, name)) {
		pr_err("ovrix: error creating the device for  %s\n", OVRIX_DEVICE_NAME);
		cdev_del(d.char_dev);
		d.char_dev = nullptr;
		return -EFAULT;
	}
	return 0;
}

// Everything the load built: the first `created` devices, the class, the
// whole region of device numbers and the device records.
void remove_devices(unsigned int created)
{
	for (unsigned int j = 0; g_ppm_devs && j < created; ++j) {
		device_destroy(g_ppm_class, g_ppm_devs[j].dev);
		cdev_del(g_ppm_devs[j].char_dev);
		g_ppm_devs[j].char_dev = nullptr;
	}
	if (g_ppm_class)
		class_destroy(g_ppm_class);
	g_ppm_class = nullptr;
	unregister_chrdev_region(MKDEV(g_ppm_major, 0), g_ppm_numdevs + 1);
	kfree(g_ppm_devs);
	g_ppm_devs = nullptr;
}

int create_devices()
{
	const unsigned int n = num_possible_cpus();
	// One number more than devices: minor n stays reserved without one.
	devnum_t first = 0;
	if (alloc_chrdev_region(&first, 0, n + 1, OVRIX_DEVICE_NAME) != 0) {
		pr_err("ovrix: could not allocate major number for %s\n", OVRIX_DEVICE_NAME);
		return -ENOMEM;
	}
	g_ppm_major = MAJOR(first);
	g_ppm_numdevs = n;

	g_ppm_class = class_create(OVRIX_DEVICE_NAME);
	if (!g_ppm_class) {
		pr_err("ovrix: can't allocate device class\n");
		remove_devices(0);
		return -EFAULT;
	}
	class_set_devnode(g_ppm_class, ppm_devnode);

	g_ppm_devs = static_cast<ppm_device*>(kmalloc(n * sizeof(ppm_device), GFP_KERNEL));
	if (!g_ppm_devs) {
		pr_err("ovrix: can't allocate devices\n");
		remove_devices(0);
		return -ENOMEM;
	}
	memset(g_ppm_devs, 0, n * sizeof(ppm_device));

	for (unsigned int j = 0; j < n; ++j) {
		int ret = create_device(j);
		if (ret != 0) {
			remove_devices(j);
			return ret;
		}
	}
	return 0;
}

} // namespace

extern "C" char* ppm_devnode(const device*, u16* mode)
{
	if (mode)
		*mode = OVRIX_DEVICE_NODE_MODE;
	return nullptr;
}

namespace {

// The tracepoint bookkeeping starts empty: no probe registered, no
// consumer holding an id.
void clear_tracepoint_bookkeeping()
{
	g_tracepoints_attached = 0;
	for (u32& refs : g_tracepoints_refs)
		refs = 0;
	g_tracepoint_detach_failures = 0;
}

} // namespace

extern "C" int ovrix_init_module()
{
	pr_info("ovrix: driver loading, ovrix " OVRIX_DRIVER_VERSION "\n");
	// Everything an open or a control command uses is ready before the
	// devices appear: from the first device on, a consumer can open it and
	// attach probes while the load is still creating the others.
	mutex_init(&g_consumer_mutex);
	clear_tracepoint_bookkeeping();

	int ret = find_tracepoints();
	if (ret != 0)
		return ret;
	// Facts of the kernel build that the event path reads on every exec
	// and fork, learnt once.
	learn_cgroup_list_ids();
	if (dpi_lookahead_init() != 0) {
		pr_err("ovrix: initializing lookahead-based snaplen failed\n");
		return -EFAULT;
	}
	// Last: once a device exists, the module is in use.
	return create_devices();
}

extern "C" void ovrix_cleanup_module()
{
	pr_info("ovrix: driver unloading\n");
	// First undone: no new open can find a device from here on.
	remove_devices(g_ppm_numdevs);
	// An unload forced while consumers still hold tracepoints leaves their
	// probes attached; none may run once the module's code goes away.
	mutex_lock(&g_consumer_mutex);
	detach_all_tracepoints();
	mutex_unlock(&g_consumer_mutex);
	mutex_destroy(&g_consumer_mutex);
}
