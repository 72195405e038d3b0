// Character devices, device nodes, open files and their mappings in the
// kernel model, and the file operations of the module's devices.
//
// A device number region, a class with its devnode callback, character
// devices mapped over device numbers, and device nodes in /dev as devtmpfs
// makes them. Opening a node finds the character device behind its number,
// takes a reference on the owner module of its file operations, makes a
// file and calls the open handler; the release handler runs when the last
// reference to the file goes, whether that was a descriptor or a mapping.
#include "port/kernel.h"
#include "platform/sim/sim.h"
#include "platform/sim/state.h"

#include "control/host.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct class_ {
	std::string name;
	char* (*devnode)(const device* dev, u16* mode) = nullptr;
	bool live = true;
};

struct device {
	class_* cls = nullptr;
	devnum_t devt = 0;
	std::string name;      // the device's own name
	std::string node_name; // its node in /dev
	u16 mode = 0;
};

struct cdev {
	const file_operations* ops = nullptr;
	devnum_t dev = 0;
	unsigned count = 0;
	bool added = false;
	int refs = 1; // its own, plus one per open file; under g_devices_mutex
};

namespace {

struct Region {
	unsigned major;
	unsigned baseminor;
	unsigned count;
	std::string name;
};

struct Mapping {
	vm_area_struct* vma;
	file* filp;
};

struct Devices {
	std::vector<Region> regions;
	std::deque<class_> classes; // never freed: a destroyed class stays valid memory
	std::vector<std::unique_ptr<device>> devices;
	std::vector<cdev*> mapped; // character devices added, oldest first
	std::map<void*, Mapping> mappings;
};

std::mutex g_devices_mutex;

// The module's devices' file operations: the core's handlers, with the
// module as owner.
constinit const file_operations g_module_fops = {
	.owner = &sim::detail::g_ovrix_module,
	.open = ppm_open,
	.release = ppm_release,
	.mmap = ppm_mmap,
	.unlocked_ioctl = ppm_ioctl,
};

// What cdev_alloc_init installs: the module's, or a test driver's.
std::atomic<const file_operations*> g_char_device_fops{&g_module_fops};

Devices& devices()
{
	static auto* d = new Devices; // lives for the whole process
	return *d;
}

// Drops one reference to a character device, with g_devices_mutex held.
void cdev_put_locked(cdev* c)
{
	assert(c->refs > 0);
	if (--c->refs == 0)
		delete c;
}

bool major_in_use_locked(unsigned major)
{
	for (const Region& r : devices().regions)
		if (r.major == major)
			return true;
	return false;
}

// The kernel's dynamic majors: 254 down to 234, then 511 down to 384.
int find_dynamic_major_locked()
{
	for (unsigned m = 254; m >= 234; --m)
		if (!major_in_use_locked(m))
			return int(m);
	for (unsigned m = 511; m >= 384; --m)
		if (!major_in_use_locked(m))
			return int(m);
	return -EBUSY;
}

cdev* lookup_cdev_locked(devnum_t devt)
{
	auto& mapped = devices().mapped;
	for (auto it = mapped.rbegin(); it != mapped.rend(); ++it) {
		cdev* c = *it;
		if (MAJOR(c->dev) == MAJOR(devt) && MINOR(devt) >= MINOR(c->dev) && MINOR(devt) - MINOR(c->dev) < c->count)
			return c;
	}
	return nullptr;
}

// What runs when a device node appears (sim::on_device_node).
std::mutex g_node_hook_mutex;
std::function<void(const sim::DeviceNode&)> g_node_hook;

void put_file_references(file* f)
{
	sim::detail::module_put(f->f_op->owner, f->module_image);
	std::lock_guard<std::mutex> lock(g_devices_mutex);
	cdev_put_locked(f->f_inode.i_cdev);
}

} // namespace

namespace sim::detail {

void reset_devices()
{
	{
		std::lock_guard<std::mutex> hook_lock(g_node_hook_mutex);
		g_node_hook = nullptr;
	}
	std::lock_guard<std::mutex> lock(g_devices_mutex);
	g_char_device_fops.store(&g_module_fops);
	Devices& d = devices();
	d.regions.clear();
	for (class_& c : d.classes)
		c.live = false;
	d.devices.clear();
	for (cdev* c : d.mapped) {
		c->added = false;
		cdev_put_locked(c);
	}
	d.mapped.clear();
}

} // namespace sim::detail

