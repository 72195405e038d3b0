// Character devices, device nodes, files and mappings.
#pragma once

#include "types.h"

struct file;
struct inode;
struct cdev;
struct class_;
struct device;
struct file_operations;
struct vm_area_struct;

using devnum_t = u32;

constexpr unsigned int MINORBITS = 20;
constexpr devnum_t MKDEV(unsigned int major, unsigned int minor) { return devnum_t(major) << MINORBITS | minor; }
constexpr unsigned int MAJOR(devnum_t dev) { return dev >> MINORBITS; }
constexpr unsigned int MINOR(devnum_t dev) { return dev & ((1u << MINORBITS) - 1); }

extern "C" {
int alloc_chrdev_region(devnum_t* dev, unsigned int baseminor, unsigned int count, const char* name)
	OVRIX_PORT(alloc_chrdev_region);
void unregister_chrdev_region(devnum_t from, unsigned int count) OVRIX_PORT(unregister_chrdev_region);

// The device class; null when it cannot be created.
class_* class_create(const char* name) OVRIX_PORT(class_create);
void class_destroy(class_* cls) OVRIX_PORT(class_destroy);
// Installs the class's devnode callback: it may set the node's mode and
// returns a node name, or null to keep the device's own.
void class_set_devnode(class_* cls, char* (*devnode)(const device* dev, u16* mode)) OVRIX_PORT(class_set_devnode);

// A character device with the module's file operations (and the module as
// owner, so an open file holds the module loaded); null when out of memory.
cdev* cdev_alloc_init(const file_operations* fops) OVRIX_PORT(cdev_alloc_init);
int cdev_add(cdev* c, devnum_t dev, unsigned int count) OVRIX_PORT(cdev_add);
// Removes the device and frees it.
void cdev_del(cdev* c) OVRIX_PORT(cdev_del);

// A device node "name" in the class; null on failure.
device* device_create_named(class_* cls, devnum_t devt, const char* name) OVRIX_PORT(device_create_named);
void device_destroy(class_* cls, devnum_t devt) OVRIX_PORT(device_destroy);

// Files.
void* file_private_data(const file* f) OVRIX_PORT(file_private_data);
void file_set_private_data(file* f, void* data) OVRIX_PORT(file_set_private_data);
// The minor number of the device node behind the file (or the inode).
unsigned int file_minor(const file* f) OVRIX_PORT(file_minor);
unsigned int inode_minor(const inode* i) OVRIX_PORT(inode_minor);

// The module's file operations: open, release, mmap and unlocked ioctl.
extern const file_operations g_ppm_fops;
}
