// The module's devices, as load creates them and unload removes them (the
// entry points themselves: control/host.h).
#pragma once

#include "port/kernel.h"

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
