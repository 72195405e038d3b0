// Memory and string helpers. The kernel and the C library both export these
// under these names, so they are declared as they stand.
#pragma once

#include "types.h"

extern "C" {
void* memcpy(void* dst, const void* src, size_t n) noexcept;
void* memmove(void* dst, const void* src, size_t n) noexcept;
void* memset(void* dst, int c, size_t n) noexcept;
int memcmp(const void* a, const void* b, size_t n) noexcept;
size_t strlen(const char* s) noexcept;
size_t strnlen(const char* s, size_t n) noexcept;
int strcmp(const char* a, const char* b) noexcept;
int strncmp(const char* a, const char* b, size_t n) noexcept;
int snprintf(char* buf, size_t size, const char* fmt, ...) noexcept;

// Copies at most size - 1 characters and always terminates (size > 0).
// Returns the length copied, or -E2BIG when src did not fit.
long sized_strscpy(char* dst, const char* src, size_t size) OVRIX_PORT(sized_strscpy);
}

#if !__STDC_HOSTED__
// Freestanding, the compiler treats none of these as builtins, so a copy of
// a 2-byte length or an 8-byte value becomes a call into the kernel's memcpy.
// Through the builtins, copies and fills of a known size are expanded in
// place and the rest still call the functions declared above.
#define memcpy(dst, src, n) __builtin_memcpy(dst, src, n)
#define memmove(dst, src, n) __builtin_memmove(dst, src, n)
#define memset(dst, c, n) __builtin_memset(dst, c, n)
#define memcmp(a, b, n) __builtin_memcmp(a, b, n)
#endif
