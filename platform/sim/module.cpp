// Loading and unloading the module in the kernel model, and the kernel's
// module parameter parsers.
//
// A load resets the module's parameters to the values its image starts
// with, parses the given ones as the kernel's parse_args does (a refused
// value fails the load before init runs) and calls ovrix_init_module. The
// module is referenced by every open file whose operations it owns; an
// unload is refused while any reference is held, else it runs
// ovrix_cleanup_module. The module's side of all this is control/host.h.
#include "port/kernel.h"
#include "platform/sim/sim.h"
#include "platform/sim/state.h"

#include "control/host.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>

struct module {
	const char* name;
	std::atomic<int> refs{0}; // open references, plus kModuleGoing while it unloads
	// Which image the references belong to: a forced unload starts a new
	// one, so that files left open by an earlier test drop nothing of it.
	std::atomic<unsigned> image{0};
};

namespace sim::detail {
constinit module g_ovrix_module{"ovrix"};
} // namespace sim::detail

using sim::detail::g_ovrix_module;

namespace {

// Serialises load, unload and parameter writes (the kernel's module_mutex
// and kernel_param_lock).
std::mutex g_module_mutex;
bool g_loaded = false;

int kstrtouint(const char* s, unsigned int base, unsigned* res)
{
	u64 v;
	int err = kstrtoull(s, base, &v);
	if (err)
		return err;
	if (v > UINT_MAX)
		return -ERANGE;
	*res = unsigned(v);
	return 0;
}

int kstrtobool(const char* s, bool* res)
{
	if (!s)
		return -EINVAL;
	switch (s[0]) {
	case 'e': case 'E': case 'y': case 'Y': case 't': case 'T': case '1':
		*res = true;
		return 0;
	case 'd': case 'D': case 'n': case 'N': case 'f': case 'F': case '0':
		*res = false;
		return 0;
	case 'o': case 'O':
		switch (s[1]) {
		case 'n': case 'N':
			*res = true;
			return 0;
		case 'f': case 'F':
			*res = false;
			return 0;
		}
		break;
	}
	return -EINVAL;
}

// The standard setters of the kernel's bool and uint parameter types.
int param_set_bool(const char* val, bool* var)
{
	bool v;
	int err = kstrtobool(val, &v);
	if (!err)
		__atomic_store_n(var, v, __ATOMIC_RELAXED);
	return err;
}

int param_set_uint(const char* val, unsigned* var)
{
	unsigned v;
	int err = kstrtouint(val, 0, &v);
	if (!err)
		__atomic_store_n(var, v, __ATOMIC_RELAXED);
	return err;
}

const kernel_param g_buffer_bytes_dim_param{&g_buffer_bytes_dim, "g_buffer_bytes_dim"};

// One parameter of a load's command line, with parse_args' complaint when
// its setter refuses the value.
int parse_param(const char* name, const std::string& value)
{
	std::string param = name;
	int err;
	if (param == "verbose")
		err = param_set_bool(value.c_str(), &verbose);
	else if (param == "max_consumers")
		err = param_set_uint(value.c_str(), &max_consumers);
	else
		err = set_g_buffer_bytes_dim(value.c_str(), &g_buffer_bytes_dim_param);
	if (err == -ENOSPC)
		_printk(KERN_ERR "%s: `%s' too large for parameter `%s'\n", g_ovrix_module.name, value.c_str(), name);
	else if (err)
		_printk(KERN_ERR "%s: `%s' invalid for parameter `%s'\n", g_ovrix_module.name, value.c_str(), name);
	return err;
}

// The parameters as a fresh image of the module has them, and its counts
// of compat calls.
void reset_params()
{
	verbose = false;
	max_consumers = MAX_CONSUMERS_DEFAULT;
	g_buffer_bytes_dim = BUFFER_BYTES_DIM_DEFAULT;
	for (hit_counter& c : g_n_tracepoint_hit)
		WRITE_ONCE(c.compat_syscalls, u64(0));
}

int unload_locked(bool force)
{
	if (!g_loaded)
		return -ENOENT;
	int expected = 0;
	if (!g_ovrix_module.refs.compare_exchange_strong(expected, sim::detail::kModuleGoing)) {
		if (!force)
			return -EBUSY;
		std::fprintf(stderr, "ovrix sim: boot: the module is still in use (%d references: files left open); "
				     "unloading it by force\n",
			     expected);
		g_ovrix_module.refs.fetch_or(sim::detail::kModuleGoing);
	}
	ovrix_cleanup_module();
	g_loaded = false;
	if (force)
		g_ovrix_module.image.fetch_add(1);
	g_ovrix_module.refs.store(0);
	return 0;
}

} // namespace

