// Module parameters of the kernel model: the kernel's number parser and
// its unsigned long setter.
#include <gtest/gtest.h>

#include <climits>

#include "port/kernel.h"
#include "platform/sim/sim.h"

namespace {

// One parser input with its base and the expected outcome; value counts only for accepted text.
struct ParseCase {
	const char* text;
	unsigned base;
	int result;
	u64 value; // when result is 0
};

TEST(SimParams, KstrtoullParsesAsTheKernelDoes)
{
	// Base 0 picks the base from the prefix: "0x4000" is hexadecimal, "010" is octal and gives 8,
	// and "09" fails because 9 is no octal digit. With base 10 the same "0x4000" is refused at the
	// x.
	const ParseCase cases[] = {
		{"0", 10, 0, 0},
		{"16384", 10, 0, 16384},
		{"16384\n", 10, 0, 16384},         // one trailing newline, as sysfs writes carry
		{"+7", 10, 0, 7},
		{"18446744073709551615", 10, 0, ULLONG_MAX},
		{"18446744073709551616", 10, -ERANGE, 0},
		{"99999999999999999999999", 10, -ERANGE, 0},
		{"", 10, -EINVAL, 0},
		{"\n", 10, -EINVAL, 0},
		{"8M", 10, -EINVAL, 0},
		{"-1", 10, -EINVAL, 0},
		{" 1", 10, -EINVAL, 0},
		{"1 ", 10, -EINVAL, 0},
		{"1\n\n", 10, -EINVAL, 0},
		{"0x4000", 10, -EINVAL, 0},
		{"0x4000", 16, 0, 0x4000},
		{"ff", 16, 0, 0xff},
		{"0x4000", 0, 0, 0x4000},
		{"010", 0, 0, 8},
		{"09", 0, -EINVAL, 0},
		{"10", 0, 0, 10},
	};
	for (const auto& c : cases) {
		// A start value that no case expects, so the check below also proves that a refused text
		// leaves the output untouched.
		u64 value = 12345;
		EXPECT_EQ(kstrtoull(c.text, c.base, &value), c.result) << '"' << c.text << "\" base " << c.base;
		EXPECT_EQ(value, c.result == 0 ? c.value : 12345u) << '"' << c.text << "\" base " << c.base;
	}
}

TEST(SimParams, ParamSetUlongStoresOnlyWhatItAccepts)
{
	unsigned long variable = 3;
	const kernel_param kp{&variable, "test"};
	EXPECT_EQ(param_set_ulong("4096", &kp), 0);
	EXPECT_EQ(variable, 4096u);
	EXPECT_EQ(param_set_ulong("0x2000\n", &kp), 0);
	EXPECT_EQ(variable, 0x2000u);
	// The refused text must leave the 0x2000 stored by the previous call.
	EXPECT_EQ(param_set_ulong("lots", &kp), -EINVAL);
	EXPECT_EQ(variable, 0x2000u);
}

} // namespace
