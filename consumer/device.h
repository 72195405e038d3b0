// The one boundary between the consumer library and the module: the
// per-CPU character devices, their mappings and their control commands.
//
// LinuxDevice (consumer/linux_device.h) drives /dev/ovrix%d of the real
// module; the kernel model's device lives with the tools (tools/sim/sim_device.h).
// Everything above this interface is the same for both.
#pragma once

#include <cstddef>
#include <vector>

#include "consumer/machine.h"
#include "consumer/result.h"

namespace ovrix {

class Device {
public:
	virtual ~Device() = default;

	// Opens the device of CPU `cpu` ("ovrix<cpu>"). A handle (>= 0) for
	// the calls below, or a negative error number.
	virtual int open(unsigned cpu) = 0;

	// Maps `length` bytes of the open device at file offset 0, shared,
	// readable and, if `writable`, writable. The address, or the negative
	// error number of the device's mmap handler.
	virtual Result<void*> mmap(int handle, size_t length, bool writable) = 0;
	// Removes a mapping made by mmap (the whole of it): 0 or -errno.
	virtual int munmap(void* addr, size_t length) = 0;

	// A control command on the open device: the module's result, a
	// negative error number on failure (never -1 with errno).
	virtual long ioctl(int handle, unsigned cmd, unsigned long arg) = 0;

	// Closes the handle: 0 or -errno.
	virtual int close(int handle) = 0;

	// CPUs online now, in ascending order.
	virtual Result<std::vector<unsigned>> online_cpus() = 0;
	// Number of possible CPUs (highest possible CPU number + 1): the size of
	// the per-CPU arrays the module fills.
	virtual Result<unsigned> possible_cpus() = 0;
	// The module parameter g_buffer_bytes_dim now, that is the ring size of
	// a consumer created now.
	virtual Result<unsigned long> buffer_bytes_dim() = 0;

	// The machine whose native system call numbers the events carry: for
	// the real module, the one it and this program were built for.
	virtual machine events_machine() const { return build_machine(); }
};

} // namespace ovrix
