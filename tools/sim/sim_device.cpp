/*
 * Maps small integer handles to the kernel model's file objects and forwards each device operation
 * to the file behind its handle. Opening creates the map entry, and the later operations on a
 * handle look it up and fail with -EBADF if it is absent. The CPU and buffer size queries use no
 * handle and ask the model directly.
 */
#include "tools/sim/sim_device.h"

#include <cerrno>
#include <charconv>
#include <string>

#include "ovrix/ovrix.h"
#include "port/kernel.h"
#include "platform/sim/sim.h"

namespace ovrix::tools {

SimDevice::~SimDevice()
{
	for (auto& [handle, f] : files_)
		sim::close_file(f);
}

file* SimDevice::lookup(int handle) const
{
	auto it = files_.find(handle);
	return it == files_.end() ? nullptr : it->second;
}

int SimDevice::open(unsigned cpu)
{
	file* f = nullptr;
	int err = sim::open_device(OVRIX_DEVICE_NAME + std::to_string(cpu), &f);
	// An error of either sign is returned negative, so it cannot be mistaken for a handle; handles
	// count up from 3.
	if (err)
		return err < 0 ? err : -err;
	int handle = next_handle_++;
	files_[handle] = f;
	return handle;
}

Result<void*> SimDevice::mmap(int handle, size_t length, bool writable)
{
	file* f = lookup(handle);
	if (!f)
		return Result<void*>::failure(-EBADF);
	void* addr = nullptr;
	int err = sim::mmap_file(f, length, writable, 0, &addr);
	if (err)
		return Result<void*>::failure(err);
	return addr;
}

int SimDevice::munmap(void* addr, size_t) { return sim::munmap_file(addr); }

long SimDevice::ioctl(int handle, unsigned cmd, unsigned long arg)
{
	file* f = lookup(handle);
	return f ? sim::ioctl(f, cmd, arg) : -EBADF;
}

int SimDevice::close(int handle)
{
	file* f = lookup(handle);
	if (!f)
		return -EBADF;
	// Erased before the close, so the handle is gone even if closing reports an error, and the
	// destructor does not close the file again.
	files_.erase(handle);
	return sim::close_file(f);
}

Result<std::vector<unsigned>> SimDevice::online_cpus()
{
	std::vector<unsigned> cpus;
	for (unsigned cpu = 0; cpu < sim::possible_cpus(); ++cpu)
		if (cpu_online(cpu))
			cpus.push_back(cpu);
	return cpus;
}

Result<unsigned> SimDevice::possible_cpus() { return sim::possible_cpus(); }

Result<unsigned long> SimDevice::buffer_bytes_dim()
{
	if (!sim::module_loaded())
		return Result<unsigned long>::failure(-ENOENT);
	std::string text = sim::read_param("g_buffer_bytes_dim");
	unsigned long value = 0;
	auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
	// Text after the digits is accepted, such as a newline; no leading digits or an overflow gives
	// -EINVAL.
	if (ec != std::errc() || end == text.data())
		return Result<unsigned long>::failure(-EINVAL);
	return value;
}

} // namespace ovrix::tools
