// The C interface's one entry that takes a C++ device: for the tests and
// tools that run the consumer on the kernel model.
#pragma once

#include <cstddef>

#include "consumer/device.h"
#include "ovrix/consumer.h"

// ovrix_open_devices on `device`, which must outlive the capture.
int ovrix_capture_from_device(ovrix_capture** out, ovrix::Device& device, const unsigned* cpus, size_t ncpus);
