// The C interface (include/ovrix/consumer.h) over Capture and
// CaptureFileReader: no C++ type and no exception crosses it. Every entry
// point runs its body through `guarded`, which turns an exception
// (std::bad_alloc included) into a negative errno and a message.
#include "ovrix/consumer.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "consumer/c_api_internal.h"
#include "consumer/capture.h"
#include "consumer/category_names.h"
#include "consumer/capture_file.h"
#include "consumer/decode.h"
#include "consumer/format.h"
#include "consumer/linux_device.h"
#include "consumer/syscall_names.h"

// ovrix_read_batch casts the capture's EventRef array to ovrix_event without copying, so the size
// and these offsets must agree; a field moved in only one of the two structs stops the build here.
static_assert(sizeof(ovrix_event) == sizeof(ovrix::EventRef), "an EventRef is handed out as an ovrix_event");
static_assert(offsetof(ovrix_event, bytes) == offsetof(ovrix::EventRef, data));
static_assert(offsetof(ovrix_event, ts) == offsetof(ovrix::EventRef, ts));
static_assert(offsetof(ovrix_event, tid) == offsetof(ovrix::EventRef, tid));
static_assert(offsetof(ovrix_event, len) == offsetof(ovrix::EventRef, len));
static_assert(offsetof(ovrix_event, nparams) == offsetof(ovrix::EventRef, nparams));
static_assert(offsetof(ovrix_event, type) == offsetof(ovrix::EventRef, type));
static_assert(offsetof(ovrix_event, cpu) == offsetof(ovrix::EventRef, cpu));

// The state behind the C handle. Either `capture` or `file` is set, and the entry points branch on
// `capture`. The strings and batches handed to the caller live in here, so they last until a later
// call rewrites them or the handle is closed.
struct ovrix_capture {
	// Devices: the device and the capture on it; a file: its reader.
	std::unique_ptr<ovrix::Device> own_device;
	// Declared after own_device so that it is destroyed first: the Capture keeps a reference to
	// its device.
	std::unique_ptr<ovrix::Capture> capture;
	std::unique_ptr<ovrix::CaptureFileReader> file;
	ovrix::machine events_machine = ovrix::machine::aarch64; // whose numbers the events carry
	// A file's batch: the events' records and their bytes, copied out of
	// the reader, which keeps an event only until it reads the next.
	std::vector<ovrix_event> file_batch;
	// The frames of the batch back to back; the records in file_batch point into it.
	std::vector<uint8_t> file_batch_bytes;
	// Sized by the file's CPU count; an event whose CPU lies beyond it is still handed out, but
	// not counted.
	std::vector<uint64_t> file_events_read; // by CPU
	size_t faults_returned = 0;  // of the reader's faults, returned by ovrix_read_batch
	bool fault_waiting = false;  // one to return before the next events
	std::string error;
	std::string param_text;   // the text of the last decoded parameter
	std::string status_error; // the error of the last ring status
};

