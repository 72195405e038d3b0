// The names of the event categories.
#include "consumer/category_names.h"

namespace ovrix {

namespace {

// Each source is a bit of CAT_SOURCE_MASK, so it is tested with a mask and can stand beside a
// class in one category.
constexpr code_name k_category_sources[] = {
	{CAT_SYSCALL, "syscall"},
	{CAT_TRACEPOINT, "tracepoint"},
	{CAT_PLUGIN, "plugin"},
	{CAT_META, "meta"},
	{CAT_TASK, "task"},
};

// Classes are whole values under CAT_CLASS_MASK, to be compared for equality after masking.
constexpr code_name k_category_classes[] = {
	{CAT_NONE, "none"},
	{CAT_OTHER, "other"},
	{CAT_FILE, "file"},
	{CAT_NET, "net"},
	{CAT_IPC, "ipc"},
	{CAT_MEMORY, "memory"},
	{CAT_PROCESS, "process"},
	{CAT_SLEEP, "sleep"},
	{CAT_SYSTEM, "system"},
	{CAT_SIGNAL, "signal"},
	{CAT_USER, "user"},
	{CAT_TIME, "time"},
	{CAT_IO_READ, "io_read"},
	{CAT_IO_WRITE, "io_write"},
	{CAT_IO_OTHER, "io_other"},
	{CAT_WAIT, "wait"},
	{CAT_SCHEDULER, "scheduler"},
	{CAT_INTERNAL, "internal"},
};

} // namespace

// The span views a constexpr array, so it stays valid for the whole program.
std::span<const code_name> category_source_names() { return k_category_sources; }
std::span<const code_name> category_class_names() { return k_category_classes; }

} // namespace ovrix
