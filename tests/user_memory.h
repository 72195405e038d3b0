// User memory for tests: pages the test maps, some of them unreadable.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// A pointer of the test's memory as the user address a call passes.
inline uint64_t user_address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Two pages: the first readable and writable, the second PROT_NONE, so that
// bytes placed at the end of the first page run into an unreadable page.
class GuardedPage {
public:
	GuardedPage()
	{
		base_ = static_cast<uint8_t*>(mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
		mprotect(base_ + kPage, kPage, PROT_NONE);
	}
	~GuardedPage() { munmap(base_, 2 * kPage); }
	GuardedPage(const GuardedPage&) = delete;
	GuardedPage& operator=(const GuardedPage&) = delete;

	// Places `n` bytes so that they end exactly at the unreadable page.
	uint8_t* at_end(const void* bytes, size_t n)
	{
		uint8_t* p = base_ + kPage - n;
		std::memcpy(p, bytes, n);
		return p;
	}
	uint8_t* unreadable() const { return base_ + kPage; }
	uint8_t* start() const { return base_; }

	static constexpr size_t kPage = 4096;

private:
	uint8_t* base_;
};
