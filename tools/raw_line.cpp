/*
 * Packs one event's bytes into a one-line JSON object.
 */
#include "tools/raw_line.h"

#include "consumer/base64.h"

namespace ovrix::tools {

std::string raw_line(unsigned cpu, std::span<const uint8_t> event)
{
	// Base64 text holds no character that JSON must escape.
	return "{\"kind\":\"raw\",\"cpu\":" + std::to_string(cpu) + ",\"raw\":\"" + base64_encode(event) + "\"}";
}

std::string format_raw(unsigned cpu, const EventView& ev) { return raw_line(cpu, {ev.bytes(), ev.size()}); }

} // namespace ovrix::tools
