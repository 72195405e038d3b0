// The snap length policy: how many bytes of a payload a consumer keeps.
#pragma once

#include "encoding/filler_context.h"

// Snap length levels; each is a floor under the consumer's snaplen.
constexpr u32 SNAPLEN_FULLCAPTURE = 16000;
constexpr u32 SNAPLEN_PROTOCOL = 2000;
constexpr u32 SNAPLEN_DNS = 512;

// The number of bytes to keep of a payload whose first `n` bytes are at `p`
// (kernel memory). Never below the consumer's snaplen.
u32 compute_snaplen(filler_context* ctx, const u8* p, u32 n);

// Whether compute_snaplen looks at the payload's first bytes for `ctx`
// (the consumer's dynamic snap length, on a descriptor); otherwise it
// returns the consumer's snap length whatever the bytes.
bool snaplen_reads_payload(const filler_context* ctx);

// Prepares the HTTP method words; returns 0.
int dpi_lookahead_init();

extern u32 g_http_options_intval;
extern u32 g_http_get_intval;
extern u32 g_http_head_intval;
extern u32 g_http_post_intval;
extern u32 g_http_put_intval;
extern u32 g_http_delete_intval;
extern u32 g_http_trace_intval;
extern u32 g_http_connect_intval;
extern u32 g_http_resp_intval;
