// A ring of one CPU as the module builds it, mapped the way a consumer maps
// it (ring_info page writable, data buffer twice back to back, read-only),
// plus a small event writer that drives the parameter writer the way the
// recording engine does.
#pragma once

#include <cstring>
#include <initializer_list>
#include <vector>

#include "capture/records.h"
#include "capture/ring.h"
#include "capture/ring_memory.h"
#include "consumer/ring_reader.h"
#include "encoding/ppm_events.h"
#include "port/kernel.h"
#include "platform/sim/sim.h"
#include "schema/event_row.h"

struct TestRing {
	explicit TestRing(uint32_t ring_bytes = 16384) : D(ring_bytes)
	{
		EXPECT_TRUE(alloc_ring_data(&ring, D));
		ring.info = static_cast<ring_info*>(vmalloc(sizeof(ring_info)));
		ring.str_storage = reinterpret_cast<char*>(__get_free_pages(GFP_USER, 0));
		reset_ring_buffer(&ring);
		ring.ring_ready = true;

		info_vma = sim::new_vma(PAGE_SIZE, true, 0);
		vm_insert_page(info_vma, vma_start(info_vma), vmalloc_to_page(ring.info));
		data_vma = sim::new_vma(2 * size_t(D), false, 0);
		for (uint32_t off = 0; off < D; off += PAGE_SIZE) {
			page* pg = vmalloc_to_page(static_cast<u8*>(ring.buffer_area) + off);
			vm_insert_page(data_vma, vma_start(data_vma) + off, pg);
			vm_insert_page(data_vma, vma_start(data_vma) + D + off, pg);
		}
		user_info = static_cast<ring_info*>(sim::vma_address(info_vma));
		user_data = static_cast<const uint8_t*>(sim::vma_address(data_vma));

		memset(&owner, 0, sizeof(owner));
		owner.buffer_bytes_dim = D;
		reset_consumer_settings(&owner);
	}

	~TestRing()
	{
		sim::unmap(info_vma);
		sim::unmap(data_vma);
		free_ring_data(&ring);
		vfree(ring.info);
		free_pages(reinterpret_cast<unsigned long>(ring.str_storage), 0);
	}

	ovrix::RingReader reader() { return ovrix::RingReader(user_info, user_data, D); }

	uint32_t D;
	cpu_ring ring{};
	consumer owner;
	vm_area_struct* info_vma = nullptr;
	vm_area_struct* data_vma = nullptr;
	ring_info* user_info = nullptr;
	const uint8_t* user_data = nullptr;
};

// One parameter as a filler passes it to val_to_ring; `empty` pushes an
// empty parameter instead.
struct Arg {
	u64 value = 0;
	u32 len = 0;
	bool from_user = false;
	u8 dyn_idx = 0;
	bool empty = false;
};

inline Arg num(u64 v) { return Arg{v}; }
inline Arg kstr(const char* s) { return Arg{reinterpret_cast<u64>(s)}; }
inline Arg ustr(const void* s) { return Arg{reinterpret_cast<u64>(s), 0, true}; }
inline Arg kbytes(const void* p, u32 len) { return Arg{reinterpret_cast<u64>(p), len}; }
inline Arg ubytes(const void* p, u32 len) { return Arg{reinterpret_cast<u64>(p), len, true}; }
inline Arg dyn(u8 idx, u64 v) { return Arg{v, 0, false, idx}; }
inline Arg empty_param() { return Arg{0, 0, false, 0, true}; }

struct WriteResult {
	int filler_result = FILLER_OK;
	bool committed = false;
	bool reserved = false;
	filler_context ctx{};
};

// Frames an event of `type` at the ring's head, writes the parameters in
// order, stopping at the first failure, and commits it when the writer
// succeeded for every declared parameter.
inline WriteResult write_event(TestRing& t, u16 type, const std::vector<Arg>& args, u64 ts = 1000, s64 tid = 42)
{
	WriteResult r;
	u32 nparams = g_event_info[type].nparams;
	ring_frame frame;
	if (!ring_reserve(&t.ring, t.D, nparams, &frame))
		return r;
	r.reserved = true;
	memcpy(frame.event + offsetof(event_header, ts), &ts, 8);
	memcpy(frame.event + offsetof(event_header, tid), &tid, 8);
	memcpy(frame.event + offsetof(event_header, type), &type, 2);
	memcpy(frame.event + offsetof(event_header, nparams), &nparams, 4);

	filler_context& ctx = r.ctx;
	ctx.consumer = &t.owner;
	ctx.buffer = frame.event + EVENT_HEADER_SIZE;
	ctx.event_type = type;
	ctx.nargs = nparams;
	ctx.data_offset = 2 * nparams;
	ctx.data_room = frame.room - EVENT_HEADER_SIZE - 2 * nparams;
	ctx.str_storage = t.ring.str_storage;
	ctx.syscall_id = -1;
	ctx.fd = -1;
	for (const Arg& a : args) {
		r.filler_result = a.empty ? push_empty_param(&ctx) : val_to_ring(&ctx, a.value, a.len, a.from_user, a.dyn_idx);
		if (r.filler_result != FILLER_OK)
			return r;
	}
	if (ctx.curarg != ctx.nargs)
		return r;
	ring_commit(&t.ring, t.D, frame, ctx.data_offset + EVENT_HEADER_SIZE);
	r.committed = true;
	return r;
}

// Copies of every event the consumer side reads, in order.
struct ReadEvent {
	uint16_t type;
	uint64_t ts;
	int64_t tid;
	std::vector<std::vector<uint8_t>> params;
};

// Everything the reader has, copied out.
inline std::vector<ReadEvent> read_events(ovrix::RingReader& reader)
{
	std::vector<ReadEvent> out;
	reader.drain([&](const ovrix::EventView& ev) {
		ReadEvent e{ev.type(), ev.ts(), ev.tid(), {}};
		for (uint32_t i = 0; i < ev.nparams(); ++i) {
			auto p = ev.param(i);
			e.params.emplace_back(p.begin(), p.end());
		}
		out.push_back(std::move(e));
	});
	return out;
}

inline std::vector<ReadEvent> read_all(TestRing& t)
{
	auto reader = t.reader();
	return read_events(reader);
}

template <typename T>
inline T as(const std::vector<uint8_t>& bytes)
{
	T v{};
	memcpy(&v, bytes.data(), bytes.size() < sizeof(T) ? bytes.size() : sizeof(T));
	return v;
}
