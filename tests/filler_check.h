// The one way a filler test records a call: a row is the call (the event,
// its arguments, which point at user memory the test owns, and the model's
// kernel facts it meets) and what the consumer must read of it (every
// parameter, or the drop that counts it). The checker records the call
// through the engine into a consumer made by the module's own code, reads it
// back through the consumer's view of the ring, compares the parameters one
// by one with messages that name the one that differs, checks the engine's
// answer and the ring's drop counters, and checks that the call left no
// reference held (sim::references_held).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture/engine.h"
#include "encoding/filler.h"
#include "consumer_fixture.h"
#include "event_bytes.h"
#include "platform/sim/sim.h"
#include "schema/syscall_table.h"
#include "tools/sim/schema_json.h"

namespace ovrix_test {

// What becomes of a call's event: recorded, or dropped and counted as too
// large to record (buffer) or as a user fault.
enum class Drop { none, buffer, fault };

// One call and what it must leave.
struct Call {
	const char* what;
	u32 event;            // an enter event (even) or an exit event
	std::array<uint64_t, 6> args; // the registers' arguments
	int64_t ret;          // an exit's return value
	std::vector<Blob> params; // every parameter the event carries, in order
	Drop drop = Drop::none;
	// Kernel facts of the model set just before the call, if any.
	std::function<void()> facts = nullptr;
	int32_t nr = 0; // the system call's number in the registers
	// A tracepoint's event: its probe record and tracepoint id, in place of
	// the system call's registers, and the routing flags the probe passes.
	const probe_record* record = nullptr;
	unsigned tracepoint = 0;
	u32 flags = UF_USED;
};

// The bytes of a parameter as a message shows them: hex, and a fixed-width
// integer's value.
inline std::string param_text(const Blob& b)
{
	// A stream, not string concatenation: g++ 12 at -O3 takes `"x" +
	// std::string` for an overlapping copy (-Wrestrict).
	std::ostringstream out;
	if (b.empty())
		out << "(empty)";
	char hex[4];
	for (size_t i = 0; i < b.size() && i < 64; ++i) {
		std::snprintf(hex, sizeof(hex), "%02x", b[i]);
		out << (i ? " " : "") << hex;
	}
	if (b.size() > 64)
		out << " ... (" << b.size() << " bytes)";
	if (b.size() == 1 || b.size() == 2 || b.size() == 4 || b.size() == 8) {
		uint64_t v = 0;
		std::memcpy(&v, b.data(), b.size());
		const unsigned shift = unsigned(64 - 8 * b.size());
		const int64_t s = int64_t(v << shift) >> shift;
		out << " = " << v;
		if (s < 0)
			out << " (" << s << ")";
	}
	return out.str();
}

// Compares an event's parameters with `want`: their number, then each one,
// named by the schema with its type.
inline void expect_params(const ReadEvent& e, const std::vector<Blob>& want)
{
	const ppm_event_row& row = g_event_info[e.type];
	const char* dir = e.type % 2 == 0 ? " enter" : " exit";
	EXPECT_EQ(e.params.size(), want.size()) << row.name << dir << " carries " << e.params.size() << " parameters";
	for (size_t i = 0; i < e.params.size() && i < want.size(); ++i) {
		if (e.params[i] == want[i])
			continue;
		const ppm_param_info& p = row.params[i];
		ADD_FAILURE() << "parameter " << i << " `" << p.name << "` (" << ovrix::tools::param_type_text(p.type)
			      << ") of " << row.name << dir << "\n    read: " << param_text(e.params[i])
			      << "\nexpected: " << param_text(want[i]);
	}
}

inline std::string references_text(const sim::held_references& r)
{
	std::ostringstream out;
	out << "files " << r.files << ", sockets " << r.sockets << ", tasks " << r.tasks;
	return out.str();
}

// A filler (or an encoder under one) called on its own, outside the engine,
// with `room` bytes for its parameters' data: for the tests of what a
// filler does when the room runs out.
struct FillerRoom {
	FillerRoom(u32 type, u32 room, const uint64_t (&args)[6], int64_t ret)
	    : frame(EVENT_HEADER_SIZE + 2 * g_event_info[type].nparams + room, 0xa5),
	      regs(sim::syscall_exit_regs(0, args, ret))
	{
		ctx.buffer = frame.data() + EVENT_HEADER_SIZE;
		ctx.event_type = type;
		ctx.nargs = g_event_info[type].nparams;
		ctx.data_offset = 2 * ctx.nargs;
		ctx.data_room = room;
		ctx.regs = &regs;
		ctx.fd = -1;
		std::memcpy(ctx.args, args, sizeof(ctx.args));
	}
	FillerRoom(const FillerRoom&) = delete;
	FillerRoom& operator=(const FillerRoom&) = delete;

