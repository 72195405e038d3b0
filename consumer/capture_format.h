// The capture file's layout: its header, its section types, the bounds a
// reader holds every length to, and the checksum of a section.
//
// Every number is little-endian. A file is a 64-byte header, then sections
// back to back, each a 16-byte section header and its body:
//
//   file header
//     0   8  magic "OVRIXCAP"
//     8   2  format major version (1): a reader refuses a major it does not know
//    10   2  format minor version (2): a later minor only adds header fields
//             and section types, which older readers skip
//    12   4  header length in bytes (64; a reader skips what it does not know)
//    16   8  API version of the events (OVRIX_API_VERSION encoding)
//    24   8  schema version of the events (OVRIX_SCHEMA_VERSION encoding)
//    32   8  start of the capture, ns since the Unix epoch
//    40   4  number of CPUs (rings) of the capture
//    44   4  minor >= 2: the machine of the events, its ELF machine number
//             (183 AArch64, 62 x86-64); 0, as minors 0 and 1 wrote it: AArch64
//    48   8  minor >= 1: checksum of the header's bytes with this field zero
//    56   8  zero
//   section header
//     0   4  type (CaptureSectionType); an unknown type is skipped by its length
//     4   4  CPU of the ring (kCaptureNoCpu: none)
//     8   8  length of the body in bytes
//
// Minor 0 wrote unchecked sections: events (1), counters (2), end (3).
// Minor 1 writes a stream section first, then blocks of events and checked
// counters, and the end; the body of each checked section starts with its
// checksum, an XXH3-64 of its section header and the body after the
// checksum field. Minor 2 names the machine of the events in the header,
// whose native system call numbers the generic events carry.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "consumer/machine.h"
#include "ovrix/ovrix.h"

namespace ovrix {

constexpr char kCaptureFileMagic[8] = {'O', 'V', 'R', 'I', 'X', 'C', 'A', 'P'};
constexpr uint16_t kCaptureFormatMajor = 1;
constexpr uint16_t kCaptureFormatMinor = 2;
constexpr uint32_t kCaptureFileHeaderBytes = 64;
constexpr uint32_t kCaptureHeaderMachineAt = 44;
constexpr uint32_t kCaptureHeaderChecksumAt = 48;
constexpr uint32_t kCaptureSectionHeaderBytes = 16;
constexpr uint32_t kCaptureNoCpu = 0xffffffff;

// What a reader holds every declared length to, whatever the file says: a
// header, a section or a group of blocks past these bounds is refused as
// corrupt before anything is allocated for it.
constexpr uint32_t kCaptureMaxHeaderBytes = 4096;
constexpr uint32_t kCaptureMaxCpus = 8192;
constexpr uint64_t kCaptureMaxBlockBytes = uint64_t(64) << 20;  // one block of events
constexpr uint64_t kCaptureMaxGroupBytes = uint64_t(128) << 20; // the blocks merged at once
constexpr uint64_t kCaptureMaxSmallSectionBytes = 4096;         // counters, stream, end

enum CaptureSectionType : uint32_t {
	// Minor 0, still read: whole events back to back, unchecked.
	CAPTURE_SECTION_EVENTS = 1,
	// Minor 0, still read: the ring's counters as u64s in ring_info's order
	// from events_seen on.
	CAPTURE_SECTION_COUNTERS = 2,
	// The last section of a file that was closed; empty.
	CAPTURE_SECTION_END = 3,
	// A block of one CPU's events: checksum (8), number of events (4),
	// flags (4, CaptureBlockFlags), then the events back to back.
	CAPTURE_SECTION_BLOCK = 4,
	// A ring's counters: checksum (8), the events the writer's consumer read
	// from the ring (8), the events of them the file holds (8), then the
	// ring's counters as u64s in ring_info's order from events_seen on.
	CAPTURE_SECTION_RING_COUNTERS = 5,
	// What the file's events are of the rings' stream: checksum (8), flags
	// (4, CaptureStreamFlags), zero (4), a description in UTF-8 (the rest).
	CAPTURE_SECTION_STREAM = 6,
};

enum CaptureBlockFlags : uint32_t {
	// The last block of a flush: the reader merges the events of the blocks
	// of one flush by time, and hands them out when it has read this one.
	CAPTURE_BLOCK_ENDS_FLUSH = 1,
};

enum CaptureStreamFlags : uint32_t {
	// Only the events that passed filters of the writer are in the file.
	CAPTURE_STREAM_FILTERED = 1,
	// Only the events of a process tree are in the file.
	CAPTURE_STREAM_PROCESS_TREE = 2,
	// The writer stopped at a number of events.
	CAPTURE_STREAM_COUNTED = 4,
};

// What a capture file's header says.
struct CaptureFileInfo {
	uint16_t format_major = kCaptureFormatMajor;
	uint16_t format_minor = kCaptureFormatMinor;
	uint64_t api_version = OVRIX_API_VERSION;
	uint64_t schema_version = OVRIX_SCHEMA_VERSION;
	uint64_t start_ns = 0;
	uint32_t cpus = 0;
	// The machine whose events the file holds: the one of the module, or of
	// the kernel model, that recorded them.
	machine events_machine = machine::aarch64;
};

// What part of the rings' stream a file holds: with no flag, every event
// the writer read. The rings' counters count the whole stream either way.
struct CaptureStream {
	uint32_t flags = 0; // CaptureStreamFlags
	std::string description; // "pid tree of 40; event=openat"
};

// A number of the file at `at` (the host is little-endian, as the module's).
template <typename T>
void capture_store(uint8_t* at, T value)
{
	memcpy(at, &value, sizeof(value));
}

template <typename T>
T capture_load(const uint8_t* at)
{
	T value;
	memcpy(&value, at, sizeof(value));
	return value;
}

// The checksum of a checked section: its 16-byte section header, then the
// body after the checksum field, given in parts.
uint64_t capture_section_checksum(std::span<const uint8_t> section_header,
                                  std::span<const std::span<const uint8_t>> body_parts);

// The checksum of a header of `bytes` with its checksum field taken as zero.
uint64_t capture_header_checksum(std::span<const uint8_t> header);

} // namespace ovrix
