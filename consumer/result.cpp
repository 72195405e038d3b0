/*
 * Turns an error number of either sign into its symbolic name and the C library's description.
 */
#include "consumer/result.h"

#include <cstring>

namespace ovrix {

std::string error_text(int err)
{
	int n = err < 0 ? -err : err;
	const char* name = strerrorname_np(n);
	if (!name)
		return "error " + std::to_string(n);
	return std::string(name) + " (" + strerror(n) + ")";
}

} // namespace ovrix
