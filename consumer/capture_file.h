// Capture files: the events of a capture written as the rings delivered
// them, with the versions of the schema they follow, what part of the
// stream they are and the rings' counters, to be read back later. The
// layout is in consumer/capture_format.h.
#pragma once

#include "consumer/capture_file_reader.h"
#include "consumer/capture_file_writer.h"
#include "consumer/capture_format.h"
