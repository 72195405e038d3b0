// Memory of the kernel model: vmalloc pages mapped again into user space
// are the same pages, requests fail where a test asks them to, and user
// stores and interrupted copies behave as in the kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "port/kernel.h"
#include "platform/sim/sim.h"
#include "user_memory.h"

namespace {

TEST(SimMemory, InsertedVmallocPagesShowTheSameBytesTwice)
{
	sim::boot();
	constexpr size_t kPages = 3;
	constexpr size_t kLen = kPages * PAGE_SIZE;
	auto* buf = static_cast<uint8_t*>(vmalloc(kLen));
	ASSERT_NE(buf, nullptr);
	for (size_t i = 0; i < kLen; ++i)
		buf[i] = uint8_t(i * 7 + 1);

	vm_area_struct* vma = sim::new_vma(2 * kLen, true, 0);
	ASSERT_NE(vma, nullptr);
	for (size_t off = 0; off < kLen; off += PAGE_SIZE) {
		page* pg = vmalloc_to_page(buf + off);
		ASSERT_EQ(vm_insert_page(vma, vma_start(vma) + off, pg), 0);
		ASSERT_EQ(vm_insert_page(vma, vma_start(vma) + kLen + off, pg), 0);
	}
	auto* view = static_cast<uint8_t*>(sim::vma_address(vma));
	EXPECT_EQ(memcmp(view, buf, kLen), 0);
	EXPECT_EQ(memcmp(view + kLen, buf, kLen), 0);

	// Writes go both ways: through the mapping into the module's pages and
	// from there into the second copy.
	view[PAGE_SIZE + 5] = 0xab;
	EXPECT_EQ(buf[PAGE_SIZE + 5], 0xab);
	EXPECT_EQ(view[kLen + PAGE_SIZE + 5], 0xab);
	buf[kLen - 1] = 0xcd;
	EXPECT_EQ(view[2 * kLen - 1], 0xcd);

	// An address outside the vma is refused, as the kernel refuses it.
	EXPECT_EQ(vm_insert_page(vma, vma_end(vma), vmalloc_to_page(buf)), -EFAULT);

	sim::unmap(vma);
	vfree(buf);
}

// vmap_twice gives the module a view of an area's pages twice in a row:
// bytes written through either half are the area's, a consumer's mapping
// of the pages sees them, and vmalloc_to_page through the view names the
// area's pages. What the kernel's vmap of the area's pages refuses is
// refused: no page of a vmalloc area, an unaligned address or size, a size
// of 0 or one past the area's end.
TEST(SimMemory, VmapTwiceShowsTheAreasPagesTwiceAndRefusesWhatTheKernelWould)
{
	sim::boot();
	constexpr size_t kLen = 4 * PAGE_SIZE;
	auto* area = static_cast<uint8_t*>(vmalloc_user_mayfail(kLen));
	ASSERT_NE(area, nullptr);
	auto* view = static_cast<uint8_t*>(vmap_twice(area, kLen));
	ASSERT_NE(view, nullptr);
	EXPECT_EQ(sim::memory_stats().vmap_views, 1u);
	EXPECT_EQ(std::count(view, view + 2 * kLen, 0), std::ptrdiff_t(2 * kLen)) << "zeroed, as the area";

	view[kLen + 7] = 0x77;
	EXPECT_EQ(area[7], 0x77) << "the second half is the area again";
	EXPECT_EQ(view[7], 0x77);
	area[kLen - 1] = 0x99;
	EXPECT_EQ(view[2 * kLen - 1], 0x99);
	EXPECT_EQ(vmalloc_to_page(view + kLen + PAGE_SIZE + 3), vmalloc_to_page(area + PAGE_SIZE));

	vm_area_struct* vma = sim::new_vma(kLen, false, 0);
	ASSERT_EQ(vm_insert_page(vma, vma_start(vma), vmalloc_to_page(view + kLen)), 0);
	EXPECT_EQ(static_cast<const uint8_t*>(sim::vma_address(vma))[7], 0x77) << "a consumer's mapping sees the writes";
	sim::unmap(vma);

	// Two pages of the area from its second page on.
	auto* inner = static_cast<uint8_t*>(vmap_twice(area + PAGE_SIZE, 2 * PAGE_SIZE));
	ASSERT_NE(inner, nullptr);
	area[PAGE_SIZE + 7] = 0x42;
	EXPECT_EQ(inner[7], 0x42);
	EXPECT_EQ(inner[2 * PAGE_SIZE + 7], 0x42);
	vunmap(inner);

	uint8_t stack_bytes[2 * PAGE_SIZE];
	const struct {
		const char* what;
		const void* addr;
		unsigned long size;
	} refused[] = {
		{"no vmalloc memory", stack_bytes, PAGE_SIZE},
		{"an address inside a page", area + 8, PAGE_SIZE},
		{"a size of 0", area, 0},
		{"a size that is no page multiple", area, kLen - 8},
		{"past the area's end", area, kLen + PAGE_SIZE},
		{"past the end from an inner page", area + PAGE_SIZE, kLen},
	};
	for (const auto& r : refused)
		EXPECT_EQ(vmap_twice(r.addr, r.size), nullptr) << r.what;
	EXPECT_EQ(sim::memory_stats().vmap_views, 1u) << "a refused request leaves nothing mapped";

	vunmap(view);
	EXPECT_EQ(sim::memory_stats().vmap_views, 0u);
	vfree(area);
}

// A private mapping of a page sees the page until it writes to it; what it
// writes is its own copy.
TEST(SimMemory, PrivateMappingWritesToItsOwnCopy)
{
	sim::boot();
	auto* buf = static_cast<uint8_t*>(vmalloc(PAGE_SIZE));
	ASSERT_NE(buf, nullptr);
	vm_area_struct* vma = sim::new_vma(PAGE_SIZE, true, 0, false);
	ASSERT_EQ(vm_insert_page(vma, vma_start(vma), vmalloc_to_page(buf)), 0);
	auto* view = static_cast<volatile uint8_t*>(sim::vma_address(vma));

	buf[1] = 0x11;
	EXPECT_EQ(view[1], 0x11);
	view[2] = 0x22;
	EXPECT_EQ(buf[2], 0) << "the store stays in the mapping's copy";
	buf[3] = 0x33;
	EXPECT_EQ(view[3], 0) << "and the copy no longer follows the page";

	sim::unmap(vma);
	vfree(buf);
}

// remap_vmalloc_range maps a vmalloc_user area, and only one, into the
// whole vma: an area of another allocator, or one shorter than the vma
// from the page offset on, is refused. So it cannot map one area twice.
TEST(SimMemory, RemapVmallocRangeMapsOneUserAreaOverTheWholeVma)
{
	sim::boot();
	constexpr size_t kPages = 3;
	enum From { user, plain, mayfail };
	const struct {
		const char* name;
		From from;
		size_t vma_pages;
		unsigned long pgoff;
		int result;
	} cases[] = {
		{"the whole area", user, kPages, 0, 0},
		{"its last two pages", user, 2, 1, 0},
		{"one page", user, 1, 2, 0},
		{"the area twice", user, 2 * kPages, 0, -EINVAL},
		{"past its end", user, 2, 2, -EINVAL},
		{"a vmalloc area", plain, kPages, 0, -EINVAL},
		{"a mayfail area", mayfail, kPages, 0, -EINVAL},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		void* area = c.from == user    ? vmalloc_user(kPages * PAGE_SIZE)
			     : c.from == plain ? vmalloc(kPages * PAGE_SIZE)
					       : vmalloc_user_mayfail(kPages * PAGE_SIZE);
		ASSERT_NE(area, nullptr);
		auto* bytes = static_cast<uint8_t*>(area);
		for (size_t i = 0; i < kPages * PAGE_SIZE; ++i)
			bytes[i] = uint8_t(i / PAGE_SIZE + 1);
		vm_area_struct* vma = sim::new_vma(c.vma_pages * PAGE_SIZE, true, 0);
		EXPECT_EQ(remap_vmalloc_range(vma, area, c.pgoff), c.result);
		if (c.result == 0) {
			auto* view = static_cast<uint8_t*>(sim::vma_address(vma));
			EXPECT_EQ(memcmp(view, bytes + c.pgoff * PAGE_SIZE, c.vma_pages * PAGE_SIZE), 0);
			view[c.vma_pages * PAGE_SIZE - 1] = 0xee;
			EXPECT_EQ(bytes[(c.pgoff + c.vma_pages) * PAGE_SIZE - 1], 0xee) << "the mapping is shared";
		}
		sim::unmap(vma);
		vfree(area);
	}
}

// The vmalloc family: every area starts zeroed, also after an earlier one
// was dirtied and freed, and a failure is reported as the kernel's
// warn_alloc reports it (a warning and a call trace), except by the
// allocator meant to fail quietly.
TEST(SimMemory, VmallocAreasStartZeroedAndOnlyTheMayfailOneFailsQuietly)
{
	sim::boot();
	const struct {
		const char* name;
		void* (*alloc)(unsigned long);
		bool warns;
	} kinds[] = {
		{"vmalloc", vmalloc, true},
		{"vmalloc_user", vmalloc_user, true},
		{"vmalloc_user_mayfail", vmalloc_user_mayfail, false},
	};
	constexpr size_t kLen = 4 * PAGE_SIZE;
	for (const auto& k : kinds) {
		SCOPED_TRACE(k.name);
		auto* dirty = static_cast<uint8_t*>(k.alloc(kLen));
		ASSERT_NE(dirty, nullptr);
		memset(dirty, 0x5a, kLen);
		vfree(dirty);
		auto* fresh = static_cast<uint8_t*>(k.alloc(kLen));
		ASSERT_NE(fresh, nullptr);
		EXPECT_EQ(std::count(fresh, fresh + kLen, 0), std::ptrdiff_t(kLen));
		vfree(fresh);

		sim::clear_log();
		sim::fail_allocation(sim::Alloc::vmalloc, 1);
		EXPECT_EQ(k.alloc(kLen), nullptr);
		EXPECT_EQ(sim::log_matching("vmalloc error: size 16384, failed to allocate pages").size(),
			  k.warns ? 1u : 0u);
		EXPECT_EQ(sim::log_matching("Call trace:").size(), k.warns ? 1u : 0u);
	}
}

// Per-CPU areas as the kernel lays them out: every CPU's copy starts on a
// cache line of its own (or on the requested alignment, when that is
// larger), no two copies share a line, and every copy starts zeroed.
// Requests the kernel refuses are refused.
TEST(SimMemory, PerCpuCopiesNeverShareACacheLine)
{
	constexpr unsigned kCpus = 8;
	constexpr uintptr_t kLine = 64;
	sim::boot({kCpus, kCpus});
	const struct {
		size_t size, align;
		uintptr_t starts_on; // 0: refused
	} cases[] = {
		{1, 1, kLine},        {8, 8, kLine},        {56, 8, kLine},      {64, 8, kLine},
		{65, 8, kLine},       {200, 16, kLine},     {100, 128, 128},     {3000, 4096, 4096},
		{0, 8, 0},            {64, 3, 0},           {64, 8192, 0},       {(32 << 10) + 1, 8, 0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE("size " + std::to_string(c.size) + ", align " + std::to_string(c.align));
		void* area = alloc_percpu_bytes(c.size, c.align);
		if (!c.starts_on) {
			EXPECT_EQ(area, nullptr);
			continue;
		}
		ASSERT_NE(area, nullptr);
		for (unsigned cpu = 0; cpu < kCpus; ++cpu) {
			auto* copy = static_cast<uint8_t*>(per_cpu_ptr_bytes(area, cpu));
			auto at = reinterpret_cast<uintptr_t>(copy);
			EXPECT_EQ(at % c.starts_on, 0u) << "CPU " << cpu;
			if (cpu + 1 < kCpus) {
				auto next = reinterpret_cast<uintptr_t>(per_cpu_ptr_bytes(area, cpu + 1));
				EXPECT_LT((at + c.size - 1) / kLine, next / kLine) << "CPUs " << cpu << " and " << cpu + 1;
			}
			EXPECT_EQ(std::count(copy, copy + c.size, 0), std::ptrdiff_t(c.size)) << "CPU " << cpu;
			memset(copy, 0xff, c.size);
		}
		free_percpu(area);
	}
	EXPECT_EQ(sim::memory_stats().percpu_areas, 0u);
}

// One kind of request: make one, and free everything made.
struct Requests {
	const char* name;
	sim::Alloc kind;
	std::function<bool()> make;
	std::function<void()> free_all;
};

class SimAllocationFailure : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot();
		cls = class_create("simfail-devices");
		ASSERT_EQ(alloc_chrdev_region(&region, 0, 8, "simfail"), 0);
	}
	void TearDown() override
	{
		vfree(view_area);
		class_destroy(cls);
		unregister_chrdev_region(region, 8);
	}

