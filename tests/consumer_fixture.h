// A consumer built the way the device layer builds one (a ring for every
// CPU online at creation, default settings), entered into the registry so
// that probes offer it their events, with a reader per ring that reads
// through the consumer's view of the ring (ring_info page and the data
// buffer mapped twice).
#pragma once

#include <memory>
#include <vector>

#include "capture/registry.h"
#include "ring_fixture.h"

class TestConsumer {
public:
	explicit TestConsumer(uint32_t ring_bytes = 16384, task_struct* owner = nullptr) : D(ring_bytes)
	{
		c = static_cast<consumer*>(vmalloc(sizeof(consumer)));
		memset(c, 0, sizeof(*c));
		c->owner = owner ? owner : get_current();
		c->missing_ring_cpu = -1;
		c->buffer_bytes_dim = D;
		c->rings = static_cast<cpu_ring*>(alloc_percpu_bytes(sizeof(cpu_ring), 8));
		for (unsigned cpu = 0; cpu < nr_cpu_ids(); ++cpu) {
			views.emplace_back();
			if (!cpu_online(cpu))
				continue;
			cpu_ring* ring = consumer_ring(c, cpu);
			ring->str_storage = reinterpret_cast<char*>(__get_free_pages(GFP_USER, 0));
			EXPECT_TRUE(alloc_ring_data(ring, D));
			ring->info = static_cast<ring_info*>(vmalloc(sizeof(ring_info)));
			reset_ring_buffer(ring);
			atomic_set(&ring->writer_count, 0);
			ring->ring_ready = true;
			views.back() = std::make_unique<View>(ring, D);
		}
		reset_consumer_settings(c);
		for (unsigned cpu = 0; cpu < nr_cpu_ids(); ++cpu)
			if (ring(cpu)->info)
				ring(cpu)->open = true;
	}

	~TestConsumer()
	{
		if (registered)
			unregister();
		views.clear();
		for (unsigned cpu = 0; cpu < nr_cpu_ids(); ++cpu) {
			cpu_ring* r = consumer_ring(c, cpu);
			vfree(r->info);
			free_ring_data(r);
			if (r->str_storage)
				free_pages(reinterpret_cast<unsigned long>(r->str_storage), 0);
		}
		free_percpu(c->rings);
		vfree(c);
	}

	void register_()
	{
		registry_add(c);
		registered = true;
	}
	void unregister()
	{
		// Removal comes first, then the grace period lets probes that already found `c` finish;
		// only after that may the destructor free the rings.
		registry_remove(c);
		synchronize_rcu();
		registered = false;
	}

	// One bit per call in 64-bit words: call 174 is bit 46 of word 2.
	void enable_syscall(unsigned nr) { c->syscall_set[nr / 64] |= 1ull << (nr % 64); }
	void enable_all_syscalls()
	{
		for (auto& w : c->syscall_set)
			w = ~0ull;
	}
	void enable_tp(unsigned id) { c->tp_set |= 1u << id; }
	void enable_all_tps() { c->tp_set = 0x1ff; }

	cpu_ring* ring(unsigned cpu) { return consumer_ring(c, cpu); }
	const ring_info& info(unsigned cpu) { return *ring(cpu)->info; }

	// The CPU must have been online at construction, since the others have no view to read
	// through.
	std::vector<ReadEvent> read(unsigned cpu)
	{
		auto& v = *views.at(cpu);
		ovrix::RingReader reader(v.user_info, v.user_data, D);
		std::vector<ReadEvent> out = read_events(reader);
		EXPECT_FALSE(reader.malformed());
		return out;
	}

	uint32_t D;
	consumer* c = nullptr;
	bool registered = false;

private:
	struct View {
		View(cpu_ring* ring, uint32_t D)
		{
			info_vma = sim::new_vma(PAGE_SIZE, true, 0);
			vm_insert_page(info_vma, vma_start(info_vma), vmalloc_to_page(ring->info));
			data_vma = sim::new_vma(2 * size_t(D), false, 0);
			for (uint32_t off = 0; off < D; off += PAGE_SIZE) {
				page* pg = vmalloc_to_page(static_cast<u8*>(ring->buffer_area) + off);
				vm_insert_page(data_vma, vma_start(data_vma) + off, pg);
				vm_insert_page(data_vma, vma_start(data_vma) + D + off, pg);
			}
			user_info = static_cast<ring_info*>(sim::vma_address(info_vma));
			user_data = static_cast<const uint8_t*>(sim::vma_address(data_vma));
		}
		~View()
		{
			sim::unmap(info_vma);
			sim::unmap(data_vma);
		}
		vm_area_struct* info_vma;
		vm_area_struct* data_vma;
		ring_info* user_info;
		const uint8_t* user_data;
	};
	std::vector<std::unique_ptr<View>> views;
};

// A probe record for a system call with these registers.
inline probe_record syscall_record(const pt_regs& regs)
{
	probe_record rec{};
	rec.kind = KIND_SYSCALL;
	rec.syscall.regs = &regs;
	rec.syscall.syscall_id = regs.syscallno;
	return rec;
}
