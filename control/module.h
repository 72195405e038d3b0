// Module load and unload.
#pragma once

#include "port/kernel.h"

extern "C" {
int init_module() OVRIX_PORT(init_module);
void cleanup_module() OVRIX_PORT(cleanup_module);
}

// One device per possible CPU: its number (major, minor j) and its
// character device.
struct ppm_device {
	devnum_t dev;
	cdev* char_dev;
};

// Written only at load and unload.
extern unsigned int g_ppm_major;
extern unsigned int g_ppm_numdevs;
extern class_* g_ppm_class;
extern ppm_device* g_ppm_devs;
