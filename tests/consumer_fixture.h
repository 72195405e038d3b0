// A consumer made by the module's own creation code (a ring for every CPU
// online at creation, the module's ids and default settings, every ring
// open), entered into the registry by register_ so that probes offer it
// their events, with a reader per ring that reads through the consumer's
// view of the ring (ring_info page and the data buffer mapped twice). Its
// end goes through the module's freeing code. The registry's functions want
// g_consumer_mutex, which the module's load initialises; a test need not
// load the module, and its thread is the only one that changes the registry,
// so the fixture does not take it.
#pragma once

#include <cstdlib>
#include <memory>
#include <vector>

#include "capture/registry.h"
#include "control/devices.h"
#include "ring_fixture.h"

class TestConsumer {
public:
	explicit TestConsumer(uint32_t ring_bytes = 16384, task_struct* owner = nullptr) : D(ring_bytes)
	{
		c = create_consumer(owner ? owner : get_current(), lowest_free_consumer_id(), D);
		if (!c) {
			ADD_FAILURE() << "create_consumer failed for rings of " << D << " bytes";
			std::abort();
		}
		reset_consumer_settings(c);
		for (unsigned cpu = 0; cpu < nr_cpu_ids(); ++cpu) {
			views.emplace_back();
			cpu_ring* r = ring(cpu);
			if (!r->ring_ready)
				continue;
			views.back() = std::make_unique<View>(r, D);
			r->open = true;
		}
	}

	~TestConsumer()
	{
		views.clear();
		for (unsigned cpu = 0; cpu < nr_cpu_ids(); ++cpu)
			ring(cpu)->open = false;
		check_remove_consumer(c, registered);
	}

	// Enters the registry as the first open of a device does, with the
	// lowest id no registered consumer has.
	void register_()
	{
		c->id = lowest_free_consumer_id();
		registry_add(c);
		registered = true;
	}
	void unregister()
	{
		registry_remove(c);
		synchronize_rcu();
		registered = false;
	}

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
