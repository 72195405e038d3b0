// The real module's devices: /dev/ovrix<cpu>, mapped with mmap(2) and
// steered with ioctl(2); CPU sets and the ring size come from sysfs.
#pragma once

#include <string>
#include <string_view>

#include "consumer/device.h"

namespace ovrix {

class LinuxDevice : public Device {
public:
	// `dev_dir` and `sys_dir` let a test point the device at other trees.
	explicit LinuxDevice(std::string dev_dir = "/dev", std::string sys_dir = "/sys");

	int open(unsigned cpu) override;
	Result<void*> mmap(int handle, size_t length, bool writable) override;
	int munmap(void* addr, size_t length) override;
	long ioctl(int handle, unsigned cmd, unsigned long arg) override;
	int close(int handle) override;
	Result<std::vector<unsigned>> online_cpus() override;
	Result<unsigned> possible_cpus() override;
	Result<unsigned long> buffer_bytes_dim() override;

private:
	Result<std::string> read_sys(const std::string& path) const;

	std::string dev_dir_;
	std::string sys_dir_;
};

// The kernel's CPU list format ("0-3,5,7-8\n") as CPU numbers in ascending
// order; -EINVAL for text that is not such a list.
Result<std::vector<unsigned>> parse_cpu_list(std::string_view text);

} // namespace ovrix
