// Memory and string helpers. The kernel and the C library both export these
// under these names, so they are declared as they stand; the port's own are
// in port/string.def. (The module's build has the compiler expand copies of
// a known size in place: platform/linux/port_inline.h.)
#pragma once

#include "types.h"
#include "records.h"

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
}

#include "declare.h"
#include "string.def"