namespace sim::detail {

bool try_module_get(module* mod, unsigned* image)
{
	if (!mod)
		return true;
	int v = mod->refs.load(std::memory_order_relaxed);
	do {
		if (v & kModuleGoing)
			return false;
	} while (!mod->refs.compare_exchange_weak(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed));
	*image = mod->image.load(std::memory_order_relaxed);
	return true;
}

void module_put(module* mod, unsigned image)
{
	if (mod && image == mod->image.load(std::memory_order_relaxed))
		mod->refs.fetch_sub(1, std::memory_order_release);
}

void reset_module()
{
	std::lock_guard<std::mutex> lock(g_module_mutex);
	unload_locked(true);
}

} // namespace sim::detail

namespace sim {

int load_module(const ModuleParams& params)
{
	std::lock_guard<std::mutex> lock(g_module_mutex);
	if (g_loaded)
		return -EEXIST;
	reset_params();
	const std::pair<const char*, const std::string*> given[] = {
		{"verbose", &params.verbose},
		{"max_consumers", &params.max_consumers},
		{"g_buffer_bytes_dim", &params.g_buffer_bytes_dim},
	};
	for (const auto& [name, value] : given) {
		if (value->empty())
			continue;
		if (int err = parse_param(name, *value))
			return err;
	}
	if (int err = ovrix_init_module())
		return err;
	g_loaded = true;
	return 0;
}

int unload_module()
{
	std::lock_guard<std::mutex> lock(g_module_mutex);
	return unload_locked(false);
}

int force_unload_module()
{
	std::lock_guard<std::mutex> lock(g_module_mutex);
	return unload_locked(true);
}

bool module_loaded()
{
	std::lock_guard<std::mutex> lock(g_module_mutex);
	return g_loaded;
}

int write_param(const std::string& name, const std::string& value)
{
	std::lock_guard<std::mutex> lock(g_module_mutex);
	if (!g_loaded)
		return -ENOENT;
	if (name == "g_buffer_bytes_dim")
		return set_g_buffer_bytes_dim(value.c_str(), &g_buffer_bytes_dim_param);
	if (name == "verbose" || name == "max_consumers" || name == "compat_syscalls")
		return -EACCES; // 0444: no writer
	return -ENOENT;
}

std::string read_param(const std::string& name)
{
	std::lock_guard<std::mutex> lock(g_module_mutex);
	if (!g_loaded)
		return "";
	char buf[32];
	if (name == "verbose")
		return __atomic_load_n(&verbose, __ATOMIC_RELAXED) ? "Y" : "N";
	if (name == "max_consumers")
		std::snprintf(buf, sizeof(buf), "%u", __atomic_load_n(&max_consumers, __ATOMIC_RELAXED));
	else if (name == "g_buffer_bytes_dim")
		std::snprintf(buf, sizeof(buf), "%lu", __atomic_load_n(&g_buffer_bytes_dim, __ATOMIC_RELAXED));
	else if (name == "compat_syscalls") {
		// The module's getter, as sysfs calls it: a page, its line.
		std::string page(PAGE_SIZE, '\0');
		int n = get_compat_syscalls(page.data(), nullptr);
		if (n <= 0 || page[size_t(n) - 1] != '\n')
			return "";
		return page.substr(0, size_t(n) - 1);
	} else
		return "";
	return buf;
}

} // namespace sim
