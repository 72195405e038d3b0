/*
 * Reaches the per-CPU devices through thin system-call wrappers and answers questions about CPUs
 * and ring size by parsing small sysfs files. A failed system call becomes a negative error number
 * through last_error, so callers need not look at errno. The caller owns what open and mmap hand
 * out and gives it back through close and munmap; the object keeps just the two directory names
 * and reads sysfs anew for each query.
 */
#include "consumer/linux_device.h"

#include "ovrix/ovrix.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace ovrix {

namespace {

// Must run right after the failed call, before anything else changes errno. The -EIO fallback
// keeps a failure from reading as 0, which means success.
int last_error() { return errno > 0 ? -errno : -EIO; }

// One decimal number at the start of `text`, which it consumes.
bool take_number(std::string_view& text, unsigned long* out)
{
	// from_chars skips no spaces and takes no sign here; on a missing or overflowing number `text`
	// is left as it was.
	auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
	if (ec != std::errc() || end == text.data())
		return false;
	text.remove_prefix(size_t(end - text.data()));
	return true;
}

} // namespace

Result<std::vector<unsigned>> parse_cpu_list(std::string_view text)
{
	while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
		text.remove_suffix(1);
	std::vector<unsigned> cpus;
	if (text.empty())
		return cpus;
	for (;;) {
		unsigned long first = 0, last = 0;
		if (!take_number(text, &first))
			return Result<std::vector<unsigned>>::failure(-EINVAL);
		last = first;
		if (!text.empty() && text.front() == '-') {
			text.remove_prefix(1);
			if (!take_number(text, &last) || last < first)
				return Result<std::vector<unsigned>>::failure(-EINVAL);
		}
		// Checked before the loop, so a range such as 0-4000000000 is refused instead of filling
		// memory.
		if (last >= 65536)
			return Result<std::vector<unsigned>>::failure(-EINVAL);
		for (unsigned long cpu = first; cpu <= last; ++cpu)
			cpus.push_back(unsigned(cpu));
		if (text.empty())
			break;
		if (text.front() != ',')
			return Result<std::vector<unsigned>>::failure(-EINVAL);
		// Another number must follow the comma, so "1," is refused.
		text.remove_prefix(1);
	}
	std::sort(cpus.begin(), cpus.end());
	cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
	return cpus;
}

LinuxDevice::LinuxDevice(std::string dev_dir, std::string sys_dir)
    : dev_dir_(std::move(dev_dir)), sys_dir_(std::move(sys_dir))
{
}

int LinuxDevice::open(unsigned cpu)
{
	char name[64];
	std::snprintf(name, sizeof(name), "/" OVRIX_DEVICE_PATTERN, int(cpu));
	// Read-write access is what lets mmap later make a shared writable mapping.
	int fd = ::open((dev_dir_ + name).c_str(), O_RDWR | O_CLOEXEC);
	return fd < 0 ? last_error() : fd;
}

Result<void*> LinuxDevice::mmap(int handle, size_t length, bool writable)
{
	int prot = PROT_READ | (writable ? PROT_WRITE : 0);
	void* addr = ::mmap(nullptr, length, prot, MAP_SHARED, handle, 0);
	if (addr == MAP_FAILED)
		return Result<void*>::failure(last_error());
	return addr;
}

int LinuxDevice::munmap(void* addr, size_t length) { return ::munmap(addr, length) == 0 ? 0 : last_error(); }

long LinuxDevice::ioctl(int handle, unsigned cmd, unsigned long arg)
{
	long r = ::ioctl(handle, cmd, arg);
	return r < 0 ? last_error() : r;
}

int LinuxDevice::close(int handle) { return ::close(handle) == 0 ? 0 : last_error(); }

Result<std::string> LinuxDevice::read_sys(const std::string& path) const
{
	std::ifstream in(sys_dir_ + path);
	// Any failure to open is reported as -ENOENT, whatever its cause; an empty file is a success
	// with empty text.
	if (!in)
		return Result<std::string>::failure(-ENOENT);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

Result<std::vector<unsigned>> LinuxDevice::online_cpus()
{
	auto text = read_sys("/devices/system/cpu/online");
	if (!text)
		return Result<std::vector<unsigned>>::failure(text.error());
	return parse_cpu_list(*text);
}

Result<unsigned> LinuxDevice::possible_cpus()
{
	auto text = read_sys("/devices/system/cpu/possible");
	if (!text)
		return Result<unsigned>::failure(text.error());
	auto cpus = parse_cpu_list(*text);
	if (!cpus)
		return Result<unsigned>::failure(cpus.error());
	if (cpus->empty())
		return Result<unsigned>::failure(-EINVAL);
	// The list is sorted, so this is the highest number plus one, which can exceed the count:
	// "0,2" gives 3.
	return cpus->back() + 1;
}

Result<unsigned long> LinuxDevice::buffer_bytes_dim()
{
	auto text = read_sys("/module/ovrix/parameters/g_buffer_bytes_dim");
	if (!text)
		return Result<unsigned long>::failure(text.error());
	std::string_view rest = *text;
	unsigned long value = 0;
	// Only a single newline may follow the number: "4096\n" gives 4096, while "4096k" is refused.
	if (!take_number(rest, &value) || (!rest.empty() && rest != "\n"))
		return Result<unsigned long>::failure(-EINVAL);
	return value;
}

} // namespace ovrix