namespace {

// A failed open leaves no capture to hold its message, so each thread keeps its own: ask for it on
// the thread whose open failed.
thread_local std::string t_open_error;

int open_failed(int err, std::string why)
{
	t_open_error = std::move(why);
	return err;
}

// Runs `body`; an exception becomes -ENOMEM or -EIO with its message, kept
// in the capture's error (or the open error without a capture).
template <typename Body>
auto guarded(ovrix_capture* c, Body body) -> decltype(body())
{
	// Stays -EIO for every exception but std::bad_alloc.
	int err = -EIO;
	const char* what = "an unexpected failure";
	try {
		return body();
	} catch (const std::bad_alloc&) {
		err = -ENOMEM;
		what = "out of memory";
	} catch (const std::exception& e) {
		what = e.what();
	} catch (...) {
	}
	// Building the message allocates and may throw again; that second exception must not cross the
	// C interface either.
	try {
		std::string text = std::string(what) + ": " + ovrix::error_text(err);
		if (c)
			c->error = std::move(text);
		else
			t_open_error = std::move(text);
	} catch (...) {
		// No memory for the message either: the errno says it.
	}
	// The cast lets one template serve bodies that return int and bodies that return long.
	return decltype(body())(err);
}

// The gate of the calls that need a device: 0 if `c` has a Capture, -EINVAL for a null handle,
// -EOPNOTSUPP with a message for a file. Past it, c->capture can be used without another test.
int settings(ovrix_capture* c)
{
	if (!c)
		return -EINVAL;
	if (!c->capture) {
		c->error = "a capture file has no settings";
		return -EOPNOTSUPP;
	}
	return 0;
}

// Passes `err` through and words a negative one as "what: reason". A success leaves the older
// message in place.
int command_result(ovrix_capture* c, int err, const char* what)
{
	if (err < 0)
		c->error = std::string(what) + ": " + ovrix::error_text(err);
	return err;
}

// std::visit needs a match for each alternative of Value, so a new alternative that fits none of
// these stops the build until it gets a kind.
uint32_t kind_of(const ovrix::Value& v)
{
	struct {
		uint32_t operator()(std::monostate) const { return OVRIX_VALUE_EMPTY; }
		uint32_t operator()(int64_t) const { return OVRIX_VALUE_INT; }
		uint32_t operator()(uint64_t) const { return OVRIX_VALUE_UINT; }
		uint32_t operator()(const ovrix::Text&) const { return OVRIX_VALUE_TEXT; }
		uint32_t operator()(const ovrix::Bytes&) const { return OVRIX_VALUE_BYTES; }
		uint32_t operator()(const ovrix::SockAddr&) const { return OVRIX_VALUE_SOCKADDR; }
		uint32_t operator()(const ovrix::SockTuple&) const { return OVRIX_VALUE_SOCKTUPLE; }
		uint32_t operator()(const ovrix::FdList&) const { return OVRIX_VALUE_FDLIST; }
		uint32_t operator()(const ovrix::Invalid&) const { return OVRIX_VALUE_INVALID; }
	} visit;
	return std::visit(visit, v);
}

} // namespace

namespace {

// Wants an exact match of the code. An unknown code gives "", not null, so a C caller can print
// the result untested.
const char* code_name_of(std::span<const ovrix::code_name> names, uint32_t code)
{
	for (const ovrix::code_name& n : names)
		if (n.code == code)
			return n.name;
	return "";
}

} // namespace

// Has no guard of its own; ovrix_open_devices supplies one around it. `*out` is nulled before the
// open is tried and set only once nothing more can fail, so a failed open leaves null there.
int ovrix_capture_from_device(ovrix_capture** out, ovrix::Device& device, const unsigned* cpus, size_t ncpus)
{
	if (!out)
		return open_failed(-EINVAL, "no place for the capture");
	*out = nullptr;
	ovrix::CaptureOptions options;
	// A null `cpus` leaves the list empty, which Capture::open takes as every CPU online now.
	if (cpus)
		options.cpus.assign(cpus, cpus + ncpus);
	auto capture = ovrix::Capture::open(device, options);
	if (!capture)
		return open_failed(capture.error(), "opening the devices: " + ovrix::error_text(capture.error()));
	auto c = std::make_unique<ovrix_capture>();
	c->capture = std::move(*capture);
	c->events_machine = device.events_machine();
	*out = c.release();
	t_open_error.clear();
	return 0;
}