	std::vector<Requests> kinds()
	{
		return {
			{"vmalloc", sim::Alloc::vmalloc, [this] { return keep(vmalloc(100), vfree); }, [this] { release(); }},
			{"pages", sim::Alloc::pages,
			 [this] {
				 unsigned long a = __get_free_pages(GFP_USER, 0);
				 return keep(reinterpret_cast<void*>(a), [](const void* p) {
					 free_pages(reinterpret_cast<unsigned long>(p), 0);
				 });
			 },
			 [this] { release(); }},
			{"kmalloc", sim::Alloc::kmalloc, [this] { return keep(kmalloc(24, GFP_KERNEL), kfree); },
			 [this] { release(); }},
			{"percpu", sim::Alloc::percpu,
			 [this] {
				 return keep(alloc_percpu_bytes(64, 8), [](const void* p) { free_percpu(const_cast<void*>(p)); });
			 },
			 [this] { release(); }},
			{"chrdev_region", sim::Alloc::chrdev_region,
			 [this] {
				 devnum_t dev;
				 if (alloc_chrdev_region(&dev, 0, 1, "simfail-extra") != 0)
					 return false;
				 regions.push_back(dev);
				 return true;
			 },
			 [this] {
				 for (devnum_t dev : regions)
					 unregister_chrdev_region(dev, 1);
				 regions.clear();
			 }},
			{"device_class", sim::Alloc::device_class,
			 [this] {
				 class_* c = class_create(("simfail-class" + std::to_string(classes.size())).c_str());
				 if (c)
					 classes.push_back(c);
				 return c != nullptr;
			 },
			 [this] {
				 for (class_* c : classes)
					 class_destroy(c);
				 classes.clear();
			 }},
			{"cdev", sim::Alloc::cdev,
			 [this] {
				 cdev* c = cdev_alloc_init();
				 cdevs.push_back(c);
				 return cdev_add(c, MKDEV(MAJOR(region), unsigned(cdevs.size())), 1) == 0;
			 },
			 [this] {
				 for (cdev* c : cdevs)
					 cdev_del(c);
				 cdevs.clear();
			 }},
			{"vmap", sim::Alloc::vmap,
			 [this] {
				 if (!view_area)
					 view_area = vmalloc_user_mayfail(PAGE_SIZE);
				 return keep(vmap_twice(view_area, PAGE_SIZE), vunmap);
			 },
			 [this] { release(); }},
			{"device", sim::Alloc::device,
			 [this] {
				 devnum_t devt = MKDEV(MAJOR(region), unsigned(devs.size()));
				 std::string name = "simfail" + std::to_string(devs.size());
				 if (!device_create_named(cls, devt, name.c_str()))
					 return false;
				 devs.push_back(devt);
				 return true;
			 },
			 [this] {
				 for (devnum_t devt : devs)
					 device_destroy(cls, devt);
				 devs.clear();
			 }},
		};
	}

