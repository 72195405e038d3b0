// The kernels by the names apt serves: scripts/kernel/lib.sh's served_kernels
// and fetch-kernel.sh's refusal of a name it cannot serve, against a stub of
// apt on PATH whose lists hold a 6.1 ABI that linux-kbuild-6.1 has left (as
// Debian's do once a point release moves on).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// apt-cache madison's lines: the 6.1.0-59 packages in 6.1.195-1, whose
// linux-kbuild-6.1 is gone (only 6.1.197-1 is served); 6.1.0-61 and one
// 6.12 whole; for amd64, 6.1.0-61's cloud flavour whole, its rt flavour
// (without the common-rt headers, as for arm64) and 6.12's headers without
// its image.
constexpr const char* kMadison = R"(linux-headers-6.1.0-59-cloud-arm64:arm64 |  6.1.195-1 | http://deb.debian.org/debian-security bookworm-security/main arm64 Packages
linux-image-6.1.0-59-cloud-arm64:arm64 |  6.1.195-1 | http://deb.debian.org/debian-security bookworm-security/main arm64 Packages
linux-headers-6.1.0-59-common |  6.1.195-1 | http://deb.debian.org/debian-security bookworm-security/main amd64 Packages
linux-headers-6.1.0-61-cloud-arm64:arm64 |  6.1.197-1 | http://deb.debian.org/debian-security bookworm-security/main arm64 Packages
linux-headers-6.1.0-61-rt-arm64:arm64 |  6.1.197-1 | http://deb.debian.org/debian-security bookworm-security/main arm64 Packages
linux-image-6.1.0-61-cloud-arm64:arm64 |  6.1.197-1 | http://deb.debian.org/debian-security bookworm-security/main arm64 Packages
linux-image-6.1.0-61-rt-arm64:arm64 |  6.1.197-1 | http://deb.debian.org/debian-security bookworm-security/main arm64 Packages
linux-headers-6.1.0-61-common |  6.1.197-1 | http://deb.debian.org/debian-security bookworm-security/main arm64 Packages
linux-kbuild-6.1 |  6.1.197-1 | http://deb.debian.org/debian-security bookworm-security/main amd64 Packages
linux-kbuild-6.1 |  6.1.176-1 | http://deb.debian.org/debian bookworm/main amd64 Packages
linux-headers-6.12.124+deb12-arm64:arm64 | 6.12.124-1~deb12u1 | http://deb.debian.org/debian-security bookworm-security/main arm64 Packages
linux-image-6.12.124+deb12-arm64:arm64 | 6.12.124-1~deb12u1 | http://deb.debian.org/debian-security bookworm-security/main arm64 Packages
linux-headers-6.12.124+deb12-common | 6.12.124-1~deb12u1 | http://deb.debian.org/debian-security bookworm-security/main amd64 Packages
linux-kbuild-6.12.124+deb12 | 6.12.124-1~deb12u1 | http://deb.debian.org/debian-security bookworm-security/main amd64 Packages
linux-headers-6.1.0-61-cloud-amd64 |  6.1.197-1 | http://deb.debian.org/debian-security bookworm-security/main amd64 Packages
linux-image-6.1.0-61-cloud-amd64 |  6.1.197-1 | http://deb.debian.org/debian-security bookworm-security/main amd64 Packages
linux-headers-6.1.0-61-rt-amd64 |  6.1.197-1 | http://deb.debian.org/debian-security bookworm-security/main amd64 Packages
linux-image-6.1.0-61-rt-amd64 |  6.1.197-1 | http://deb.debian.org/debian-security bookworm-security/main amd64 Packages
linux-headers-6.12.124+deb12-amd64 | 6.12.124-1~deb12u1 | http://deb.debian.org/debian-security bookworm-security/main amd64 Packages
)";