	u32 data_written() const { return ctx.data_offset - 2 * ctx.nargs; }
	// The bytes of parameter `i`, once pushed.
	Blob param(u32 i) const
	{
		u32 at = 2 * ctx.nargs;
		uint16_t len = 0;
		for (u32 k = 0; k <= i; ++k) {
			std::memcpy(&len, ctx.buffer + 2 * k, 2);
			if (k < i)
				at += len;
		}
		return Blob(ctx.buffer + at, ctx.buffer + at + len);
	}

	std::vector<uint8_t> frame;
	pt_regs regs;
	filler_context ctx{};
};

// The checker, for a fixture to derive from. start_recording makes the
// consumer (after the fixture booted the model); every call then runs on
// CPU 0 as the current task.
class FillerCheck {
public:
	virtual ~FillerCheck() = default;

protected:
	void start_recording(uint32_t ring_bytes = 16384)
	{
		tc = std::make_unique<TestConsumer>(ring_bytes);
		tc->enable_all_syscalls();
		tc->enable_all_tps();
	}

	// Records the call and checks what the consumer reads of it.
	void check(const Call& call)
	{
		SCOPED_TRACE(call.what);
		ASSERT_TRUE(tc) << "start_recording first";
		if (call.facts)
			call.facts();
		const ring_info before = tc->info(0);
		const sim::held_references held = sim::references_held();
		const bool enter = call.event % 2 == 0;
		uint64_t args[6];
		std::copy(call.args.begin(), call.args.end(), args);
		const pt_regs regs = enter ? sim::syscall_regs(call.nr, args) : sim::syscall_exit_regs(call.nr, args, call.ret);
		probe_record rec = call.record ? *call.record : syscall_record(regs);
		const unsigned tracepoint = call.record ? call.tracepoint : unsigned(enter ? SYS_ENTER : SYS_EXIT);
		const u64 at = ++ts;
		const int committed = record_event_consumer(tc->c, call.event, call.flags, at, &rec, tracepoint);
		const std::vector<ReadEvent> events = tc->read(0);
		const ring_info& after = tc->info(0);
		EXPECT_EQ(sim::references_held(), held)
			<< "references left held: " << references_text(sim::references_held()) << " after the call, "
			<< references_text(held) << " before";
		expect_objects_unheld();
		const u64 buffer_drops = after.drops_buffer - before.drops_buffer;
		const u64 fault_drops = after.drops_page_fault - before.drops_page_fault;
		if (call.drop != Drop::none) {
			EXPECT_EQ(committed, 0) << "the engine committed an event it should have dropped";
			EXPECT_TRUE(events.empty()) << events.size() << " events read";
			EXPECT_EQ(buffer_drops, call.drop == Drop::buffer ? 1u : 0u) << "drops_buffer";
			EXPECT_EQ(fault_drops, call.drop == Drop::fault ? 1u : 0u) << "drops_page_fault";
			return;
		}
		EXPECT_EQ(committed, 1) << "the engine did not commit the event";
		EXPECT_EQ(buffer_drops + fault_drops, 0u) << "drops: buffer " << buffer_drops << ", fault " << fault_drops;
		ASSERT_EQ(events.size(), 1u) << "events read";
		const ReadEvent& e = events[0];
		ASSERT_EQ(e.type, call.event) << "read " << g_event_info[e.type].name << ", expected "
					      << g_event_info[call.event].name;
		EXPECT_EQ(e.ts, at);
		EXPECT_EQ(e.tid, get_current()->pid);
		expect_params(e, call.params);
	}

	// Checks the objects a fixture keeps, one by one, after every call (the
	// counts above are sums: they miss a reference dropped on the wrong one).
	virtual void expect_objects_unheld() {}

	template <size_t N>
	void check(const Call (&calls)[N])
	{
		for (const Call& c : calls)
			check(c);
	}

	void check(const std::vector<Call>& calls)
	{
		for (const Call& c : calls)
			check(c);
	}

	std::unique_ptr<TestConsumer> tc;
	u64 ts = 0;
};

} // namespace ovrix_test
