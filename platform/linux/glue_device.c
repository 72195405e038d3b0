// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The port's character devices, device nodes and files (port/device.def),
 * and the file operations the module's devices have. The port's struct
 * class_ is the kernel's struct class under a name C++ can spell.
 */
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/device/class.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/kdev_t.h>
#include <linux/module.h>
#include <linux/printk.h>
#include <linux/version.h>

#include "glue.h"
#include "control/host.h"

_Static_assert(sizeof(umode_t) == sizeof(u16), "node modes have the port's width");

static struct class *kernel_class(struct class_ *cls)
{
	return (struct class *)cls;
}

int ovrix_alloc_chrdev_region(u32 *dev, unsigned int baseminor, unsigned int count, const char *name)
{
	return alloc_chrdev_region(dev, baseminor, count, name);
}

void ovrix_unregister_chrdev_region(u32 from, unsigned int count)
{
	unregister_chrdev_region(from, count);
}

/*
 * class_create returns an ERR_PTR on failure; before 6.4 it also takes the
 * owner (the class then holds a reference on this module).
 */
struct class_ *ovrix_class_create(const char *name)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 4, 0)
	struct class *cls = class_create(name);
#else
	struct class *cls = class_create(THIS_MODULE, name);
#endif

	return IS_ERR_OR_NULL(cls) ? NULL : (struct class_ *)cls;
}

/*
 * devnode callbacks. 6.1 calls char *(*)(struct device *, umode_t *), 6.2 and
 * later the same with a const device; the port's callback takes a const
 * device and a u16 mode. A trampoline finds the port callback of the
 * device's class in a small table; installing and destroying classes
 * happens only at module load and unload.
 */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 2, 0)
typedef const struct device devnode_device;
#else
typedef struct device devnode_device;
#endif

#define OVRIX_DEVNODE_CLASSES 4

static struct {
	struct class *cls;
	char *(*devnode)(const struct device *dev, u16 *mode);
} devnode_table[OVRIX_DEVNODE_CLASSES];

static DEFINE_SPINLOCK(devnode_lock);

static char *devnode_trampoline(devnode_device *dev, umode_t *mode)
{
	char *(*fn)(const struct device *dev, u16 *mode) = NULL;
	unsigned long flags;
	int i;

	spin_lock_irqsave(&devnode_lock, flags);
	for (i = 0; i < OVRIX_DEVNODE_CLASSES; i++)
		if (devnode_table[i].cls && devnode_table[i].cls == dev->class)
			fn = devnode_table[i].devnode;
	spin_unlock_irqrestore(&devnode_lock, flags);
	return fn ? fn(dev, mode) : NULL;
}

static void devnode_forget(struct class *cls)
{
	unsigned long flags;
	int i;

	spin_lock_irqsave(&devnode_lock, flags);
	for (i = 0; i < OVRIX_DEVNODE_CLASSES; i++)
		if (devnode_table[i].cls == cls)
			devnode_table[i].cls = NULL;
	spin_unlock_irqrestore(&devnode_lock, flags);
}

void ovrix_class_set_devnode(struct class_ *cls, char *(*devnode)(const struct device *dev, u16 *mode))
{
	struct class *k = kernel_class(cls);
	unsigned long flags;
	int i, slot = -1;

	if (!k)
		return;
	devnode_forget(k);
	if (!devnode) {
		k->devnode = NULL;
		return;
	}
	spin_lock_irqsave(&devnode_lock, flags);
	for (i = 0; i < OVRIX_DEVNODE_CLASSES && slot < 0; i++)
		if (!devnode_table[i].cls)
			slot = i;
	if (slot >= 0) {
		devnode_table[slot].cls = k;
		devnode_table[slot].devnode = devnode;
	}
	spin_unlock_irqrestore(&devnode_lock, flags);
	if (slot < 0) {
		pr_err("ovrix: no room for the devnode callback of class %s\n", k->name);
		return;
	}
	k->devnode = devnode_trampoline;
}

void ovrix_class_destroy(struct class_ *cls)
{
	struct class *k = kernel_class(cls);

	if (!k)
		return;
	class_destroy(k);
	devnode_forget(k);
}

/* The module's devices' file operations: the core's handlers
 * (control/host.h). */
static const struct file_operations module_fops = {
	.owner = THIS_MODULE,
	.open = ppm_open,
	.release = ppm_release,
	.mmap = ppm_mmap,
	.unlocked_ioctl = ppm_ioctl,
};

/* cdev_alloc'ed devices are freed by cdev_del (the last kobject put). */
struct cdev *ovrix_cdev_alloc_init(void)
{
	struct cdev *c = cdev_alloc();

	if (!c)
		return NULL;
	c->ops = &module_fops;
	c->owner = THIS_MODULE;
	return c;
}

int ovrix_cdev_add(struct cdev *c, u32 dev, unsigned int count)
{
	return cdev_add(c, dev, count);
}

void ovrix_cdev_del(struct cdev *c)
{
	if (c)
		cdev_del(c);
}

struct device *ovrix_device_create_named(struct class_ *cls, u32 devt, const char *name)
{
	struct device *dev = device_create(kernel_class(cls), NULL, devt, NULL, "%s", name);

	return IS_ERR_OR_NULL(dev) ? NULL : dev;
}

void ovrix_device_destroy(struct class_ *cls, u32 devt)
{
	device_destroy(kernel_class(cls), devt);
}

void *ovrix_file_private_data(const struct file *f)
{
	return f->private_data;
}

void ovrix_file_set_private_data(struct file *f, void *data)
{
	f->private_data = data;
}

unsigned int ovrix_file_minor(const struct file *f)
{
	return iminor(file_inode(f));
}
