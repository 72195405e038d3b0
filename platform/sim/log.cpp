// The kernel log of the model: printk with the kernel's format extensions
// the module uses, captured line by line for tests.
#include "port/kernel.h"
#include "platform/sim/sim.h"
#include "platform/sim/state.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex g_log_mutex;
std::vector<sim::LogLine> g_log;

bool echo_to_stderr()
{
	static const bool echo = std::getenv("OVRIX_SIM_LOG") != nullptr;
	return echo;
}

void append_hex_bytes(std::string& out, const unsigned char* p, int n)
{
	char buf[4];
	for (int i = 0; i < n; ++i) {
		std::snprintf(buf, sizeof(buf), i ? " %02x" : "%02x", p[i]);
		out += buf;
	}
}

// Formats like the kernel's vsnprintf for the conversions the module uses:
// the C ones, %p (pointer value) and %*ph (hex bytes separated by spaces).
std::string kernel_format(const char* fmt, va_list ap)
{
	std::string out;
	for (const char* p = fmt; *p; ++p) {
		if (*p != '%') {
			out += *p;
			continue;
		}
		const char* start = p++;
		if (*p == '%') {
			out += '%';
			continue;
		}
		std::string conversion = "%";
		while (*p && std::string("-+ #0").find(*p) != std::string::npos)
			conversion += *p++;
		int star_width = -1;
		if (*p == '*') {
			star_width = va_arg(ap, int);
			++p;
		} else {
			while (*p >= '0' && *p <= '9')
				conversion += *p++;
		}
		if (*p == '.') {
			conversion += *p++;
			while (*p >= '0' && *p <= '9')
				conversion += *p++;
		}
		std::string len;
		while (*p == 'l' || *p == 'h' || *p == 'z')
			len += *p++;
		char conv = *p;
		char buf[128];
		if (conv == 'p') {
			void* ptr = va_arg(ap, void*);
			if (p[1] == 'h') {
				++p;
				append_hex_bytes(out, static_cast<const unsigned char*>(ptr), star_width < 0 ? 1 : star_width);
			} else {
				std::snprintf(buf, sizeof(buf), "%016llx", (unsigned long long)(uintptr_t)ptr);
				out += buf;
			}
			continue;
		}
		if (star_width >= 0)
			conversion += std::to_string(star_width);
		conversion += len;
		conversion += conv;
		switch (conv) {
		case 'd':
		case 'i':
			if (len == "ll")
				std::snprintf(buf, sizeof(buf), conversion.c_str(), va_arg(ap, long long));
			else if (len == "l" || len == "z")
				std::snprintf(buf, sizeof(buf), conversion.c_str(), va_arg(ap, long));
			else
				std::snprintf(buf, sizeof(buf), conversion.c_str(), va_arg(ap, int));
			out += buf;
			break;
		case 'u':
		case 'x':
		case 'X':
		case 'o':
			if (len == "ll")
				std::snprintf(buf, sizeof(buf), conversion.c_str(), va_arg(ap, unsigned long long));
			else if (len == "l" || len == "z")
				std::snprintf(buf, sizeof(buf), conversion.c_str(), va_arg(ap, unsigned long));
			else
				std::snprintf(buf, sizeof(buf), conversion.c_str(), va_arg(ap, unsigned int));
			out += buf;
			break;
		case 'c':
			out += char(va_arg(ap, int));
			break;
		case 's': {
			const char* s = va_arg(ap, const char*);
			std::string one = conversion;
			std::vector<char> big(4096 + (s ? std::strlen(s) : 6));
			std::snprintf(big.data(), big.size(), one.c_str(), s ? s : "(null)");
			out += big.data();
			break;
		}
		default:
			// Unknown conversion: keep the text as written.
			out.append(start, p + 1);
			break;
		}
		if (!*p)
			break;
	}
	return out;
}

// The budget of the event path's error lines, as the kernel keeps it for
// ratelimited printk: at most kBurst lines in a window of kInterval, the
// window starting at the first line asked for after the last one ended.
// The model's clock (the test's, when it drives one) measures the window.
constexpr uint64_t kRatelimitIntervalNs = 5 * 1000000000ULL;
constexpr unsigned kRatelimitBurst = 10;

struct ratelimit {
	std::mutex lock;
	bool started = false;
	uint64_t begin = 0;
	unsigned printed = 0;
};
ratelimit g_event_log_ratelimit;

} // namespace

namespace sim::detail {
void reset_event_log_ratelimit()
{
	std::lock_guard<std::mutex> guard(g_event_log_ratelimit.lock);
	g_event_log_ratelimit.started = false;
	g_event_log_ratelimit.printed = 0;
}
} // namespace sim::detail

// As the kernel's __ratelimit: a caller that finds the state busy is told
// no rather than made to wait.
extern "C" bool event_log_ratelimit()
{
	ratelimit& rs = g_event_log_ratelimit;
	std::unique_lock<std::mutex> guard(rs.lock, std::try_to_lock);
	if (!guard.owns_lock())
		return false;
	const uint64_t now = ktime_get_with_offset(TK_OFFS_REAL);
	if (!rs.started || now - rs.begin >= kRatelimitIntervalNs) {
		rs.started = true;
		rs.begin = now;
		rs.printed = 0;
	}
	if (rs.printed >= kRatelimitBurst)
		return false;
	++rs.printed;
	return true;
}

namespace sim {

std::vector<LogLine> log()
{
	std::lock_guard<std::mutex> lock(g_log_mutex);
	return g_log;
}

void clear_log()
{
	std::lock_guard<std::mutex> lock(g_log_mutex);
	g_log.clear();
}

std::vector<LogLine> log_matching(const std::string& needle)
{
	std::vector<LogLine> out;
	for (auto& line : log())
		if (line.text.find(needle) != std::string::npos)
			out.push_back(line);
	return out;
}

} // namespace sim

extern "C" int _printk(const char* fmt, ...)
{
	sim::LogLevel level = sim::LogLevel::other;
	if (fmt[0] == '\001' && fmt[1]) {
		level = fmt[1] == '3' ? sim::LogLevel::error : fmt[1] == '6' ? sim::LogLevel::info : sim::LogLevel::other;
		fmt += 2;
	}
	va_list ap;
	va_start(ap, fmt);
	std::string text = kernel_format(fmt, ap);
	va_end(ap);
	if (!text.empty() && text.back() == '\n')
		text.pop_back();
	if (echo_to_stderr())
		std::fprintf(stderr, "[kernel %d] %s\n", int(level), text.c_str());
	std::lock_guard<std::mutex> lock(g_log_mutex);
	g_log.push_back({level, text});
	return int(text.size());
}
