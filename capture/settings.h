/*
 * The core's settings that the capture path reads. The host sets them: the
 * module frame binds them to module parameters, the kernel model's load
 * sets them the same way. Plain C as well as C++, for the host header
 * (control/host.h); in C the kernel's <linux/types.h> gives bool.
 */
#ifndef OVRIX_CAPTURE_SETTINGS_H
#define OVRIX_CAPTURE_SETTINGS_H

#ifdef __cplusplus
extern "C" {
#else
#include <linux/types.h>
#endif

/* Info-level messages marked verbose, the engine's statistics lines and the
 * "delayed insert" notices of drop markers are printed only while it is set. */
extern bool verbose;

#ifdef __cplusplus
}
#endif

#endif /* OVRIX_CAPTURE_SETTINGS_H */
