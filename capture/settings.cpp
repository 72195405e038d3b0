// The core's settings, as a freshly loaded image has them.
#include "capture/settings.h"

extern "C" {
constinit bool verbose = false;
}
