// The security, identity and kernel-interface conversions from the
// kernel's numbering into the schema's vocabularies. Expected values are
// written by the names the vocabularies give them, so that a conversion and
// its vocabulary cannot drift apart unnoticed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encoding/sec_conversions.h"
#include "schema/vocabularies.h"
#include "vocabulary_values.h"

namespace {

// Every request of the kernel's ptrace ABI the vocabulary names, by the
// kernel's number (include/uapi/linux/ptrace.h).
const named_case k_ptrace[] = {
	{0, {"PTRACE_TRACEME"}},
	{1, {"PTRACE_PEEKTEXT"}},
	{2, {"PTRACE_PEEKDATA"}},
	{3, {"PTRACE_PEEKUSR"}},
	{4, {"PTRACE_POKETEXT"}},
	{5, {"PTRACE_POKEDATA"}},
	{6, {"PTRACE_POKEUSR"}},
	{7, {"PTRACE_CONT"}},
	{8, {"PTRACE_KILL"}},
	{9, {"PTRACE_SINGLESTEP"}},
	{16, {"PTRACE_ATTACH"}},
	{17, {"PTRACE_DETACH"}},
	{24, {"PTRACE_SYSCALL"}},
	{31, {"PTRACE_SYSEMU"}},
	{32, {"PTRACE_SYSEMU_SINGLESTEP"}},
	{0x4200, {"PTRACE_SETOPTIONS"}},
	{0x4201, {"PTRACE_GETEVENTMSG"}},
	{0x4202, {"PTRACE_GETSIGINFO"}},
	{0x4203, {"PTRACE_SETSIGINFO"}},
	{0x4204, {"PTRACE_GETREGSET"}},
	{0x4205, {"PTRACE_SETREGSET"}},
	{0x4206, {"PTRACE_SEIZE"}},
	{0x4207, {"PTRACE_INTERRUPT"}},
	{0x4208, {"PTRACE_LISTEN"}},
	{0x4209, {"PTRACE_PEEKSIGINFO"}},
	{0x420a, {"PTRACE_GETSIGMASK"}},
	{0x420b, {"PTRACE_SETSIGMASK"}},
	// Not requests of this ABI, or not requests at all.
	{10, {"PTRACE_UNKNOWN"}},
	{12, {"PTRACE_UNKNOWN"}},       // PTRACE_GETREGS, x86 only
	{0x4300, {"PTRACE_UNKNOWN"}},
	{0x420c, {"PTRACE_UNKNOWN"}},
	{(1ull << 32) | 7, {"PTRACE_UNKNOWN"}}, // the whole value counts
	{~0ull, {"PTRACE_UNKNOWN"}},
};

TEST(SecConversions, PtraceRequests)
{
	// Expected names are turned into numbers by values_of, so the comparison is between schema
	// values. A number that is no request becomes PTRACE_UNKNOWN and not 0. The row with bit 32
	// set shows why no narrowing may come first: cut to 32 bits it would be 7 and pass for
	// PTRACE_CONT.
	for (const named_case& c : k_ptrace) {
		SCOPED_TRACE(c.kernel);
		EXPECT_EQ(ptrace_request_to_schema(c.kernel), values_of(ptrace_requests, c.names));
	}
}

TEST(SecConversions, PtraceDataKinds)
{
	// Tells how the data argument of a request is to be read, with the request given by its
	// vocabulary name.
	struct kind_case {
		const char* request;
		ptrace_data_kind kind;
	};
	// Three requests peek a word and four take a signal; the remaining rows show that anything
	// else, an unknown request included, falls to a plain word.
	const kind_case cases[] = {
		{"PTRACE_PEEKTEXT", ptrace_data_kind::peeked_word},
		{"PTRACE_PEEKDATA", ptrace_data_kind::peeked_word},
		{"PTRACE_PEEKUSR", ptrace_data_kind::peeked_word},
		{"PTRACE_CONT", ptrace_data_kind::signal},
		{"PTRACE_SINGLESTEP", ptrace_data_kind::signal},
		{"PTRACE_DETACH", ptrace_data_kind::signal},
		{"PTRACE_SYSCALL", ptrace_data_kind::signal},
		{"PTRACE_POKEDATA", ptrace_data_kind::word},
		{"PTRACE_SYSEMU", ptrace_data_kind::word}, // takes a signal too, but is not one of the four
		{"PTRACE_SEIZE", ptrace_data_kind::word},
		{"PTRACE_UNKNOWN", ptrace_data_kind::word},
	};
	for (const kind_case& c : cases) {
		SCOPED_TRACE(c.request);
		// The function takes the schema's number for the request, not the kernel's, so the name is
		// looked up in the vocabulary and narrowed to u16.
		EXPECT_EQ(ptrace_data_kind_of(u16(value_of(ptrace_requests, c.request))), c.kind);
	}
}

// The kernel's IORING_SETUP_* bits (include/uapi/linux/io_uring.h).
const named_case k_setup_flags[] = {
	{0x1, {"IORING_SETUP_IOPOLL"}},
	{0x2, {"IORING_SETUP_SQPOLL"}},
	{0x4, {"IORING_SETUP_SQ_AFF"}},
	{0x8, {"IORING_SETUP_CQSIZE"}},
	{0x10, {"IORING_SETUP_CLAMP"}},
	{0x20, {"IORING_SETUP_ATTACH_RW"}}, // the vocabulary's name for IORING_SETUP_ATTACH_WQ
	{0x40, {"IORING_SETUP_R_DISABLED"}},
	{0x3, {"IORING_SETUP_IOPOLL", "IORING_SETUP_SQPOLL"}},
	{0x7f,
	 {"IORING_SETUP_IOPOLL", "IORING_SETUP_SQPOLL", "IORING_SETUP_SQ_AFF", "IORING_SETUP_CQSIZE",
	  "IORING_SETUP_CLAMP", "IORING_SETUP_ATTACH_RW", "IORING_SETUP_R_DISABLED"}},
	// IORING_SETUP_SUBMIT_ALL, COOP_TASKRUN and later: not in the vocabulary.
	{0x80, {}},
	{0xffffff80, {}},
};

TEST(SecConversions, IoUringSetupFlags)
{
	// Single bits come first, to pin each mapping, then combinations. 0x7f sets the seven known
	// bits at once, and 0xffffff80 sets all the others, which must vanish and not be passed
	// through.
	for (const named_case& c : k_setup_flags) {
		SCOPED_TRACE(c.kernel);
		EXPECT_EQ(io_uring_setup_flags_to_schema(u32(c.kernel)), values_of(io_uring_setup_flags, c.names));
	}
	// No setup flag says the submission thread needs waking.
	EXPECT_EQ(io_uring_setup_flags_to_schema(0xffffffff) & value_of(io_uring_setup_flags, "IORING_SQ_NEED_WAKEUP"),
		  0u);
}

// Eleven kernel bits, 0x1 to 0x400, have a name. In 0x1fff the two further bits, 0x800 and 0x1000,
// are dropped, so the result equals that of 0x7ff.
const named_case k_features[] = {
	{0x1, {"IORING_FEAT_SINGLE_MMAP"}},
	{0x2, {"IORING_FEAT_NODROP"}},
	{0x4, {"IORING_FEAT_SUBMIT_STABLE"}},
	{0x8, {"IORING_FEAT_RW_CUR_POS"}},
	{0x10, {"IORING_FEAT_CUR_PERSONALITY"}},
	{0x20, {"IORING_FEAT_FAST_POLL"}},
	{0x40, {"IORING_FEAT_POLL_32BITS"}},
	{0x80, {"IORING_FEAT_SQPOLL_NONFIXED"}},
	{0x100, {"IORING_FEAT_ENTER_EXT_ARG"}},
	{0x200, {"IORING_FEAT_NATIVE_WORKERS"}},
	{0x400, {"IORING_FEAT_RSRC_TAGS"}},
	// What a 6.1 kernel reports: SINGLE_MMAP to RSRC_TAGS and CQE_SKIP (0x800).
	{0x1fff, {"IORING_FEAT_SINGLE_MMAP", "IORING_FEAT_NODROP", "IORING_FEAT_SUBMIT_STABLE", "IORING_FEAT_RW_CUR_POS",
		  "IORING_FEAT_CUR_PERSONALITY", "IORING_FEAT_FAST_POLL", "IORING_FEAT_POLL_32BITS",
		  "IORING_FEAT_SQPOLL_NONFIXED", "IORING_FEAT_ENTER_EXT_ARG", "IORING_FEAT_NATIVE_WORKERS",
		  "IORING_FEAT_RSRC_TAGS"}},
	{0x800, {}},
};

TEST(SecConversions, IoUringFeatures)
{
	for (const named_case& c : k_features) {
		SCOPED_TRACE(c.kernel);
		// Equality with the exact set of names also fails if an unnamed kernel bit is copied into
		// the result.
		EXPECT_EQ(io_uring_features_to_schema(u32(c.kernel)), values_of(io_uring_setup_feats, c.names));
	}
}

TEST(SecConversions, IoUringEnterFlags)
{
	// The flags go in as 64 bits, without a cast: 0x100000009 has bit 32 set, which is dropped,
	// and 0x9 is 0x1 + 0x8, GETEVENTS and EXT_ARG.
	const named_case cases[] = {
		{0x1, {"IORING_ENTER_GETEVENTS"}},
		{0x2, {"IORING_ENTER_SQ_WAKEUP"}},
		{0x4, {"IORING_ENTER_SQ_WAIT"}},
		{0x8, {"IORING_ENTER_EXT_ARG"}},
		{0x10, {}}, // IORING_ENTER_REGISTERED_RING
		{0x100000009, {"IORING_ENTER_GETEVENTS", "IORING_ENTER_EXT_ARG"}},
	};
	for (const named_case& c : cases) {
		SCOPED_TRACE(c.kernel);
		EXPECT_EQ(io_uring_enter_flags_to_schema(c.kernel), values_of(io_uring_enter_flags, c.names));
	}
	// Ties the kernel constant to the vocabulary's row, so a renumbered row shows here as well.
	EXPECT_EQ(KERNEL_IORING_ENTER_EXT_ARG, value_of(io_uring_enter_flags, "IORING_ENTER_EXT_ARG"));
}

TEST(SecConversions, ModuleAndPidfdFlags)
{
	// Only two of the open-style bits have a meaning for this call: 0xa00 is 0x800 + 0x200, both
	// of them. The access mode, create and close-on-exec bits in the fourth row give nothing, and
	// neither does the upper half of the register.
	const named_case deletes[] = {
		{0x800, {"O_NONBLOCK"}},
		{0x200, {"O_TRUNC"}},
		{0xa00, {"O_NONBLOCK", "O_TRUNC"}},
		{0x1 | 0x2 | 0x40 | 0x80000, {}},
		{0xffffffff00000000, {}},
	};
	for (const named_case& c : deletes) {
		SCOPED_TRACE(c.kernel);
		EXPECT_EQ(delete_module_flags_to_schema(c.kernel), values_of(delete_module_flags, c.names));
	}
	// 0xf8 holds the bits just above the three known ones and gives nothing; with all 32 bits set,
	// exactly the three names remain.
	const named_case finits[] = {
		{0x1, {"MODULE_INIT_IGNORE_MODVERSIONS"}},
		{0x2, {"MODULE_INIT_IGNORE_VERMAGIC"}},
		{0x4, {"MODULE_INIT_COMPRESSED_FILE"}},
		{0xf8, {}},
		{0xffffffff, {"MODULE_INIT_IGNORE_MODVERSIONS", "MODULE_INIT_IGNORE_VERMAGIC", "MODULE_INIT_COMPRESSED_FILE"}},
	};
	for (const named_case& c : finits) {
		SCOPED_TRACE(c.kernel);
		EXPECT_EQ(finit_module_flags_to_schema(c.kernel), values_of(finit_module_flags, c.names));
	}
	// 0x80800 combines the close-on-exec bit with 0x800, and only PIDFD_NONBLOCK comes out.
	const named_case pidfds[] = {
		{0x800, {"PIDFD_NONBLOCK"}},
		{0x1, {}},
		{0x80000, {}}, // O_CLOEXEC: pidfds always have it, no flag asks for it
		{0x80800, {"PIDFD_NONBLOCK"}},
	};
	for (const named_case& c : pidfds) {
		SCOPED_TRACE(c.kernel);
		EXPECT_EQ(pidfd_open_flags_to_schema(c.kernel), values_of(pidfd_open_flags, c.names));
	}
}

TEST(SecConversions, KeyctlArgumentKinds)
{
	using K = keyctl_arg_kind;
	struct keyctl_case {
		// Null for a number that the vocabulary does not name; the check against the vocabulary is
		// then skipped.
		const char* operation;
		u32 kernel;
		// Argument 1 of keyctl is the operation itself, so kinds[0] describes argument 2 and
		// kinds[3] argument 5.
		K kinds[4];
	};
	// The operations from 0 to 32 are listed without a gap. zero marks an argument the operation
	// does not use. A buffer address counts as a number, as in KEYCTL_READ with its key, buffer
	// and length; string is kept for text such as the type and description of KEYCTL_SEARCH.
	// Unknown operations yield zero for all four, up to 0xffffffff.
	const keyctl_case cases[] = {
		{"KEYCTL_GET_KEYRING_ID", 0, {K::number, K::number, K::zero, K::zero}},
		{"KEYCTL_JOIN_SESSION_KEYRING", 1, {K::string, K::zero, K::zero, K::zero}},
		{"KEYCTL_UPDATE", 2, {K::number, K::number, K::number, K::zero}},
		{"KEYCTL_REVOKE", 3, {K::number, K::zero, K::zero, K::zero}},
		{"KEYCTL_CHOWN", 4, {K::number, K::number, K::number, K::zero}},
		{"KEYCTL_SETPERM", 5, {K::number, K::number, K::zero, K::zero}},
		{"KEYCTL_DESCRIBE", 6, {K::number, K::number, K::number, K::zero}},
		{"KEYCTL_CLEAR", 7, {K::number, K::zero, K::zero, K::zero}},
		{"KEYCTL_LINK", 8, {K::number, K::number, K::zero, K::zero}},
		{"KEYCTL_UNLINK", 9, {K::number, K::number, K::zero, K::zero}},
		{"KEYCTL_SEARCH", 10, {K::number, K::string, K::string, K::number}},
		{"KEYCTL_READ", 11, {K::number, K::number, K::number, K::zero}},
		{"KEYCTL_INSTANTIATE", 12, {K::number, K::number, K::number, K::number}},
		{"KEYCTL_NEGATE", 13, {K::number, K::number, K::number, K::zero}},
		{"KEYCTL_SET_REQKEY_KEYRING", 14, {K::number, K::zero, K::zero, K::zero}},
		{"KEYCTL_SET_TIMEOUT", 15, {K::number, K::number, K::zero, K::zero}},
		{"KEYCTL_ASSUME_AUTHORITY", 16, {K::number, K::zero, K::zero, K::zero}},
		{"KEYCTL_GET_SECURITY", 17, {K::number, K::number, K::number, K::zero}},
		{"KEYCTL_SESSION_TO_PARENT", 18, {K::zero, K::zero, K::zero, K::zero}},
		{"KEYCTL_REJECT", 19, {K::number, K::number, K::number, K::number}},
		{"KEYCTL_INSTANTIATE_IOV", 20, {K::number, K::number, K::number, K::number}},
		{"KEYCTL_INVALIDATE", 21, {K::number, K::zero, K::zero, K::zero}},
		{"KEYCTL_GET_PERSISTENT", 22, {K::number, K::number, K::zero, K::zero}},
		{"KEYCTL_DH_COMPUTE", 23, {K::number, K::number, K::number, K::number}},
		{"KEYCTL_PKEY_QUERY", 24, {K::number, K::number, K::string, K::zero}},
		{"KEYCTL_PKEY_ENCRYPT", 25, {K::number, K::string, K::number, K::number}},
		{"KEYCTL_PKEY_DECRYPT", 26, {K::number, K::string, K::number, K::number}},
		{"KEYCTL_PKEY_SIGN", 27, {K::number, K::string, K::number, K::number}},
		{"KEYCTL_PKEY_VERIFY", 28, {K::number, K::string, K::number, K::number}},
		{"KEYCTL_RESTRICT_KEYRING", 29, {K::number, K::string, K::string, K::zero}},
		{"KEYCTL_MOVE", 30, {K::number, K::number, K::number, K::number}},
		{"KEYCTL_CAPABILITIES", 31, {K::number, K::number, K::zero, K::zero}},
		{"KEYCTL_WATCH_KEY", 32, {K::number, K::number, K::number, K::zero}},
		{nullptr, 33, {K::zero, K::zero, K::zero, K::zero}},
		{nullptr, 40, {K::zero, K::zero, K::zero, K::zero}},
		{nullptr, 0xffffffff, {K::zero, K::zero, K::zero, K::zero}},
	};
	for (const keyctl_case& c : cases) {
		SCOPED_TRACE(c.kernel);
		// The operation parameter carries the kernel's number unchanged.
		if (c.operation != nullptr) {
			EXPECT_EQ(value_of(keyctl_operations, c.operation), c.kernel);
		}
		const keyctl_arg_kinds kinds = keyctl_arg_kinds_of(c.kernel);
		// The message adds 2 so that a failure names the argument as keyctl counts it.
		for (int i = 0; i < 4; ++i)
			EXPECT_EQ(kinds.arg[i], c.kinds[i]) << "argument " << i + 2;
	}
}

// QCMD(cmd, type): the command above the type byte.
constexpr u64 qcmd(u64 cmd, u64 type)
{
	// Command 0x800007 with type 1 gives 0x80000701. The type is masked to its byte so that it
	// cannot spill into the command, and u64 leaves room above bit 31.
	return (cmd << 8) | (type & 0xff);
}

TEST(SecConversions, QuotactlCommandsAndTypes)
{
	struct cmd_case {
		u64 kernel_cmd;
		const char* name; // null: no command of the vocabulary
	};
	// Commands are listed without the type byte, which the loop below adds. The last three rows
	// have no name: two are real commands outside the vocabulary, and 0x7 shows that the command
	// is compared whole and not by its low bits.
	const cmd_case cmds[] = {
		{0x800002, "Q_QUOTAON"},   {0x800003, "Q_QUOTAOFF"},  {0x800004, "Q_GETFMT"},
		{0x800005, "Q_GETINFO"},   {0x800006, "Q_SETINFO"},   {0x800007, "Q_GETQUOTA"},
		{0x800008, "Q_SETQUOTA"},  {0x800001, "Q_SYNC"},      {0x5801, "Q_XQUOTAON"},
		{0x5802, "Q_XQUOTAOFF"},   {0x5803, "Q_XGETQUOTA"},   {0x5804, "Q_XSETQLIM"},
		{0x5805, "Q_XGETQSTAT"},   {0x5806, "Q_XQUOTARM"},    {0x5807, "Q_XQUOTASYNC"},
		{0x800009, nullptr},       // Q_GETNEXTQUOTA
		{0x5808, nullptr},         // Q_XGETQSTATV
		{0x7, nullptr},            // the low bits of Q_GETQUOTA without its 0x800000
	};
	for (const cmd_case& c : cmds) {
		// Each command is tried with several types, since the type byte must not change the
		// result. Type 2 has no name in the vocabulary, yet the command still converts.
		for (u64 type : {0ull, 1ull, 2ull}) {
			SCOPED_TRACE(c.kernel_cmd);
			// A command without a name is expected as 0, not as a separate unknown value.
			const u32 want = c.name != nullptr ? value_of(quotactl_cmds, c.name) : 0;
			EXPECT_EQ(quotactl_cmd_to_schema(qcmd(c.kernel_cmd, type)), want);
		}
	}
	// Only the low 32 bits of the command count.
	EXPECT_EQ(quotactl_cmd_to_schema((1ull << 40) | qcmd(0x800007, 0)), value_of(quotactl_cmds, "Q_GETQUOTA"));

	struct type_case {
		u64 cmd;
		u32 want;
	};
	// The type is read from the low byte alone: 0 and 1 have names, while any other value gives 0.
	// The command part stays the same throughout, so only the type varies.
	const type_case types[] = {
		{qcmd(0x800007, 0), value_of(quotactl_types, "USRQUOTA")},
		{qcmd(0x800007, 1), value_of(quotactl_types, "GRPQUOTA")},
		{qcmd(0x800007, 2), 0}, // PRJQUOTA
		{qcmd(0x800007, 0xff), 0},
	};
	for (const type_case& c : types) {
		SCOPED_TRACE(c.cmd);
		EXPECT_EQ(quotactl_type_to_schema(c.cmd), c.want);
	}
}

TEST(SecConversions, QuotaFormatsAndTimes)
{
	struct fmt_case {
		u64 id;
		const char* name;
	};
	// An unknown format becomes QFMT_NOT_USED and not 0. Only the low 32 bits count, so the last
	// row still gives QFMT_VFS_V0; a ptrace request with the same upper bit is rejected.
	const fmt_case fmts[] = {
		{1, "QFMT_VFS_OLD"},   {2, "QFMT_VFS_V0"},    {4, "QFMT_VFS_V1"},
		{3, "QFMT_NOT_USED"},  {0, "QFMT_NOT_USED"},  {5, "QFMT_NOT_USED"},
		{(1ull << 32) | 2, "QFMT_VFS_V0"}, // a 32-bit id in the call
	};
	for (const fmt_case& c : fmts) {
		SCOPED_TRACE(c.id);
		EXPECT_EQ(quota_fmt_to_schema(c.id), value_of(quotactl_quota_fmts, c.name));
	}
	EXPECT_EQ(quota_seconds_to_ns(0), 0u);
	EXPECT_EQ(quota_seconds_to_ns(604800), 604800ull * 1000000000ull); // a week's grace
	// The largest 64-bit value is about 18446744073.7 seconds in nanoseconds, so 18446744073 is
	// the last count that fits. One second more would wrap round to 290448384 ns; it is held at
	// the maximum instead, so a huge limit never looks like a short one.
	EXPECT_EQ(quota_seconds_to_ns(18446744073ull), 18446744073000000000ull);
	EXPECT_EQ(quota_seconds_to_ns(18446744074ull), ~0ull);
	EXPECT_EQ(quota_seconds_to_ns(~0ull), ~0ull);
}

} // namespace