// The stubs: apt-cache answers from the lines above, apt-get, sudo and dpkg
// log what they are asked and download nothing.
class KernelNamesTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/ovrix-kernel-names-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		fs::create_directories(dir / "bin");
		write(dir / "madison.txt", kMadison);
		write_tool("apt-cache", R"(case "$1" in
madison) shift; for p in "$@"; do awk -F' [|]' -v p="${p%%:*}" '{n = $1; sub(/:arm64$/, "", n)} n == p' "$STUB/madison.txt"; done ;;
search) awk -F' [|]' -v re="$3" '{sub(/:arm64$/, "", $1)} $1 ~ re {print $1 " - headers"}' "$STUB/madison.txt" | sort -u ;;
policy) echo "$2:"; echo "  Candidate: 1.0" ;;
esac)");
		write_tool("apt-get", R"(echo "apt-get $*" >>"$STUB/calls"; [ "$1" = update ])");
		write_tool("sudo", R"(exec "$@")");
		write_tool("dpkg", R"(echo "dpkg $*" >>"$STUB/calls"; [ "$1" = --print-foreign-architectures ] && echo arm64; exit 0)");
	}
	void TearDown() override { fs::remove_all(dir); }

	void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
	void write_tool(const std::string& name, const std::string& body)
	{
		write(dir / "bin" / name, "#!/bin/sh\n" + body + "\n");
		fs::permissions(dir / "bin" / name, fs::perms::owner_all);
	}

	// Runs `bash -c SCRIPT` with the stubs first on PATH; stdout and
	// stderr together, and the exit status.
	std::pair<int, std::string> run(const std::string& script)
	{
		std::string cmd = "cd " + std::string(OVRIX_SOURCE_DIR) + " && STUB=" + dir.string() + " PATH=" +
				  (dir / "bin").string() + ":$PATH OVRIX_KERNELS=" + (dir / "kernels").string() +
				  " OVRIX_OUT=" + (dir / "out").string() + " OVRIX_KERNEL= OVRIX_KERNEL_DIR= " +
				  "OVRIX_GENERIC_KERNEL_DIR= OVRIX_KERNEL_DIR_X86_64= OVRIX_ARCH= OVRIX_KERNEL_VERSION= bash -c '" + script + "' 2>&1";
		FILE* f = popen(cmd.c_str(), "r");
		std::string text;
		char buf[512];
		while (f && std::fgets(buf, sizeof(buf), f))
			text += buf;
		int status = f ? pclose(f) : -1;
		return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
	}

	std::string calls()
	{
		std::ifstream in(dir / "calls");
		return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
	}

	fs::path dir;
};

TEST_F(KernelNamesTest, ServedKernelsAreThoseWhosePackagesShareOneVersion)
{
	auto [status, out] = run("source scripts/kernel/lib.sh && served_kernels 6.1.0-59-cloud-arm64 "
				 "6.1.0-61-cloud-arm64 6.1.0-61-rt-arm64 6.1.0-61-arm64 6.12.124+deb12-arm64 6.12-arm64 x");
	EXPECT_EQ(status, 0) << out;
	// rt also needs its common-rt headers, and 6.1.0-61-arm64 its headers:
	// neither is in the lists.
	EXPECT_EQ(out, "6.1.0-61-cloud-arm64 6.1.197-1\n6.12.124+deb12-arm64 6.12.124-1~deb12u1\n");
}

// amd64 kernels by the same rule, each package looked up for amd64: rt
// lacks its common-rt headers, 6.12 its image.
TEST_F(KernelNamesTest, ServedAmd64KernelsFollowTheSameRule)
{
	auto [status, out] = run("source scripts/kernel/lib.sh && served_kernels 6.1.0-61-cloud-amd64 "
				 "6.1.0-61-rt-amd64 6.1.0-61-amd64 6.12.124+deb12-amd64 6.1.0-61-cloud-arm64");
	EXPECT_EQ(status, 0) << out;
	EXPECT_EQ(out, "6.1.0-61-cloud-amd64 6.1.197-1\n6.1.0-61-cloud-arm64 6.1.197-1\n");
}

