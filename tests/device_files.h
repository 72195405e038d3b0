// Helpers of the control tests on the model kernel: device files opened as
// model tasks and closed at the end of a test, and the kernel log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/sim/sim.h"

namespace control_test {

// A kernel pointer as "%p" prints it.
inline std::string ptr(const void* p)
{
	char buf[32];
	std::snprintf(buf, sizeof(buf), "%016llx", (unsigned long long)(uintptr_t)p);
	return buf;
}

// Whether the log has this exact line at this level.
inline bool logged(sim::LogLevel level, const std::string& text)
{
	for (const auto& line : sim::log())
		if (line.level == level && line.text == text)
			return true;
	return false;
}

// The devices a test opened, closed newest first by close_all.
struct DeviceFiles {
	// Opens ovrix<cpu> as `t`: the open's result; the file is kept when it
	// opened.
	int open(task_struct* t, unsigned cpu, file** out = nullptr)
	{
		sim::set_current(t);
		file* f = nullptr;
		int ret = sim::open_device("ovrix" + std::to_string(cpu), &f);
		if (ret == 0)
			files.push_back(f);
		if (out)
			*out = f;
		return ret;
	}
	// An open that must succeed.
	file* open_as(task_struct* t, unsigned cpu)
	{
		file* f = nullptr;
		EXPECT_EQ(open(t, cpu, &f), 0) << "ovrix" << cpu;
		return f;
	}
	int close(file* f)
	{
		std::erase(files, f);
		return sim::close_file(f);
	}
	void close_all()
	{
		while (!files.empty())
			close(files.back());
		sim::set_current(nullptr);
	}

	std::vector<file*> files;
};

} // namespace control_test