namespace {

// A file's next batch: its events copied out of the reader (a batch stays
// valid until the next), ended before a fault, which the next call returns
// once: -EBADMSG for corruption, -EIO for a file that ends early.
long read_file_batch(ovrix_capture* c, const ovrix_event** events, size_t max)
{
	ovrix::CaptureFileReader& r = *c->file;
	auto fault_result = [&]() -> long {
		// Past the faults the reader keeps, the last kept one speaks for them.
		const ovrix::CaptureFault& f = r.faults()[std::min(c->faults_returned, r.faults().size() - 1)];
		// Counts on past the kept faults, because it is compared with faults_seen(), not with the
		// length of the list.
		++c->faults_returned;
		c->fault_waiting = false;
		c->error = f.text;
		return f.kind == ovrix::CaptureFault::corrupt ? -EBADMSG : -EIO;
	};
	// The previous call ended its batch at this fault; it is returned before anything more is
	// read.
	if (c->fault_waiting)
		return fault_result();
	// From here the previous batch is gone. A call that only returns a waiting fault leaves it
	// intact.
	c->file_batch.clear();
	c->file_batch_bytes.clear();
	// Offsets, not pointers: file_batch_bytes may move as it grows, so the addresses are filled in
	// after the loop.
	std::vector<size_t> at;
	ovrix::FileEvent ev;
	while (c->file_batch.size() < max) {
		if (!r.next(&ev)) {
			// One fault per false; one past the last returned is new.
			if (r.faults_seen() > c->faults_returned)
				c->fault_waiting = true;
			// A false without a new fault and before the end only means no event this time, so the
			// reader is asked again.
			if (!r.done() && !c->fault_waiting)
				continue;
			break;
		}
		ovrix_event e{};
		e.ts = ev.view.ts();
		e.tid = ev.view.tid();
		e.len = ev.view.size();
		e.nparams = ev.view.nparams();
		e.type = ev.view.type();
		e.cpu = ev.cpu;
		at.push_back(c->file_batch_bytes.size());
		c->file_batch_bytes.insert(c->file_batch_bytes.end(), ev.view.bytes(), ev.view.bytes() + ev.view.size());
		c->file_batch.push_back(e);
		if (ev.cpu < c->file_events_read.size())
			c->file_events_read[ev.cpu] += 1;
	}
	// With events in hand the fault waits for the next call; with none it is returned now, so that
	// 0 is left to mean the end of the file.
	if (c->file_batch.empty() && c->fault_waiting)
		return fault_result();
	for (size_t i = 0; i < c->file_batch.size(); ++i)
		c->file_batch[i].bytes = c->file_batch_bytes.data() + at[i];
	*events = c->file_batch.data();
	return long(c->file_batch.size());
}

} // namespace

