// String helpers the kernel has and the C library lacks.
#include "port/kernel.h"

extern "C" long sized_strscpy(char* dst, const char* src, size_t size)
{
	if (size == 0)
		return -E2BIG;
	size_t i = 0;
	for (; i + 1 < size; ++i) {
		dst[i] = src[i];
		if (src[i] == '\0')
			return long(i);
	}
	dst[i] = '\0';
	return src[i] == '\0' ? long(i) : -E2BIG;
}
