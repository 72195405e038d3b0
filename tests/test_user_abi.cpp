// The kernel values that differ between the two machines
// (encoding/user_abi.h) against each machine's own uapi headers, read by
// tests/uapi_values_*.c; and the target's record of the model, AArch64's.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "encoding/user_abi.h"
#include "schema/vocabularies.h"
#include "uapi_values.h"

namespace {

std::map<std::string, unsigned long long> by_name(const uapi_value* values, unsigned count)
{
	std::map<std::string, unsigned long long> out;
	for (unsigned i = 0; i < count; ++i)
		out[values[i].name] = values[i].value;
	return out;
}

const char* ptrace_name(u16 schema)
{
	for (const name_value_pair* row = ptrace_requests; row->name != nullptr; ++row)
		if (row->value == schema)
			return row->name;
	return nullptr;
}

struct field_case {
	const char* name;
	u64 ours;
};

TEST(UserAbi, X86_64ValuesAreTheHeaders)
{
	auto uapi = by_name(g_uapi_values_x86_64, g_uapi_value_count_x86_64);
	const user_abi_values& abi = k_user_abi_x86_64;
	const field_case cases[] = {
		{"O_DIRECTORY", abi.o_directory},
		{"O_DIRECT", abi.o_direct},
		{"O_LARGEFILE", abi.o_largefile},
		{"MAP_32BIT", abi.map_32bit},
	};
	for (const field_case& c : cases)
		EXPECT_EQ(c.ours, uapi.at(c.name)) << c.name;
	// The open flags that AArch64 moves are where asm-generic puts them.
	EXPECT_EQ(uapi.at("O_NOFOLLOW"), 0x20000u);
}

TEST(UserAbi, X86_64PtraceRequestsAreTheHeadersByTheirSchemaNames)
{
	auto uapi = by_name(g_uapi_values_x86_64, g_uapi_value_count_x86_64);
	const user_abi_values& abi = k_user_abi_x86_64;
	ASSERT_NE(abi.ptrace_requests, nullptr);
	unsigned checked = 0;
	for (u32 i = 0; i < abi.ptrace_request_count; ++i) {
		const user_abi_request& row = abi.ptrace_requests[i];
		const char* name = ptrace_name(row.schema);
		ASSERT_NE(name, nullptr) << "schema value " << row.schema << " has no name";
		SCOPED_TRACE(name);
		ASSERT_TRUE(uapi.count(name)) << "not in x86-64's asm/ptrace-abi.h";
		EXPECT_EQ(row.kernel, uapi.at(name));
		++checked;
	}
	// Every x86-64 request the headers define and the vocabulary names has
	// its row.
	unsigned named = 0;
	for (const auto& [name, value] : uapi)
		if (name.starts_with("PTRACE_"))
			++named;
	EXPECT_EQ(checked, named);
}

TEST(UserAbi, Aarch64ValuesAreTheHeaders)
{
	auto uapi = by_name(g_uapi_values_aarch64, g_uapi_value_count_aarch64);
	const user_abi_values& abi = k_user_abi_aarch64;
	const field_case cases[] = {
		{"O_DIRECTORY", abi.o_directory},
		{"O_DIRECT", abi.o_direct},
		{"O_LARGEFILE", abi.o_largefile},
	};
	for (const field_case& c : cases)
		EXPECT_EQ(c.ours, uapi.at(c.name)) << c.name;
	EXPECT_EQ(uapi.at("O_NOFOLLOW"), 0x8000u);
	EXPECT_EQ(abi.map_32bit, 0u) << "AArch64 has no MAP_32BIT";
	EXPECT_EQ(abi.ptrace_request_count, 0u);
	// PROT_BTI and PROT_MTE are the bits the protection conversion drops.
	EXPECT_EQ(uapi.at("PROT_BTI"), 0x10u);
	EXPECT_EQ(uapi.at("PROT_MTE"), 0x20u);
}

TEST(UserAbi, TheModelIsAarch64)
{
	EXPECT_EQ(&k_user_abi, &k_user_abi_aarch64);
}

} // namespace
