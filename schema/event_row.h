// Row types of the event table and its vocabularies, with the small
// constexpr builders the constant tables are written with.
#pragma once

#include "port/types.h"
#include "ovrix/ovrix.h"

struct name_value_pair {
	const char* name;
	u32 value;
};

struct ppm_param_info;

// What `info` of a parameter descriptor holds depends on its type: a
// vocabulary (flags, enums, modes), the variant table of a dynamic parameter,
// or, for a relative path, the index of the parameter with the directory fd.
union ppm_param_info_ref {
	const name_value_pair* names;
	const ppm_param_info* variants;
	uintptr_t rel;
};

struct ppm_param_info {
	char name[PPM_MAX_NAME_LEN];
	u32 type;
	u32 fmt;
	ppm_param_info_ref info;
	u8 ninfo;
};

struct ppm_event_row {
	char name[PPM_MAX_NAME_LEN];
	u32 category;
	u32 flags;
	u32 nparams;
	ppm_param_info params[PPM_MAX_EVENT_PARAMS];
};

namespace schema_build {

template <size_t N>
constexpr void copy_name(char (&dst)[PPM_MAX_NAME_LEN], const char (&src)[N])
{
	static_assert(N <= PPM_MAX_NAME_LEN, "names fit their 32-byte field");
	for (size_t i = 0; i < N; ++i)
		dst[i] = src[i];
}

// A plain parameter: name, type, format.
template <size_t N>
constexpr ppm_param_info P(const char (&name)[N], u32 type, u32 fmt)
{
	ppm_param_info p{};
	copy_name(p.name, name);
	p.type = type;
	p.fmt = fmt;
	return p;
}

// A flag, enum or mode parameter with its vocabulary.
template <size_t N>
constexpr ppm_param_info P(const char (&name)[N], u32 type, u32 fmt, const name_value_pair* names)
{
	ppm_param_info p = P(name, type, fmt);
	p.info.names = names;
	return p;
}

// A dynamic parameter with its variant table and the number of variants.
template <size_t N>
constexpr ppm_param_info PDYN(const char (&name)[N], u32 fmt, const ppm_param_info* variants, u8 ninfo)
{
	ppm_param_info p = P(name, PARAM_DYNAMIC, fmt);
	p.info.variants = variants;
	p.ninfo = ninfo;
	return p;
}

// A path relative to the directory descriptor held by parameter `dirfd_index`.
template <size_t N>
constexpr ppm_param_info PREL(const char (&name)[N], u32 fmt, uintptr_t dirfd_index)
{
	ppm_param_info p = P(name, PARAM_RELPATH, fmt);
	p.info.rel = dirfd_index;
	return p;
}

// One variant of a dynamic parameter: no name, no info.
constexpr ppm_param_info VARIANT(u32 type, u32 fmt)
{
	ppm_param_info p{};
	p.type = type;
	p.fmt = fmt;
	return p;
}

template <size_t N, typename... Params>
constexpr ppm_event_row EV(const char (&name)[N], u32 category, u32 flags, Params... params)
{
	static_assert(sizeof...(Params) <= PPM_MAX_EVENT_PARAMS, "at most 32 parameters");
	ppm_event_row row{};
	copy_name(row.name, name);
	row.category = category;
	row.flags = flags;
	row.nparams = sizeof...(Params);
	u32 i = 0;
	((row.params[i++] = params), ...);
	return row;
}

// Placeholder rows: "NA", category 0, EVF_UNASSIGNED, no parameters.
constexpr ppm_event_row NA()
{
	return EV("NA", CAT_NONE, EVF_UNASSIGNED);
}

} // namespace schema_build

extern const ppm_event_row g_event_info[PPM_EVENT_MAX];