TEST_F(KernelNamesTest, ANameAptCannotServeIsRefusedBeforeAnythingIsDownloaded)
{
	struct Case {
		const char* name;
		const char* message;
	} const cases[] = {
		{"6.1.0-59-cloud-arm64", "apt cannot serve the kernel 6.1.0-59-cloud-arm64 (its arm64 headers and image, "
		                         "their common headers and the amd64 linux-kbuild-6.1 in one version)"},
		{"6.1.0-99-arm64", "apt cannot serve the kernel 6.1.0-99-arm64"},
		{"6.1.0-59", "not the name of an arm64 kernel (ABI-FLAVOUR): 6.1.0-59"},
		{"6.12-arm64", "not the name of an arm64 kernel"},
	};
	for (const Case& c : cases) {
		auto [status, out] = run(std::string("bash scripts/kernel/fetch-kernel.sh ") + c.name);
		EXPECT_NE(status, 0) << c.name << ": " << out;
		EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
		EXPECT_NE(out.find("the kernels apt serves are: 6.1.0-61-cloud-arm64 6.12.124+deb12-arm64 debug"),
			  std::string::npos)
			<< c.name << ": " << out;
		EXPECT_EQ(calls().find("download"), std::string::npos) << c.name << ": " << calls();
		EXPECT_FALSE(fs::exists(dir / "kernels")) << c.name << ": something was written for it";
		EXPECT_FALSE(fs::exists(dir / "out")) << c.name << ": the generic set-up ran";
	}
}

// An amd64 name is refused the same way, with the amd64 kernels apt serves;
// one that contradicts --arch is refused by setup.sh before fetch-kernel.sh
// runs.
TEST_F(KernelNamesTest, AnAmd64NameAptCannotServeIsRefusedWithTheAmd64Names)
{
	struct Case {
		const char* command;
		const char* message;
		const char* names; // the names listed, or nullptr for none
	} const cases[] = {
		{"bash scripts/kernel/fetch-kernel.sh 6.12.124+deb12-amd64",
		 "apt cannot serve the kernel 6.12.124+deb12-amd64 (its amd64 headers and image",
		 "the kernels apt serves are: 6.1.0-61-cloud-amd64 debug"},
		{"bash scripts/kernel/setup.sh --kernel 6.1.0-99-rt-amd64", "apt cannot serve the kernel 6.1.0-99-rt-amd64",
		 "the kernels apt serves are: 6.1.0-61-cloud-amd64 debug"},
		{"OVRIX_ARCH=x86_64 bash scripts/kernel/fetch-kernel.sh 6.1.0-61",
		 "not the name of an amd64 kernel (ABI-FLAVOUR): 6.1.0-61",
		 "the kernels apt serves are: 6.1.0-61-cloud-amd64 debug"},
		{"bash scripts/kernel/setup.sh --arch aarch64 --kernel 6.1.0-61-cloud-amd64",
		 "the kernel 6.1.0-61-cloud-amd64 is Debian's amd64 kernel, not one for aarch64: give --arch x86_64 or leave "
		 "--arch out",
		 nullptr},
		{"bash scripts/kernel/setup.sh --arch x86 --kernel 6.1.0-61-cloud-amd64",
		 "--arch 'x86' is not an architecture of ovrix: give --arch aarch64 or --arch x86_64", nullptr},
	};
	for (const Case& c : cases) {
		auto [status, out] = run(c.command);
		EXPECT_NE(status, 0) << c.command << ": " << out;
		EXPECT_NE(out.find(c.message), std::string::npos) << c.command << ": " << out;
		if (c.names)
			EXPECT_NE(out.find(c.names), std::string::npos) << c.command << ": " << out;
		else
			EXPECT_EQ(out.find("the kernels apt serves"), std::string::npos) << c.command << ": " << out;
		EXPECT_EQ(calls().find("download"), std::string::npos) << c.command << ": " << calls();
		EXPECT_FALSE(fs::exists(dir / "kernels")) << c.command << ": something was written for it";
		EXPECT_FALSE(fs::exists(dir / "out")) << c.command << ": the generic set-up ran";
	}
}

} // namespace
