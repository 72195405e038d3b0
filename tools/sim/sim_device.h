// The consumer library's Device over the kernel model: the files of
// /dev/ovrix<cpu> opened, mapped and steered through sim::open_device,
// sim::mmap_file and sim::ioctl, as the calling thread's current task.
#pragma once

#include <map>

#include "consumer/device.h"

struct file;

namespace ovrix::tools {

class SimDevice : public Device {
public:
	SimDevice() = default;
	// Closes the files still open.
	~SimDevice() override;
	SimDevice(const SimDevice&) = delete;
	SimDevice& operator=(const SimDevice&) = delete;

	int open(unsigned cpu) override;
	Result<void*> mmap(int handle, size_t length, bool writable) override;
	int munmap(void* addr, size_t length) override;
	long ioctl(int handle, unsigned cmd, unsigned long arg) override;
	int close(int handle) override;
	Result<std::vector<unsigned>> online_cpus() override;
	Result<unsigned> possible_cpus() override;
	Result<unsigned long> buffer_bytes_dim() override;
	// The kernel model is an AArch64 kernel on every host.
	machine events_machine() const override { return machine::aarch64; }

	// Files open now.
	size_t open_files() const { return files_.size(); }

private:
	file* lookup(int handle) const;

	std::map<int, file*> files_;
	int next_handle_ = 3;
};

} // namespace ovrix::tools
