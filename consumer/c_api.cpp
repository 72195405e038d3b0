// The C interface (include/ovrix/consumer.h) over Capture and
// CaptureFileReader: no C++ type and no exception crosses it.
#include "ovrix/consumer.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "consumer/c_api_internal.h"
#include "consumer/capture.h"
#include "consumer/capture_file.h"
#include "consumer/decode.h"
#include "consumer/format.h"
#include "consumer/linux_device.h"

// ovrix_read_batch casts an array of EventRef to ovrix_event without copying, so size and every
// offset must agree; a change to one struct needs the same change in the other.
static_assert(sizeof(ovrix_event) == sizeof(ovrix::EventRef), "an EventRef is handed out as an ovrix_event");
static_assert(offsetof(ovrix_event, bytes) == offsetof(ovrix::EventRef, data));
static_assert(offsetof(ovrix_event, ts) == offsetof(ovrix::EventRef, ts));
static_assert(offsetof(ovrix_event, tid) == offsetof(ovrix::EventRef, tid));
static_assert(offsetof(ovrix_event, len) == offsetof(ovrix::EventRef, len));
static_assert(offsetof(ovrix_event, nparams) == offsetof(ovrix::EventRef, nparams));
static_assert(offsetof(ovrix_event, type) == offsetof(ovrix::EventRef, type));
static_assert(offsetof(ovrix_event, cpu) == offsetof(ovrix::EventRef, cpu));

// One open capture, with either `capture` or `file` set; the functions below branch on `capture`.
// The strings back the pointers handed to the caller, so each such pointer lasts until the next
// call that rewrites its string, or until ovrix_close.
struct ovrix_capture {
	// Devices: the device and the capture on it; a file: its reader.
	std::unique_ptr<ovrix::Device> own_device;
	// Declared after own_device so that it is destroyed before the device it was opened on.
	std::unique_ptr<ovrix::Capture> capture;
	std::unique_ptr<ovrix::CaptureFileReader> file;
	// A file's batch: the events' records (their bytes stay in the reader).
	std::vector<ovrix_event> file_batch;
	std::vector<uint64_t> file_events_read; // by CPU
	std::string error;
	std::string param_text;   // the text of the last decoded parameter
	std::string status_error; // the error of the last ring status
};

