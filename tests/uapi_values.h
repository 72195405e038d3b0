/* Kernel values as one machine's uapi headers define them, named, for the
 * test of encoding/user_abi.h: tests/uapi_values_x86_64.c and
 * tests/uapi_values_aarch64.c are compiled against those headers alone. */
#ifndef OVRIX_TESTS_UAPI_VALUES_H
#define OVRIX_TESTS_UAPI_VALUES_H

#ifdef __cplusplus
extern "C" {
#endif

struct uapi_value {
	const char* name;
	unsigned long long value;
};

#define OVRIX_UAPI_VALUE(name) {#name, (unsigned long long)(name)}

extern const struct uapi_value g_uapi_values_x86_64[];
extern const unsigned g_uapi_value_count_x86_64;
extern const struct uapi_value g_uapi_values_aarch64[];
extern const unsigned g_uapi_value_count_aarch64;

#ifdef __cplusplus
}
#endif

#endif
