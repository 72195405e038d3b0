// The model's end for a filler whose push does not match its event's row
// (check_push in encoding/ppm_events.h): the message, then an abort.
#include <cstdio>
#include <cstdlib>

#include "encoding/ppm_events.h"

void model_bad_push(const char* message)
{
	std::fprintf(stderr, "%s\n", message);
	std::fflush(stderr);
	std::abort();
}