extern "C" {

int ovrix_open_devices(ovrix_capture** out, const unsigned* cpus, size_t ncpus)
{
	return guarded(nullptr, [&]() -> int {
		auto device = std::make_unique<ovrix::LinuxDevice>();
		int err = ovrix_capture_from_device(out, *device, cpus, ncpus);
		// The Capture refers to the device object itself. Moving the unique_ptr does not move that
		// object, so the reference still holds once the handle owns it.
		if (err == 0)
			(*out)->own_device = std::move(device);
		return err;
	});
}

int ovrix_open_file(ovrix_capture** out, const char* path)
{
	return guarded(nullptr, [&]() -> int {
		if (!out || !path)
			return open_failed(-EINVAL, "no file or no place for the capture");
		*out = nullptr;
		std::string why;
		auto reader = ovrix::CaptureFileReader::open(path, &why);
		if (!reader)
			return open_failed(reader.error(), why);
		auto c = std::make_unique<ovrix_capture>();
		c->file = std::move(*reader);
		// Taken from the file, since it may have been recorded on another architecture than the
		// one reading it.
		c->events_machine = c->file->info().events_machine;
		c->file_events_read.assign(c->file->info().cpus, 0);
		*out = c.release();
		t_open_error.clear();
		return 0;
	});
}

// The pointer is into the calling thread's message and holds until that message is next replaced.
// A successful open empties it.
const char* ovrix_open_error(void) { return t_open_error.c_str(); }

// Accepts null. The capture is closed while its device still exists, and the result of that close
// is dropped. Batches, parameter texts and error strings obtained through the handle end with it.
void ovrix_close(ovrix_capture* c)
{
	if (!c)
		return;
	if (c->capture)
		c->capture->close();
	delete c;
}

// The setting calls below share this shape: settings() turns away a null handle or a file, the
// Capture runs the command, and command_result records a failure and returns the command's own
// result.
int ovrix_enable_syscall(ovrix_capture* c, unsigned nr)
{
	return guarded(c, [&]() -> int {
		if (int err = settings(c))
			return err;
		return command_result(c, c->capture->enable_syscall(nr), "enabling a system call");
	});
}

int ovrix_disable_syscall(ovrix_capture* c, unsigned nr)
{
	return guarded(c, [&]() -> int {
		if (int err = settings(c))
			return err;
		return command_result(c, c->capture->disable_syscall(nr), "disabling a system call");
	});
}

int ovrix_enable_all_syscalls(ovrix_capture* c)
{
	return guarded(c, [&]() -> int {
		if (int err = settings(c))
			return err;
		return command_result(c, c->capture->enable_all_syscalls(), "enabling every system call");
	});
}

int ovrix_enable_tracepoint(ovrix_capture* c, unsigned id)
{
	return guarded(c, [&]() -> int {
		if (int err = settings(c))
			return err;
		return command_result(c, c->capture->enable_tracepoint(id), "enabling a tracepoint");
	});
}

int ovrix_disable_tracepoint(ovrix_capture* c, unsigned id)
{
	return guarded(c, [&]() -> int {
		if (int err = settings(c))
			return err;
		return command_result(c, c->capture->disable_tracepoint(id), "disabling a tracepoint");
	});
}

int ovrix_set_snaplen(ovrix_capture* c, uint32_t bytes)
{
	return guarded(c, [&]() -> int {
		if (int err = settings(c))
			return err;
		return command_result(c, c->capture->set_snaplen(bytes), "setting the snap length");
	});
}

int ovrix_set_sampling(ovrix_capture* c, uint32_t ratio)
{
	return guarded(c, [&]() -> int {
		if (int err = settings(c))
			return err;
		// A ratio of 0 is no ratio but the request to stop sampling, which is a separate command.
		int err = ratio ? c->capture->enable_dropping_mode(ratio) : c->capture->disable_dropping_mode();
		return command_result(c, err, "setting the sampling");
	});
}

int ovrix_set_drop_failed(ovrix_capture* c, int drop)
{
	return guarded(c, [&]() -> int {
		if (int err = settings(c))
			return err;
		int err = drop ? c->capture->enable_drop_failed() : c->capture->disable_drop_failed();
		return command_result(c, err, "setting the dropping of failed calls");
	});
}

// Returns the number of events, 0 for none, or a negative errno. The events belong to the capture:
// in the rings' memory for devices, in the handle's copies for a file.
long ovrix_read_batch(ovrix_capture* c, const ovrix_event** events, size_t max)
{
	if (!c || !events)
		return -EINVAL;
	*events = nullptr;
	// Returns before any read, so the previous batch stays valid.
	if (max == 0)
		return 0;
	return guarded(c, [&]() -> long {
		if (c->capture) {
			// Ring after ring, not by timestamp. The call first gives the previous batch's space
			// back to the module, so pointers into that batch must no longer be used.
			std::span<const ovrix::EventRef> batch = c->capture->read_batch(max);
			*events = reinterpret_cast<const ovrix_event*>(batch.data());
			return long(batch.size());
		}
		return read_file_batch(c, events, max);
	});
}

// Fills `*out` for one parameter. Its `bytes` point into the event and its `text` into
// c->param_text, which the next decode overwrites: copy the text to keep two of them.
int ovrix_decode_param(ovrix_capture* c, const ovrix_event* ev, uint32_t index, ovrix_param* out)
{
	return guarded(c, [&]() -> int {
		if (!c || !ev || !out || !ev->bytes)
			return -EINVAL;
		if (index >= ev->nparams || index >= PPM_MAX_EVENT_PARAMS)
			return -ENOENT;
		// The event's frame is checked again here: a caller may hand in any
		// record, and only a sound frame is read.
		ovrix::EventView view;
		std::string why;
		if (!view.parse(ev->bytes, ev->len, &why)) {
			c->error = "the event does not parse: " + why;
			return -EINVAL;
		}
		// The count in the parsed frame decides; the one tested above came from the caller's
		// record.
		if (index >= view.nparams())
			return -ENOENT;
		std::span<const uint8_t> bytes = view.param(index);
		*out = ovrix_param{};
		// Stays -1 for a parameter the schema lacks, which returns before anything is decoded.
		out->variant = -1;
		out->bytes = bytes.data();
		out->bytes_len = uint32_t(bytes.size());
		// A type or parameter beyond this build's schema is no error: the caller still gets the
		// raw bytes, with an empty name and the kind set to invalid.
		if (view.type() >= PPM_EVENT_MAX || index >= g_event_info[view.type()].nparams) {
			out->name = "";
			out->kind = OVRIX_VALUE_INVALID;
			c->param_text = "(no such parameter in the schema)";
			out->text = c->param_text.c_str();
			return 0;
		}
		const ppm_param_info& info = g_event_info[view.type()].params[index];
		ovrix::Param p = ovrix::decode_param(info, bytes);
		out->name = info.name;
		// Where decoding found a more specific description of the value, its type replaces the one
		// the schema declares.
		out->type = p.value_info ? p.value_info->type : info.type;
		out->variant = p.variant;
		out->kind = kind_of(p.value);
		// At most one of the two numbers is set, as `kind` tells; for other kinds both stay 0.
		if (const int64_t* v = std::get_if<int64_t>(&p.value))
			out->int_value = *v;
		if (const uint64_t* v = std::get_if<uint64_t>(&p.value))
			out->uint_value = *v;
		// The ending NUL is left out of the length: the 4 bytes "abc\0" count as 3. Only one is
		// taken off, and text without one keeps its length.
		if (out->kind == OVRIX_VALUE_TEXT && out->bytes_len && out->bytes[out->bytes_len - 1] == 0)
			out->bytes_len -= 1;
		c->param_text = ovrix::param_text(p);
		out->text = c->param_text.c_str();
		return 0;
	});
}

// The bound keeps an unknown type from indexing past the table.
const char* ovrix_event_name(uint16_t type) { return type < PPM_EVENT_MAX ? g_event_info[type].name : ""; }

uint32_t ovrix_capture_machine(const ovrix_capture* c)
{
	return c ? uint32_t(c->events_machine) : 0;
}

const char* ovrix_syscall_name(uint32_t machine, uint32_t nr)
{
	std::optional<ovrix::machine> m = ovrix::machine_of_elf(machine);
	if (!m)
		return "";
	// The names are string literals: their data ends in a NUL.
	std::string_view name = ovrix::syscall_name(*m, nr);
	// An empty view may hold a null pointer, so a literal takes its place.
	return name.empty() ? "" : name.data();
}

size_t ovrix_ring_count(const ovrix_capture* c)
{
	if (!c)
		return 0;
	return c->capture ? c->capture->cpus().size() : c->file->info().cpus;
}

// `index` is a position, not a CPU number: with CPUs 2 and 5 open, index 1 reports CPU 5 in
// out->cpu. For a file the two are the same.
int ovrix_get_ring_status(ovrix_capture* c, size_t index, ovrix_ring_status* out)
{
	return guarded(c, [&]() -> int {
		if (!c || !out || index >= ovrix_ring_count(c))
			return -EINVAL;
		*out = ovrix_ring_status{};
		if (c->capture) {
			std::vector<ovrix::RingStatus> all = c->capture->status();
			if (index >= all.size())
				return -EINVAL;
			const ovrix::RingStatus& s = all[index];
			out->cpu = s.cpu;
			out->malformed = s.malformed;
			out->events_read = s.events_read;
			out->counters = s.counters;
			c->status_error = s.error;
		} else {
			out->cpu = uint32_t(index);
			out->events_read = c->file_events_read[index];
			auto it = c->file->counters().find(unsigned(index));
			if (it != c->file->counters().end()) {
				// Values are matched to fields by position, in the order of the ABI's list. The
				// shorter side ends the loop: counters the file lacks stay 0, extra ones are
				// ignored.
				auto fields = ovrix::ring_counter_fields();
				for (size_t i = 0; i < fields.size() && i < it->second.size(); ++i)
					out->counters.*(fields[i].field) = it->second[i];
			}
			// A file stops as a whole: its fault belongs to every ring.
			out->malformed = !c->file->error().empty() && c->file->error().find("no end section") != 0;
			// Handed out even when malformed is false, as for an error that begins with "no end
			// section".
			c->status_error = c->file->error();
		}
		// The next status call replaces this text, whichever ring it asks about.
		out->error = c->status_error.c_str();
		return 0;
	});
}

// Meaningful only right after a failure, since successful calls do not clear it.
const char* ovrix_error(const ovrix_capture* c) { return c ? c->error.c_str() : ""; }

const char* ovrix_strerror(int err)
{
	// One per thread, so threads do not overwrite each other's text; the pointer holds until the
	// same thread calls again.
	thread_local std::string text;
	try {
		text = ovrix::error_text(err);
	} catch (...) {
		return "ovrix_strerror: out of memory";
	}
	return text.c_str();
}

// Returns the index of the parameter, 0 or more, and decodes it into `*out`; a negative errno
// otherwise.
int ovrix_find_param(ovrix_capture* c, const ovrix_event* ev, const char* name, ovrix_param* out)
{
	if (!c || !ev || !name || !out)
		return -EINVAL;
	return guarded(c, [&]() -> int {
		for (uint32_t i = 0; i < ev->nparams && i < PPM_MAX_EVENT_PARAMS; ++i) {
			// The schema has no names from here on, so the search ends as not found.
			if (ev->type >= PPM_EVENT_MAX || i >= g_event_info[ev->type].nparams)
				break;
			if (std::strcmp(g_event_info[ev->type].params[i].name, name) != 0)
				continue;
			int err = ovrix_decode_param(c, ev, i, out);
			return err < 0 ? err : int(i);
		}
		c->error = std::string("the event has no parameter named ") + name;
		return -ENOENT;
	});
}

// Works like snprintf: it returns the whole length without the NUL, even when the text was cut.
// "hello" into 4 bytes stores "hel" and returns 5. A null `buf` with size 0 just measures.
long ovrix_param_text(ovrix_capture* c, const ovrix_event* ev, uint32_t index, char* buf, size_t size)
{
	if (!c || (!buf && size))
		return -EINVAL;
	return guarded(c, [&]() -> long {
		ovrix_param p;
		if (int err = ovrix_decode_param(c, ev, index, &p))
			return err;
		size_t len = std::strlen(p.text);
		if (size) {
			size_t n = std::min(len, size - 1);
			std::memcpy(buf, p.text, n);
			buf[n] = '\0';
		}
		return long(len);
	});
}

int ovrix_event_direction(uint16_t type)
{
	if (type >= PPM_EVENT_MAX)
		return -EINVAL;
	// Enter types are even and exit types odd: 6 is an enter, 7 an exit.
	return type % 2 ? OVRIX_DIRECTION_EXIT : OVRIX_DIRECTION_ENTER;
}

uint32_t ovrix_event_category(uint16_t type) { return type < PPM_EVENT_MAX ? g_event_info[type].category : 0; }

const char* ovrix_category_class_name(uint32_t category)
{
	// The class is a number within the masked bits and is compared whole, unlike the source below,
	// whose bits are tested one by one.
	return code_name_of(ovrix::category_class_names(), category & CAT_CLASS_MASK);
}

const char* ovrix_category_source_name(uint32_t category)
{
	// The first source bit set: an event comes from one source.
	for (const ovrix::code_name& n : ovrix::category_source_names())
		if (category & n.code)
			return n.name;
	return "";
}

} // extern "C"