	bool keep(void* p, void (*free_fn)(const void*))
	{
		if (p)
			kept.push_back({p, free_fn});
		return p != nullptr;
	}
	void release()
	{
		for (auto& [p, free_fn] : kept)
			free_fn(p);
		kept.clear();
	}

	class_* cls = nullptr;
	void* view_area = nullptr; // the pages of the vmap views
	devnum_t region = 0;
	std::vector<std::pair<void*, void (*)(const void*)>> kept;
	std::vector<devnum_t> regions;
	std::vector<class_*> classes;
	std::vector<cdev*> cdevs;
	std::vector<devnum_t> devs;
};

TEST_F(SimAllocationFailure, HitsExactlyTheNthRequestOfItsKind)
{
	for (const Requests& r : kinds()) {
		for (int nth : {1, 3}) {
			sim::fail_allocation(r.kind, nth);
			// Requests of every other kind are not counted and succeed.
			void* other = r.kind == sim::Alloc::kmalloc ? vmalloc(8) : kmalloc(8, GFP_KERNEL);
			EXPECT_NE(other, nullptr) << r.name;
			r.kind == sim::Alloc::kmalloc ? vfree(other) : kfree(other);

			std::vector<bool> made;
			for (int i = 0; i < 5; ++i)
				made.push_back(r.make());
			std::vector<bool> expected(5, true);
			expected[size_t(nth - 1)] = false;
			EXPECT_EQ(made, expected) << r.name << ", failing request " << nth;
			r.free_all();
		}
	}
}

