// Raw lines: {"kind":"raw","cpu":1,"raw":"<the event's bytes in base64>"}, the event
// exactly as the ring held it, for a consumer that decodes it later (ovrix vm).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "consumer/ring_reader.h"

namespace ovrix::tools {

std::string raw_line(unsigned cpu, std::span<const uint8_t> event);
std::string format_raw(unsigned cpu, const EventView& ev);

} // namespace ovrix::tools
