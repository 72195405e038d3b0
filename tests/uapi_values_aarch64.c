/* AArch64's values of encoding/user_abi.h from its uapi headers
 * (linux-libc-dev-arm64-cross: /usr/aarch64-linux-gnu/include). */
#include <asm/fcntl.h>
#include <asm/mman.h>

#include "uapi_values.h"

const struct uapi_value g_uapi_values_aarch64[] = {
	OVRIX_UAPI_VALUE(O_DIRECTORY),
	OVRIX_UAPI_VALUE(O_DIRECT),
	OVRIX_UAPI_VALUE(O_LARGEFILE),
	OVRIX_UAPI_VALUE(O_NOFOLLOW),
	OVRIX_UAPI_VALUE(PROT_BTI),
	OVRIX_UAPI_VALUE(PROT_MTE),
};
const unsigned g_uapi_value_count_aarch64 = sizeof(g_uapi_values_aarch64) / sizeof(g_uapi_values_aarch64[0]);