namespace {

// A failed open leaves no handle to hold its message, so the text is kept per thread.
thread_local std::string t_open_error;

int open_failed(int err, std::string why)
{
	t_open_error = std::move(why);
	return err;
}

// Must pass before c->capture is dereferenced. A null handle gives only the code, as there is
// nowhere to store a text.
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

// Success leaves an earlier error text in place, so callers must go by the return value, not by
// the text.
int command_result(ovrix_capture* c, int err, const char* what)
{
	if (err < 0)
		c->error = std::string(what) + ": " + ovrix::error_text(err);
	return err;
}

// std::visit needs a fitting overload for each alternative of Value, so a new alternative needs
// its own line here.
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

// Borrows `device`: the caller keeps it alive until ovrix_close, unless it hands it to own_device
// as ovrix_open_devices does. On failure *out is null, if there is an `out` at all.
int ovrix_capture_from_device(ovrix_capture** out, ovrix::Device& device, const unsigned* cpus, size_t ncpus)
{
	if (!out)
		return open_failed(-EINVAL, "no place for the capture");
	*out = nullptr;
	ovrix::CaptureOptions options;
	// With a null `cpus` the options keep their default choice and ncpus is ignored.
	if (cpus)
		options.cpus.assign(cpus, cpus + ncpus);
	auto capture = ovrix::Capture::open(device, options);
	if (!capture)
		return open_failed(capture.error(), "opening the devices: " + ovrix::error_text(capture.error()));
	auto c = std::make_unique<ovrix_capture>();
	c->capture = std::move(*capture);
	*out = c.release();
	t_open_error.clear();
	return 0;
}

extern "C" {

int ovrix_open_devices(ovrix_capture** out, const unsigned* cpus, size_t ncpus)
{
	auto device = std::make_unique<ovrix::LinuxDevice>();
	int err = ovrix_capture_from_device(out, *device, cpus, ncpus);
	// The handle takes the device only on success; otherwise it is freed on return. Moving the
	// pointer does not move the device, so the capture's use of it stays valid.
	if (err == 0)
		(*out)->own_device = std::move(device);
	return err;
}

int ovrix_open_file(ovrix_capture** out, const char* path)
{
	if (!out || !path)
		return open_failed(-EINVAL, "no file or no place for the capture");
	*out = nullptr;
	std::string why;
	auto reader = ovrix::CaptureFileReader::open(path, &why);
	if (!reader)
		return open_failed(reader.error(), why);
	auto c = std::make_unique<ovrix_capture>();
	c->file = std::move(*reader);
	// One count per CPU the file declares, the same number that bounds the index in
	// ovrix_get_ring_status.
	c->file_events_read.assign(c->file->info().cpus, 0);
	*out = c.release();
	t_open_error.clear();
	return 0;
}

const char* ovrix_open_error(void) { return t_open_error.c_str(); }

void ovrix_close(ovrix_capture* c)
{
	if (!c)
		return;
	// Closed explicitly while the device still exists.
	if (c->capture)
		c->capture->close();
	delete c;
}

// Like the other setters: settings() rejects a null handle or a file, then command_result records
// the text of a failure.
int ovrix_enable_syscall(ovrix_capture* c, unsigned nr)
{
	if (int err = settings(c))
		return err;
	return command_result(c, c->capture->enable_syscall(nr), "enabling a system call");
}

int ovrix_disable_syscall(ovrix_capture* c, unsigned nr)
{
	if (int err = settings(c))
		return err;
	return command_result(c, c->capture->disable_syscall(nr), "disabling a system call");
}

int ovrix_enable_all_syscalls(ovrix_capture* c)
{
	if (int err = settings(c))
		return err;
	return command_result(c, c->capture->enable_all_syscalls(), "enabling every system call");
}

int ovrix_enable_tracepoint(ovrix_capture* c, unsigned id)
{
	if (int err = settings(c))
		return err;
	return command_result(c, c->capture->enable_tracepoint(id), "enabling a tracepoint");
}

int ovrix_disable_tracepoint(ovrix_capture* c, unsigned id)
{
	if (int err = settings(c))
		return err;
	return command_result(c, c->capture->disable_tracepoint(id), "disabling a tracepoint");
}

int ovrix_set_snaplen(ovrix_capture* c, uint32_t bytes)
{
	if (int err = settings(c))
		return err;
	return command_result(c, c->capture->set_snaplen(bytes), "setting the snap length");
}

int ovrix_set_sampling(ovrix_capture* c, uint32_t ratio)
{
	if (int err = settings(c))
		return err;
	// Ratio 0 turns dropping mode off; any other value, such as 4, turns it on with that ratio.
	int err = ratio ? c->capture->enable_dropping_mode(ratio) : c->capture->disable_dropping_mode();
	return command_result(c, err, "setting the sampling");
}

int ovrix_set_drop_failed(ovrix_capture* c, int drop)
{
	if (int err = settings(c))
		return err;
	int err = drop ? c->capture->enable_drop_failed() : c->capture->disable_drop_failed();
	return command_result(c, err, "setting the dropping of failed calls");
}

// Returns the number of events, with *events pointing at them. For a file, the array is reused by
// the next call.
long ovrix_read_batch(ovrix_capture* c, const ovrix_event** events, size_t max)
{
	if (!c || !events)
		return -EINVAL;
	*events = nullptr;
	if (max == 0)
		return 0;
	if (c->capture) {
		std::span<const ovrix::EventRef> batch = c->capture->read_batch(max);
		*events = reinterpret_cast<const ovrix_event*>(batch.data());
		return long(batch.size());
	}
	c->file_batch.clear();
	ovrix::FileEvent ev;
	// The size is tested before next(), so no event is taken from the file and then lost. With max
	// 2, a file of three events gives 2, 1, then 0.
	while (c->file_batch.size() < max && c->file->next(&ev)) {
		ovrix_event e{};
		e.bytes = ev.view.bytes();
		e.ts = ev.view.ts();
		e.tid = ev.view.tid();
		e.len = ev.view.size();
		e.nparams = ev.view.nparams();
		e.type = ev.view.type();
		e.cpu = ev.cpu;
		c->file_batch.push_back(e);
		// An event whose CPU is beyond the declared count is still delivered, just not counted.
		if (ev.cpu < c->file_events_read.size())
			c->file_events_read[ev.cpu] += 1;
	}
	// Events read before a fault are still returned, so a fault shows in the error text and not as
	// a negative result.
	if (!c->file->error().empty())
		c->error = c->file->error();
	*events = c->file_batch.data();
	return long(c->file_batch.size());
}

// out->bytes points into the caller's event and out->text into the handle, where the next decode
// overwrites it.
int ovrix_decode_param(ovrix_capture* c, const ovrix_event* ev, uint32_t index, ovrix_param* out)
{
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
	// The count is tested again because the parsed frame may hold fewer parameters than the
	// caller's record claims.
	if (index >= view.nparams())
		return -ENOENT;
	std::span<const uint8_t> bytes = view.param(index);
	*out = ovrix_param{};
	out->variant = -1;
	out->bytes = bytes.data();
	out->bytes_len = uint32_t(bytes.size());
	// An event type or parameter unknown to the schema is no error: the raw bytes are returned
	// with kind INVALID.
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
	// When decoding picked a value description of its own, its type replaces the schema's.
	out->type = p.value_info ? p.value_info->type : info.type;
	out->variant = p.variant;
	out->kind = kind_of(p.value);
	// At most one of the two matches; the other field keeps its zero.
	if (const int64_t* v = std::get_if<int64_t>(&p.value))
		out->int_value = *v;
	if (const uint64_t* v = std::get_if<uint64_t>(&p.value))
		out->uint_value = *v;
	// One closing NUL is left out of the length: "ls" with its NUL goes from 3 to 2. Testing
	// bytes_len first keeps an empty value from being indexed at -1.
	if (out->kind == OVRIX_VALUE_TEXT && out->bytes_len && out->bytes[out->bytes_len - 1] == 0)
		out->bytes_len -= 1;
	c->param_text = ovrix::param_text(p);
	out->text = c->param_text.c_str();
	return 0;
}

const char* ovrix_event_name(uint16_t type) { return type < PPM_EVENT_MAX ? g_event_info[type].name : ""; }

size_t ovrix_ring_count(const ovrix_capture* c)
{
	if (!c)
		return 0;
	return c->capture ? c->capture->cpus().size() : c->file->info().cpus;
}

// `index` is a position below ovrix_ring_count; out->cpu gives the CPU number, which for a file
// equals the index.
int ovrix_get_ring_status(ovrix_capture* c, size_t index, ovrix_ring_status* out)
{
	if (!c || !out || index >= ovrix_ring_count(c))
		return -EINVAL;
	*out = ovrix_ring_status{};
	if (c->capture) {
		std::vector<ovrix::RingStatus> all = c->capture->status();
		// The status list is fetched separately from the count, so its own size is checked before
		// indexing.
		if (index >= all.size())
			return -EINVAL;
		const ovrix::RingStatus& s = all[index];
		out->cpu = s.cpu;
		out->malformed = s.malformed;
		out->events_read = s.events_read;
		out->counters = s.counters;
		// Copied into the handle because `all` ends with this block.
		c->status_error = s.error;
	} else {
		out->cpu = uint32_t(index);
		out->events_read = c->file_events_read[index];
		// A CPU without saved counters keeps the zeros set above.
		auto it = c->file->counters().find(unsigned(index));
		if (it != c->file->counters().end()) {
			// Stops at the shorter list: three saved values fill the first three fields and leave
			// the rest zero.
			auto fields = ovrix::ring_counter_fields();
			for (size_t i = 0; i < fields.size() && i < it->second.size(); ++i)
				out->counters.*(fields[i].field) = it->second[i];
		}
		// A file stops as a whole: its fault belongs to every ring.
		out->malformed = !c->file->error().empty() && c->file->error().find("no end section") != 0;
		// An error that begins with "no end section" leaves malformed false, yet its text is still
		// reported.
		c->status_error = c->file->error();
	}
	out->error = c->status_error.c_str();
	return 0;
}

const char* ovrix_error(const ovrix_capture* c) { return c ? c->error.c_str() : ""; }

const char* ovrix_strerror(int err)
{
	// Per thread, so the pointer holds until this thread's next call.
	thread_local std::string text;
	text = ovrix::error_text(err);
	return text.c_str();
}

} // extern "C"