namespace sim {

void install_file_operations(const file_operations* fops) { g_char_device_fops.store(fops); }

void on_device_node(std::function<void(const DeviceNode&)> fn)
{
	std::lock_guard<std::mutex> lock(g_node_hook_mutex);
	g_node_hook = std::move(fn);
}

std::vector<DeviceNode> device_nodes()
{
	std::lock_guard<std::mutex> lock(g_devices_mutex);
	std::vector<DeviceNode> out;
	for (const auto& d : devices().devices)
		out.push_back({d->node_name, MAJOR(d->devt), MINOR(d->devt), d->mode});
	return out;
}

unsigned reserved_device_numbers()
{
	std::lock_guard<std::mutex> lock(g_devices_mutex);
	unsigned n = 0;
	for (const Region& r : devices().regions)
		n += r.count;
	return n;
}

bool device_class_exists(const std::string& name)
{
	std::lock_guard<std::mutex> lock(g_devices_mutex);
	for (const class_& c : devices().classes)
		if (c.live && c.name == name)
			return true;
	return false;
}

int open_device(const std::string& name, file** out)
{
	*out = nullptr;
	std::string node = name.rfind("/dev/", 0) == 0 ? name.substr(5) : name;
	devnum_t devt = 0;
	cdev* c = nullptr;
	const file_operations* ops = nullptr;
	unsigned image = 0;
	{
		std::lock_guard<std::mutex> lock(g_devices_mutex);
		auto& all = devices().devices;
		auto it = std::find_if(all.begin(), all.end(), [&](const auto& d) { return d->node_name == node; });
		if (it == all.end())
			return -ENOENT;
		devt = (*it)->devt;
		c = lookup_cdev_locked(devt);
		if (!c || !c->ops)
			return -ENXIO;
		ops = c->ops;
		if (!detail::try_module_get(ops->owner, &image))
			return -ENXIO;
		++c->refs;
	}
	auto* f = new file;
	f->f_op = ops;
	f->f_inode.i_rdev = devt;
	f->f_inode.i_cdev = c;
	f->module_image = image;
	if (ops->open) {
		int err = ops->open(&f->f_inode, f);
		if (err) {
			put_file_references(f);
			delete f;
			return err;
		}
	}
	*out = f;
	return 0;
}

file* get_file(file* f)
{
	f->f_count.fetch_add(1, std::memory_order_relaxed);
	return f;
}

int close_file(file* f)
{
	long before = f->f_count.fetch_sub(1, std::memory_order_acq_rel);
	assert(before > 0 && "close_file of a file with no reference left");
	if (before != 1)
		return 0;
	int ret = f->f_op->release ? f->f_op->release(&f->f_inode, f) : 0;
	put_file_references(f);
	delete f;
	return ret;
}

long ioctl(file* f, unsigned int cmd, unsigned long arg)
{
	if (!f->f_op->unlocked_ioctl)
		return -ENOTTY;
	return f->f_op->unlocked_ioctl(f, cmd, arg);
}

int mmap_file(file* f, size_t length, bool writable, unsigned long pgoff, void** addr, bool shared)
{
	*addr = nullptr;
	if (length == 0)
		return -EINVAL;
	if (!f->f_op->mmap)
		return -ENODEV;
	size_t len = (length + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
	vm_area_struct* vma = new_vma(len, writable, pgoff, shared);
	if (!vma)
		return -ENOMEM;
	// The mapping's own reference to the file, taken before the handler
	// runs and dropped again when it fails.
	get_file(f);
	int err = f->f_op->mmap(f, vma);
	if (err) {
		unmap(vma);
		close_file(f);
		return err;
	}
	void* start = vma_address(vma);
	{
		std::lock_guard<std::mutex> lock(g_devices_mutex);
		devices().mappings[start] = {vma, f};
	}
	*addr = start;
	return 0;
}

int munmap_file(void* addr)
{
	Mapping m;
	{
		std::lock_guard<std::mutex> lock(g_devices_mutex);
		auto it = devices().mappings.find(addr);
		if (it == devices().mappings.end())
			return -EINVAL;
		m = it->second;
		devices().mappings.erase(it);
	}
	unmap(m.vma);
	close_file(m.filp);
	return 0;
}

unsigned inode_minor(const inode* ino) { return MINOR(ino->i_rdev); }

int mprotect_mapping(void* addr, bool writable)
{
	std::lock_guard<std::mutex> lock(g_devices_mutex);
	auto it = devices().mappings.find(addr);
	if (it == devices().mappings.end())
		return -ENOMEM;
	return mprotect_vma(it->second.vma, writable);
}

} // namespace sim

extern "C" {

int alloc_chrdev_region(devnum_t* dev, unsigned int baseminor, unsigned int count, const char* name)
{
	if (sim::detail::allocation_fails(sim::Alloc::chrdev_region))
		return -ENOMEM;
	if (count > (1u << MINORBITS) - baseminor)
		return -EINVAL;
	std::lock_guard<std::mutex> lock(g_devices_mutex);
	int major = find_dynamic_major_locked();
	if (major < 0)
		return major;
	devices().regions.push_back({unsigned(major), baseminor, count, name ? name : ""});
	*dev = MKDEV(unsigned(major), baseminor);
	return 0;
}

void unregister_chrdev_region(devnum_t from, unsigned int count)
{
	std::lock_guard<std::mutex> lock(g_devices_mutex);
	auto& regions = devices().regions;
	auto it = std::find_if(regions.begin(), regions.end(), [&](const Region& r) {
		return r.major == MAJOR(from) && r.baseminor == MINOR(from) && r.count == count;
	});
	if (it != regions.end())
		regions.erase(it);
}

class_* class_create(const char* name)
{
	if (sim::detail::allocation_fails(sim::Alloc::device_class))
		return nullptr;
	std::lock_guard<std::mutex> lock(g_devices_mutex);
	for (const class_& c : devices().classes)
		if (c.live && c.name == name)
			return nullptr;
	class_& c = devices().classes.emplace_back();
	c.name = name;
	return &c;
}

void class_destroy(class_* cls)
{
	if (!cls)
		return;
	std::lock_guard<std::mutex> lock(g_devices_mutex);
	cls->live = false;
}

void class_set_devnode(class_* cls, char* (*devnode)(const device* dev, u16* mode))
{
	std::lock_guard<std::mutex> lock(g_devices_mutex);
	cls->devnode = devnode;
}

cdev* cdev_alloc_init()
{
	auto* c = new cdev;
	c->ops = g_char_device_fops.load();
	return c;
}

int cdev_add(cdev* c, devnum_t dev, unsigned int count)
{
	if (sim::detail::allocation_fails(sim::Alloc::cdev))
		return -ENOMEM;
	std::lock_guard<std::mutex> lock(g_devices_mutex);
	assert(!c->added && "cdev_add of a character device already added");
	c->dev = dev;
	c->count = count;
	c->added = true;
	devices().mapped.push_back(c);
	return 0;
}

void cdev_del(cdev* c)
{
	if (!c)
		return;
	std::lock_guard<std::mutex> lock(g_devices_mutex);
	auto& mapped = devices().mapped;
	auto it = std::find(mapped.begin(), mapped.end(), c);
	if (it != mapped.end())
		mapped.erase(it);
	c->added = false;
	cdev_put_locked(c);
}

device* device_create_named(class_* cls, devnum_t devt, const char* name)
{
	if (sim::detail::allocation_fails(sim::Alloc::device))
		return nullptr;
	char* (*devnode)(const device*, u16*) = nullptr;
	{
		std::lock_guard<std::mutex> lock(g_devices_mutex);
		if (!cls || !cls->live)
			return nullptr;
		for (const auto& d : devices().devices)
			if (d->cls == cls && d->name == name)
				return nullptr;
		devnode = cls->devnode;
	}
	auto d = std::make_unique<device>();
	d->cls = cls;
	d->devt = devt;
	d->name = name;
	d->node_name = name;
	// devtmpfs asks the class for the node's mode and name; the name it
	// returns is the caller's to free, and mode 0 means the default 0600.
	u16 mode = 0;
	if (devnode) {
		if (char* node = devnode(d.get(), &mode)) {
			d->node_name = node;
			kfree(node);
		}
	}
	d->mode = mode ? mode : 0600;
	device* out = d.get();
	const sim::DeviceNode node{d->node_name, MAJOR(devt), MINOR(devt), d->mode};
	{
		std::lock_guard<std::mutex> lock(g_devices_mutex);
		for (const auto& other : devices().devices)
			if (other->node_name == d->node_name)
				return nullptr;
		devices().devices.push_back(std::move(d));
	}
	std::function<void(const sim::DeviceNode&)> hook;
	{
		std::lock_guard<std::mutex> lock(g_node_hook_mutex);
		hook = g_node_hook;
	}
	if (hook)
		hook(node);
	return out;
}

void device_destroy(class_* cls, devnum_t devt)
{
	std::lock_guard<std::mutex> lock(g_devices_mutex);
	auto& all = devices().devices;
	auto it = std::find_if(all.begin(), all.end(), [&](const auto& d) { return d->cls == cls && d->devt == devt; });
	if (it != all.end())
		all.erase(it);
}

void* file_private_data(const file* f) { return f->private_data; }
void file_set_private_data(file* f, void* data) { f->private_data = data; }
unsigned int file_minor(const file* f) { return MINOR(f->f_inode.i_rdev); }

} // extern "C"