TEST_F(SimAllocationFailure, ClearingDisarmsPendingFailures)
{
	sim::fail_allocation(sim::Alloc::vmalloc, 1);
	sim::clear_allocation_failures();
	void* p = vmalloc(8);
	EXPECT_NE(p, nullptr);
	vfree(p);
}

struct UserStoreCase {
	const char* name;
	std::function<u64(GuardedPage&)> address;
	int result;
};

TEST(SimUserMemory, PutUserStoresOrFaults)
{
	const UserStoreCase cases[] = {
		{"a mapped page", [](GuardedPage& g) { return u64(uintptr_t(g.start() + 8)); }, 0},
		{"a PROT_NONE page", [](GuardedPage& g) { return u64(uintptr_t(g.unreadable())); }, -EFAULT},
		{"across into a PROT_NONE page", [](GuardedPage& g) { return u64(uintptr_t(g.unreadable() - 4)); }, -EFAULT},
		{"a kernel address", [](GuardedPage&) { return u64(0xffff800000001000ull); }, -EFAULT},
	};
	for (const auto& c : cases) {
		GuardedPage page;
		u64 dst = c.address(page);
		EXPECT_EQ(put_user_u64(0x1122334455667788ull, dst), c.result) << c.name;
		if (c.result == 0) {
			u64 stored;
			memcpy(&stored, reinterpret_cast<void*>(uintptr_t(dst)), sizeof(stored));
			EXPECT_EQ(stored, 0x1122334455667788ull) << c.name;
		}
	}
}

TEST(SimUserMemory, AnInterruptRunsOnceInsideTheNextUserCopy)
{
	sim::boot();
	const char src[] = "payload";
	char dst[sizeof(src)] = {};
	int runs = 0;
	std::thread::id ran_on;
	sim::interrupt_next_user_copy([&] {
		++runs;
		ran_on = std::this_thread::get_id();
	});
	EXPECT_EQ(runs, 0);

	std::thread copier([&] {
		pagefault_disable();
		EXPECT_EQ(__arch_copy_from_user(dst, u64(uintptr_t(src)), sizeof(src)), 0u);
		EXPECT_EQ(__arch_copy_from_user(dst, u64(uintptr_t(src)), sizeof(src)), 0u);
		pagefault_enable();
		EXPECT_EQ(ran_on, std::this_thread::get_id());
	});
	copier.join();
	EXPECT_EQ(runs, 1);
	EXPECT_STREQ(dst, "payload");
}

} // namespace
