// Module parameters of the kernel model: the kernel's number parser and
// its unsigned long setter.
#include "port/kernel.h"
#include "platform/sim/sim.h"

#include <cerrno>

namespace {

constexpr unsigned KSTRTOX_OVERFLOW = 1u << 31;

int hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return 16;
}

// The kernel's _parse_integer_fixup_radix: base 0 picks 16 for "0x", 8
// for a leading 0, else 10; base 16 skips a "0x" prefix.
const char* fixup_radix(const char* s, unsigned* base)
{
	if (*base == 0) {
		if (s[0] == '0') {
			*base = (s[1] | 0x20) == 'x' && hex_value(s[2]) < 16 ? 16 : 8;
		} else {
			*base = 10;
		}
	}
	if (*base == 16 && s[0] == '0' && (s[1] | 0x20) == 'x')
		s += 2;
	return s;
}

// The kernel's _parse_integer: digits parsed, with KSTRTOX_OVERFLOW set
// when the value did not fit in 64 bits.
unsigned parse_integer(const char* s, unsigned base, u64* res)
{
	u64 value = 0;
	unsigned rv = 0;
	for (;; ++s, ++rv) {
		int digit = hex_value(*s);
		if (digit >= int(base))
			break;
		if (__builtin_mul_overflow(value, u64(base), &value) || __builtin_add_overflow(value, u64(digit), &value))
			rv |= KSTRTOX_OVERFLOW;
	}
	*res = value;
	return rv;
}

} // namespace

extern "C" {

int kstrtoull(const char* s, unsigned int base, u64* res)
{
	if (s[0] == '+')
		++s;
	s = fixup_radix(s, &base);
	u64 value;
	unsigned rv = parse_integer(s, base, &value);
	if (rv & KSTRTOX_OVERFLOW)
		return -ERANGE;
	if (rv == 0)
		return -EINVAL;
	s += rv;
	if (*s == '\n')
		++s;
	if (*s)
		return -EINVAL;
	*res = value;
	return 0;
}

int param_set_ulong(const char* val, const kernel_param* kp)
{
	u64 v;
	int err = kstrtoull(val, 0, &v);
	if (!err)
		__atomic_store_n(static_cast<unsigned long*>(kp->arg), static_cast<unsigned long>(v), __ATOMIC_RELAXED);
	return err;
}

} // extern "C"
